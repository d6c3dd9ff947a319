// The new-folder dialog of the sidebar: account (several accounts only), name, create.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../bridge/bridge";
import { useI18n } from "../i18n/context";
import type { Account, Folder } from "../shell/types";
import * as native from "../generated/commands";

export const FOLDER_NAME_MAX = 60;

// The command's text without a leading "Error:" and the blanks after it.
export function dialogError(e: unknown): string {
  return errorText(e).replace(/^Error:\s*/, "");
}

export function NewFolderDialog(props: { accounts: Account[]; accountId?: string; onClose: () => void; onCreated: (f: Folder) => void }) {
  const { t } = useI18n();
  const multi = props.accounts.length > 1;
  const [accountId, setAccountId] = useState(props.accountId ?? props.accounts[0]?.id ?? "");
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => input.current?.focus(), []);
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && props.onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed || !accountId || busy) return;
    setBusy(true);
    setError("");
    try {
      const folder = await native.createFolder({ accountId, name: trimmed });
      props.onCreated(folder);
    } catch (e) {
      setError(dialogError(e));
      setBusy(false);
    }
  };
  return (
    <div class="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class="modal new-folder" role="dialog" aria-label={t("newFolder")}>
        <h3>{t("newFolder")}</h3>
        {multi && (
          <label class="field">
            <span>{t("newFolderAccount")}</span>
            <select value={accountId} onChange={(e) => setAccountId((e.target as HTMLSelectElement).value)}>
              {props.accounts.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.email}
                </option>
              ))}
            </select>
          </label>
        )}
        <input
          ref={input}
          class="text-input"
          maxLength={FOLDER_NAME_MAX}
          placeholder={t("newFolderPlaceholder")}
          value={name}
          onInput={(e) => setName((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === "Enter" && !e.isComposing && void create()}
        />
        <div class="dialog-error">{error}</div>
        <div class="dialog-buttons">
          <button class="secondary" onClick={props.onClose}>
            {t("cancel")}
          </button>
          <button class="primary" disabled={busy || !name.trim()} onClick={() => void create()}>
            {t(busy ? "newFolderCreating" : "newFolderCreate")}
          </button>
        </div>
      </div>
    </div>
  );
}
