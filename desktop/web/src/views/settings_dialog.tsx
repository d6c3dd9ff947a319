// The settings dialog: accounts with their editor, the general preferences (applied
// at once, saved in the background), the block list, rules and command-line access.
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useState } from "preact/hooks";
import { errorText } from "../bridge/bridge";
import { useI18n } from "../i18n/context";
import { languages } from "../i18n/i18n";
import type { Settings } from "../shell/settings";
import type { Account } from "../shell/types";
import * as I from "../ui/icons";
import { AgentsTab } from "./agents_tab";
import { BlockListTab } from "./block_list_tab";
import { RulesTab } from "./rules_tab";
import { ShortcutsTab } from "./shortcuts_tab";
import { signatureHtml, signatureText } from "./signature";
import { ACCOUNT_COLORS, Segmented, Switch } from "./controls";
import type { TabProps } from "./settings_tab";
import type { Views } from "./views_store";
import * as native from "../generated/commands";

type Tab = "accounts" | "general" | "blocklist" | "rules" | "agents" | "shortcuts";
const TABS: Array<[Tab, string]> = [
  ["accounts", "tabAccounts"],
  ["general", "tabGeneral"],
  ["blocklist", "tabBlocklist"],
  ["rules", "tabRules"],
  ["agents", "tabAgents"],
  ["shortcuts", "tabShortcuts"],
];

// The whole account record with the editor's fields replaced; servers, security and
// every other field go back as they came, so the editor cannot weaken a connection.
export function editedAccount(account: Account, name: string, color: string, signature: string): Account {
  return { ...account, displayName: name.trim() || account.displayName, color, signature: signatureHtml(signature) };
}

// The password as typed; only an empty field sends none.
export function updateAccountArgs(account: Account, password: string): { account: Account; password?: string } {
  return password === "" ? { account } : { account, password };
}

function AccountEditor(props: { account: Account; done: () => void } & TabProps) {
  const { t } = useI18n();
  const a = props.account;
  const [name, setName] = useState(a.displayName ?? "");
  const [color, setColor] = useState(typeof a.color === "string" ? a.color : ACCOUNT_COLORS[0]);
  const [password, setPassword] = useState("");
  const [sig, setSig] = useState(signatureText(typeof a.signature === "string" ? a.signature : ""));
  const [saving, setSaving] = useState(false);
  const rows = Math.min(16, Math.max(3, sig.split("\n").length + 1));
  const save = async () => {
    setSaving(true);
    try {
      await native.updateAccount(updateAccountArgs(editedAccount(a, name, color, sig), password));
      props.done();
      void props.views.shell.loadAccounts();
      props.ok(t("accountSaved"));
    } catch (e) {
      props.fail(e);
    } finally {
      setSaving(false);
    }
  };
  return (
    <div class="account-editor">
      <label class="field">
        <span>{t("accountDisplayName")}</span>
        <input class="ae-name" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
      </label>
      <div class="field">
        <span>{t("accountColor")}</span>
        <div class="swatches">
          {ACCOUNT_COLORS.map((c) => (
            <button key={c} class={c === color ? "swatch active" : "swatch"} style={{ background: c }} aria-label={c} onClick={() => setColor(c)} />
          ))}
        </div>
      </div>
      <label class="field">
        <span>{t("accountPassword")}</span>
        <input
          class="ae-password"
          type="password"
          autoComplete="new-password"
          placeholder="••••••••••••"
          value={password}
          onInput={(e) => setPassword((e.target as HTMLInputElement).value)}
        />
      </label>
      <label class="field">
        <span>{t("accountSignature")}</span>
        <textarea class="ae-signature" rows={rows} value={sig} onInput={(e) => setSig((e.target as HTMLTextAreaElement).value)} />
      </label>
      <div class="dialog-foot">
        <button class="ghost" onClick={props.done}>
          {t("cancel")}
        </button>
        <button class="primary ae-save" disabled={saving} onClick={() => void save()}>
          {t("confirm")}
        </button>
      </div>
    </div>
  );
}

function AccountsTab(props: TabProps) {
  const { t } = useI18n();
  const [editing, setEditing] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const toggle = async (a: Account) => {
    try {
      await native.setAccountEnabled({ accountId: a.id, enabled: !a.enabled });
      void props.views.shell.loadAccounts();
      props.ok(t(a.enabled ? "accountDisabledToast" : "accountEnabledToast"));
    } catch (e) {
      props.fail(e);
    }
  };
  const remove = async (a: Account) => {
    try {
      await native.removeAccount({ accountId: a.id });
      setRemoving(null);
      void props.views.shell.loadAccounts();
      props.ok(t("removeAccount"));
    } catch (e) {
      props.fail(e);
    }
  };
  const status = (a: Account) => {
    if (!a.enabled) return t("accountDisabledHint");
    if (a.status === "syncing") return t("syncing");
    if (a.status === "error") return `${t("accountError")}：${typeof a.lastError === "string" ? a.lastError : ""}`;
    const host = (s: unknown) => ((s as { host?: string } | undefined)?.host ?? "");
    return `${host(a.imap)} · ${host(a.smtp)}`;
  };
  return (
    <div class="tab-accounts">
      <div class="tab-head">
        <h3>{t("accountsHeading")}</h3>
        <button class="primary small" onClick={() => props.views.openWizard()}>
          {t("addAccount")}
        </button>
      </div>
      {props.accounts.length === 0 && <p class="muted">{t("noAccountBody")}</p>}
      {props.accounts.map((a) => {
        const name = a.displayName?.trim() || a.email;
        return (
          <div key={a.id} class={a.enabled ? "account-card" : "account-card disabled"} data-account={a.id}>
            <div class="account-line">
              <span class="avatar" style={{ background: typeof a.color === "string" ? a.color : ACCOUNT_COLORS[0] }}>
                {Array.from(name)[0]}
              </span>
              <div class="account-text">
                <div class="account-name">
                  {name}
                  {!a.enabled && <span class="tag">{t("accountDisabledTag")}</span>}
                </div>
                {a.email !== name && <div class="muted">{a.email}</div>}
                <div class="muted small account-status">{status(a)}</div>
              </div>
              <div class="account-actions">
                <button class="ghost small" onClick={() => void toggle(a)}>
                  {t(a.enabled ? "accountDisable" : "accountEnable")}
                </button>
                <button class="ghost small ae-open" onClick={() => setEditing(editing === a.id ? null : a.id)}>
                  {t("editAccount")}
                </button>
                <button class="ghost small danger-text" onClick={() => setRemoving(a.id)}>
                  {t("removeAccount")}
                </button>
              </div>
            </div>
            {removing === a.id && (
              <div class="confirm-row">
                <span>{t("removeAccountConfirm", { e: a.email })}</span>
                <button class="danger small" onClick={() => void remove(a)}>
                  {t("removeAccount")}
                </button>
                <button class="ghost small" onClick={() => setRemoving(null)}>
                  {t("cancel")}
                </button>
              </div>
            )}
            {editing === a.id && <AccountEditor {...props} account={a} done={() => setEditing(null)} />}
          </div>
        );
      })}
    </div>
  );
}

function Row(props: { label: string; hint?: string; children: ComponentChildren; name: string }) {
  return (
    <div class="setting-row" data-setting={props.name}>
      <div class="setting-text">
        <div>{props.label}</div>
        {props.hint && <div class="hint">{props.hint}</div>}
      </div>
      <div class="setting-control">{props.children}</div>
    </div>
  );
}

function GeneralTab(props: TabProps) {
  const { t } = useI18n();
  const s = props.settings;
  const save = (patch: Partial<Settings>) => void props.views.shell.updateSettings({ ...props.views.shell.state.settings, ...patch });
  const sw = (key: keyof Settings, label: string, hint?: string) => (
    <Row name={key} label={t(label)} hint={hint && t(hint)}>
      <Switch on={s[key] !== false} label={t(label)} onChange={(v) => save({ [key]: v })} />
    </Row>
  );
  return (
    <div class="tab-general">
      <Row name="uiScale" label={t("uiScaleLabel")} hint={t("uiScaleHint")}>
        <Segmented value={s.uiScale} options={[["small", t("uiScaleSmall")], ["standard", t("uiScaleStandard")], ["large", t("uiScaleLarge")]]} onChange={(v) => save({ uiScale: v })} />
      </Row>
      <Row name="undoSendSeconds" label={t("undoSeconds")}>
        <Segmented
          value={s.undoSendSeconds}
          options={[[0, t("undoOff")], ...[5, 10, 20, 30].map((n) => [n, t("undoSecondsValue", { n })] as [number, string])]}
          onChange={(v) => save({ undoSendSeconds: v })}
        />
      </Row>
      {sw("threaded", "threadedLabel", "threadedHint")}
      <Row name="loadRemoteImages" label={t("remoteImagesLabel")}>
        <Segmented value={s.loadRemoteImages} options={[["never", t("remoteNever")], ["ask", t("remoteAsk")], ["always", t("remoteAlways")]]} onChange={(v) => save({ loadRemoteImages: v })} />
      </Row>
      {sw("markReadOnOpen", "markReadOnOpenLabel")}
      <Row name="notifications" label={t("notificationsLabel")}>
        <Switch
          on={s.notifications}
          label={t("notificationsLabel")}
          onChange={async (v) => {
            if (v) await native.requestNotificationPermission().catch(() => undefined);
            save({ notifications: v });
          }}
        />
      </Row>
      <Row name="replyView" label={t("replyViewLabel")} hint={t("replyViewHint")}>
        <Segmented
          value={s.replyView ?? "quick"}
          options={[["quick", t("replyViewQuick")], ["expanded", t("replyViewExpanded")], ["window", t("replyViewWindow")]]}
          onChange={(v) => save({ replyView: v })}
        />
      </Row>
      {sw("showSenderIcons", "senderIconsLabel", "senderIconsHint")}
      {sw("autoCheckUpdate", "autoCheckUpdateLabel", "autoCheckUpdateHint")}
      {sw("hideDockIcon", "hideDockIconLabel", "hideDockIconHint")}
      <Row name="theme" label={t("themeLabel")}>
        <Segmented value={s.theme} options={[["system", t("themeSystem")], ["light", t("themeLight")], ["dark", t("themeDark")]]} onChange={(v) => save({ theme: v })} />
      </Row>
      <Row name="language" label={t("languageLabel")}>
        <Segmented value={s.language} options={languages.map((l) => [l.code, l.label])} onChange={(v) => save({ language: v })} />
      </Row>
    </div>
  );
}

export function SettingsDialog({ views, accounts, settings }: { views: Views; accounts: Account[]; settings: Settings }) {
  const { t } = useI18n();
  const [tab, setTab] = useState<Tab>("accounts");
  const props: TabProps = {
    views,
    accounts,
    settings,
    ok: (text) => views.shell.toasts.push(text, "success", undefined, views.timings.successToastMs),
    fail: (e) => views.shell.toasts.push(errorText(e), "error"),
  };
  useLayoutEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") views.closeSettings();
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, []);
  return (
    <div
      class="overlay settings-overlay"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) views.closeSettings();
      }}
    >
      <div class="dialog settings-dialog" role="dialog" aria-label={t("settingsTitle")}>
        <nav class="settings-tabs">
          <div class="settings-title">{t("settingsTitle")}</div>
          {TABS.map(([id, key]) => (
            <button key={id} class={tab === id ? "settings-tab active" : "settings-tab"} data-tab={id} onClick={() => setTab(id)}>
              {t(key)}
            </button>
          ))}
        </nav>
        <div class="settings-body">
          <button class="icon-btn settings-close" aria-label={t("closeOverlay")} data-tip={t("closeOverlay")} onClick={() => views.closeSettings()}>
            <I.CloseIcon />
          </button>
          {tab === "accounts" && <AccountsTab {...props} />}
          {tab === "general" && <GeneralTab {...props} />}
          {tab === "blocklist" && <BlockListTab {...props} />}
          {tab === "rules" && <RulesTab {...props} />}
          {tab === "agents" && <AgentsTab {...props} />}
          {tab === "shortcuts" && <ShortcutsTab />}
        </div>
      </div>
    </div>
  );
}
