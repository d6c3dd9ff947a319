// The block dialog: block the sender's address or whole domain, with the previews of
// what each would catch, optionally for one account only and with the mail received.
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../bridge/bridge";
import { useI18n } from "../i18n/context";
import { openPopup } from "../shell/popup";
import type { Account } from "../shell/types";
import * as native from "../generated/commands";
import type { BlockPreview } from "../generated/records";

export interface BlockRequest {
  ids: string[];
  accountId: string;
  from: string;
  initialScope?: "address" | "domain";
}

export function BlockDialog(props: {
  request: BlockRequest;
  accounts: Account[];
  blockAction: string;
  onClose: () => void;
  onDone: (ids: string[]) => void;
  toast: (text: string, kind: "success" | "error") => void;
}) {
  const { t } = useI18n();
  const { request } = props;
  const [scope, setScope] = useState<"address" | "domain">(request.initialScope ?? "address");
  const [previews, setPreviews] = useState<Record<string, BlockPreview>>({});
  const [existing, setExisting] = useState(true);
  const [onlyAccount, setOnlyAccount] = useState(false);
  const [armed, setArmed] = useState(false);
  const [running, setRunning] = useState(false);
  const account = props.accounts.find((a) => a.id === request.accountId);

  useEffect(() => openPopup(props.onClose), []);
  useEffect(() => {
    Promise.all(
      (["address", "domain"] as const).map((s) => native.previewBlock({ messageIds: request.ids, scope: s })),
    ).then(
      ([address, domain]) => setPreviews({ address, domain }),
      (e) => {
        props.toast(errorText(e), "error");
        props.onClose();
      },
    );
  }, []);

  const preview = previews[scope];
  const destructive = props.blockAction === "delete";
  const block = async () => {
    if (!preview || running) return;
    if (destructive && !armed) {
      setArmed(true);
      return;
    }
    setRunning(true);
    try {
      const res = await native.blockSenders({
        messageIds: request.ids,
        scope,
        applyExisting: existing,
        accountId: onlyAccount ? request.accountId : undefined,
      });
      props.toast(t("blockDone", { p: res.rule.pattern, n: res.affected }), "success");
      props.onDone(request.ids);
    } catch (e) {
      props.toast(errorText(e), "error");
      setRunning(false);
    }
  };

  return (
    <div
      class="overlay block-overlay"
      onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          props.onClose();
        }
      }}
    >
      <div class="dialog block-dialog" role="dialog" aria-label={t("blockTitle")}>
        <h3>{t("blockTitle")}</h3>
        <div class="muted">{request.from}</div>
        {(["address", "domain"] as const).map((s) => (
          <label key={s} class={scope === s ? "choice active" : "choice"}>
            <input type="radio" name="block-scope" checked={scope === s} onChange={() => setScope(s)} />
            <span>{t(s === "address" ? "blockThisAddress" : "blockWholeDomain")}</span>
            <code class={`block-pattern-${s}`}>{previews[s]?.pattern ?? "…"}</code>
            {s === "domain" && <div class="hint">{t("blockDomainNote")}</div>}
          </label>
        ))}
        <label class="check">
          <input type="checkbox" class="block-existing" checked={existing} onChange={(e) => setExisting((e.target as HTMLInputElement).checked)} />
          <span>{t("blockAlsoExisting", { n: preview?.existingCount ?? 0 })}</span>
        </label>
        <label class="check">
          <input type="checkbox" class="block-only" checked={onlyAccount} onChange={(e) => setOnlyAccount((e.target as HTMLInputElement).checked)} />
          <span>{t("blockOnlyThisAccount", { a: account ? account.displayName?.trim() || account.email : "" })}</span>
        </label>
        {destructive && <div class={armed ? "warn armed" : "warn"}>{t("blockDeleteWarn")}</div>}
        <div class="dialog-foot">
          <button class="ghost" onClick={props.onClose}>
            {t("cancel")}
          </button>
          <button class="danger block-confirm" disabled={!preview || running} onClick={() => void block()}>
            {t(armed ? "blockConfirmDelete" : "blockConfirm")}
          </button>
        </div>
      </div>
    </div>
  );
}
