// The settings dialog's command-line tab: the access grant of the orvanta tool and
// its installation.
import { useEffect, useState } from "preact/hooks";
import { errorText } from "../bridge/bridge";
import { useI18n } from "../i18n/context";
import * as I from "../ui/icons";
import { ACCOUNT_COLORS, Segmented, Switch } from "./controls";
import type { TabProps } from "./settings_tab";
import * as native from "../generated/commands";
import type { CliAccess, CliStatus } from "../generated/records";

const LEVELS: Array<[CliAccess["level"], string, string]> = [
  ["read", "cliLevelRead", "cliLevelReadHint"],
  ["organize", "cliLevelOrganize", "cliLevelOrganizeHint"],
  ["send", "cliLevelSend", "cliLevelSendHint"],
];

function AccessDialog(props: TabProps & { access: CliAccess; setAccess: (a: CliAccess) => void; onClose: () => void }) {
  const { t } = useI18n();
  const [status, setStatus] = useState<CliStatus | null>(null);
  const [installing, setInstalling] = useState(false);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    native.getCliStatus().then(setStatus, props.fail);
  }, []);
  const change = async (next: CliAccess) => {
    props.setAccess(next);
    try {
      props.setAccess((await native.setCliAccess({ access: next })) ?? next);
    } catch (e) {
      props.fail(e);
      native.getCliAccess().then(props.setAccess, () => undefined);
    }
  };
  const install = async () => {
    setInstalling(true);
    try {
      setStatus(await native.installCli());
      props.ok(t("cliInstallDone"));
    } catch (e) {
      props.views.shell.toasts.push(t("cliInstallFailed", { e: errorText(e) }), "error");
    } finally {
      setInstalling(false);
    }
  };
  const a = props.access;
  return (
    <div class="overlay access-overlay" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div class="dialog access-dialog" role="dialog" aria-label={t("cliDialogTitle")}>
        <button class="icon-btn settings-close" aria-label={t("closeOverlay")} onClick={props.onClose}>
          <I.CloseIcon />
        </button>
        <h3>{t("cliDialogTitle")}</h3>
        <div class="setting-row">
          <div class="setting-text">
            <div>{t("cliEnable")}</div>
            <div class="hint">{t("cliEnableHint")}</div>
          </div>
          <Switch on={a.enabled} label={t("cliEnable")} onChange={(v) => void change({ ...a, enabled: v })} />
        </div>
        <div class="field">
          <span>{t("cliAccountsLabel")}</span>
          <div class="hint">{t("cliAccountsHint")}</div>
          {props.accounts.length === 0 && <div class="muted">{t("cliNoAccounts")}</div>}
          {props.accounts.map((acc) => {
            const on = a.accounts.includes(acc.id);
            const name = acc.displayName?.trim() || acc.email;
            return (
              <button
                key={acc.id}
                class={on ? "check-btn on" : "check-btn"}
                role="checkbox"
                aria-checked={on}
                onClick={() => void change({ ...a, accounts: on ? a.accounts.filter((x) => x !== acc.id) : [...a.accounts, acc.id] })}
              >
                <span class="tick">{on ? "✓" : ""}</span>
                <span class="avatar small" style={{ background: typeof acc.color === "string" ? acc.color : ACCOUNT_COLORS[0] }}>
                  {Array.from(name)[0]}
                </span>
                <span>{name}</span>
                <span class="muted">{acc.email}</span>
              </button>
            );
          })}
        </div>
        <div class="field">
          <span>{t("cliLevelLabel")}</span>
          <Segmented value={a.level} options={LEVELS.map(([v, l]) => [v, t(l)])} onChange={(v) => void change({ ...a, level: v })} />
          <div class="hint">{t(LEVELS.find((l) => l[0] === a.level)?.[2] ?? "cliLevelReadHint")}</div>
        </div>
        <div class="field">
          <span>{t("cliInstallLabel")}</span>
          {status && !status.bundled ? (
            <div class="muted">{t("cliNotBundled")}</div>
          ) : (
            <div class="install-row">
              <span>{status?.installed ? `✓ ${t("cliInstalled", { path: status.linkPath ?? "" })}` : t("cliNotInstalled")}</span>
              <button class="ghost small" disabled={installing || !status} onClick={() => void install()}>
                {t(status?.installed ? "cliReinstallBtn" : "cliInstallBtn")}
              </button>
            </div>
          )}
          {status?.installed && !status.inPath && <div class="hint">{t("cliPathHint")}</div>}
          {status && (
            <div class="example">
              <span class="muted">{t("cliExampleLabel")}</span>
              <code>{status.example ?? ""}</code>
              <button
                class="ghost small"
                onClick={() =>
                  void navigator.clipboard?.writeText(status.example ?? "").then(
                    () => {
                      setCopied(true);
                      setTimeout(() => setCopied(false), 1500);
                    },
                    () => undefined,
                  )
                }
              >
                {t(copied ? "cliCopied" : "cliCopy")}
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

export function AgentsTab(props: TabProps) {
  const { t } = useI18n();
  const [access, setAccess] = useState<CliAccess | null>(null);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    native.getCliAccess().then(setAccess, props.fail);
  }, []);
  const level = access ? t(LEVELS.find((l) => l[0] === access.level)?.[1] ?? "cliLevelRead") : "";
  return (
    <div class="tab-agents">
      <div class="card">
        <div class="card-head">
          <span class="terminal">&gt;_</span>
          <div>
            <div class="card-title">{t("agentsCliTitle")}</div>
            <div class="hint">{t("agentsCliDesc")}</div>
          </div>
        </div>
        {access && <div class="agents-status">{access.enabled ? t("agentsStatusOn", { level, n: access.accounts.length }) : t("agentsStatusOff")}</div>}
        <button class="primary small agents-open" disabled={!access} onClick={() => setOpen(true)}>
          {t("agentsSettingsBtn")}
        </button>
      </div>
      <div class="hint">{t("agentsSafety")}</div>
      {open && access && <AccessDialog {...props} access={access} setAccess={setAccess} onClose={() => setOpen(false)} />}
    </div>
  );
}
