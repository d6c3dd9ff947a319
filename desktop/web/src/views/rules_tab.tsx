// The settings dialog's rules tab and the rule dialog that creates or edits a rule.
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../bridge/bridge";
import { useI18n } from "../i18n/context";
import { localeOf } from "../i18n/i18n";
import { openPopup } from "../shell/popup";
import type { Account, Folder } from "../shell/types";
import { conditionsOf, hasCondition, subjectKeyword, type MailRule, type RuleAction, type RuleConditions, type RuleRequest } from "./rule_model";
import { Switch } from "./controls";
import { scopeLabel } from "./labels";
import type { TabProps } from "./settings_tab";
import * as native from "../generated/commands";

export const PREVIEW_MS = 200;

function summary(r: MailRule, folders: Folder[], t: (k: string, v?: Record<string, string | number>) => string): string {
  const c = r.conditions;
  const parts: string[] = [];
  if (c.fromAddress) parts.push(t("ruleCondFrom", { addr: c.fromAddress }));
  if (c.fromDomain) parts.push(t("ruleCondDomain", { domain: c.fromDomain }));
  if (c.subjectContains) parts.push(`${t("ruleCondSubject")}「${c.subjectContains}」`);
  const a = r.action;
  let act: string;
  if (a.kind === "folder") act = `${t("ruleActFolder")} ${(folders.find((f) => f.path === a.path)?.name as string) ?? a.path}`;
  else if (a.kind === "newFolder") act = `${t("ruleActFolder")} ${a.name}`;
  else act = t(a.kind === "archive" ? "ruleActArchive" : a.kind === "markRead" ? "ruleActRead" : "ruleActTrash");
  return `${parts.join(` ${t("ruleSummaryAnd")} `)} ${t("ruleSummaryArrow")} ${act}`;
}

export function RuleDialog(props: {
  request: RuleRequest;
  accounts: Account[];
  folders: Folder[];
  onClose: () => void;
  onDone: () => void;
  ok: (text: string) => void;
  fail: (e: unknown) => void;
}) {
  const { t, lang } = useI18n();
  const { rule, message } = props.request;
  const u = rule?.accountId ?? message?.accountId ?? props.accounts[0]?.id;
  const thisAccount = props.accounts.find((a) => a.id === u);
  const senderEmail = (message?.from?.email ?? "").toLowerCase();
  const init: RuleConditions = rule
    ? rule.conditions
    : { fromAddress: senderEmail || undefined, subjectContains: subjectKeyword(message?.subject ?? "") || undefined };
  const [address, setAddress] = useState<[boolean, string]>([!!init.fromAddress, init.fromAddress ?? ""]);
  const [domain, setDomain] = useState<[boolean, string]>([!!init.fromDomain, init.fromDomain ?? (senderEmail.split("@")[1] ?? "")]);
  const [subject, setSubject] = useState<[boolean, string]>([!!init.subjectContains, init.subjectContains ?? ""]);
  const [scope, setScope] = useState<"this" | "all">(rule && !rule.accountId ? "all" : "this");
  const choices = (() => {
    const pool = props.folders.filter((f) => f.role === "other" && (scope === "all" ? props.accounts.some((a) => a.id === f.accountId) : f.accountId === u));
    const byPath = new Map<string, string>();
    for (const f of pool) if (typeof f.path === "string" && !byPath.has(f.path)) byPath.set(f.path, String(f.name ?? f.path));
    const list = [...byPath].map(([path, name]) => ({ path, name })).sort((a, b) => a.name.localeCompare(b.name, localeOf(lang)));
    if (rule?.action.kind === "folder" && !byPath.has(rule.action.path)) list.unshift({ path: rule.action.path, name: rule.action.path });
    return list;
  })();
  const [kind, setKind] = useState<string>(rule ? (rule.action.kind === "newFolder" ? "folder" : rule.action.kind) : "folder");
  const [folder, setFolder] = useState<string | undefined>(rule?.action.kind === "folder" ? rule.action.path : choices[0]?.path);
  const [newFolder, setNewFolder] = useState(!rule && choices.length === 0);
  const [folderName, setFolderName] = useState("");
  const [applyExisting, setApplyExisting] = useState(!rule);
  const [count, setCount] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const asked = useRef("");

  const conditions = conditionsOf({ address, domain, subject });
  const accountId = scope === "this" ? u : undefined;
  const key = JSON.stringify([conditions, accountId]);

  useEffect(() => openPopup(props.onClose), []);
  useEffect(() => {
    setCount(null);
    if (!hasCondition(conditions)) return;
    const timer = setTimeout(() => {
      asked.current = key;
      native.previewRule({ conditions, accountId }).then(
        (n) => asked.current === key && setCount(n),
        (e) => props.fail(e),
      );
    }, PREVIEW_MS);
    return () => clearTimeout(timer);
  }, [key]);

  const action = (): RuleAction | null => {
    if (kind === "folder") {
      if (newFolder) return folderName.trim() ? { kind: "newFolder", name: folderName.trim() } : null;
      return folder ? { kind: "folder", path: folder } : null;
    }
    return { kind: kind as "archive" | "markRead" | "trash" };
  };
  const act = action();
  const canSave = hasCondition(conditions) && !!act && !saving;

  const save = async () => {
    if (!canSave || !act) return;
    setSaving(true);
    try {
      if (rule) {
        const { accountId: _old, ...rest } = rule;
        const next: MailRule = { ...rest, conditions, action: act, ...(accountId ? { accountId } : {}) };
        await native.updateRule({ rule: next, applyExisting });
        props.ok(t("ruleUpdated"));
      } else {
        const res = await native.addRule({ accountId, conditions, action: act, applyExisting });
        const n = res?.affected ?? 0;
        props.ok(applyExisting && n > 0 ? t("ruleCreatedWith", { n }) : t("ruleCreated"));
      }
      props.onDone();
    } catch (e) {
      props.fail(e);
      setSaving(false);
    }
  };

  const cond = (label: string, value: [boolean, string], set: (v: [boolean, string]) => void, cls: string, strip = false) => (
    <label class={`rule-cond ${cls}`}>
      <input type="checkbox" checked={value[0]} onChange={(e) => set([(e.target as HTMLInputElement).checked, value[1]])} />
      <span>{label}</span>
      <input
        value={value[1]}
        onFocus={() => set([true, value[1]])}
        onInput={(e) => {
          const v = (e.target as HTMLInputElement).value;
          set([true, strip ? v.replace(/^@/, "") : v]);
        }}
      />
    </label>
  );

  return (
    <div
      class="overlay rule-overlay"
      onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          props.onClose();
        }
      }}
    >
      <div class="dialog rule-dialog" role="dialog" aria-label={t("ruleDialogTitle")}>
        <h3>{t(rule ? "ruleEditTitle" : "ruleDialogTitle")}</h3>
        <div class="muted small">{t("ruleWhen")}</div>
        {cond(t("ruleFromIs"), address, setAddress, "cond-address")}
        {cond(t("ruleDomainIs"), domain, setDomain, "cond-domain", true)}
        {cond(t("ruleCondSubject"), subject, setSubject, "cond-subject")}
        {!hasCondition(conditions) && <div class="warn">{t("ruleCondNone")}</div>}
        <div class="field">
          <div class="segmented">
            <button class={scope === "this" ? "seg active" : "seg"} disabled={!thisAccount} onClick={() => setScope("this")}>
              {t("ruleScopeThis", { a: thisAccount ? thisAccount.displayName?.trim() || thisAccount.email : "" })}
            </button>
            <button class={scope === "all" ? "seg active" : "seg"} onClick={() => setScope("all")}>
              {t("ruleScopeAll")}
            </button>
          </div>
        </div>
        <div class="field">
          <span>{t("ruleThen")}</span>
          <select class="rule-kind" value={kind} onChange={(e) => setKind((e.target as HTMLSelectElement).value)}>
            <option value="folder">{t("ruleActFolder")}</option>
            <option value="archive">{t("ruleActArchive")}</option>
            <option value="markRead">{t("ruleActRead")}</option>
            <option value="trash">{t("ruleActTrash")}</option>
          </select>
          {kind === "folder" &&
            (newFolder ? (
              <input class="rule-new-folder" placeholder={t("ruleNewFolderPlaceholder")} value={folderName} onInput={(e) => setFolderName((e.target as HTMLInputElement).value)} />
            ) : (
              <select
                class="rule-folder"
                value={folder ?? ""}
                onChange={(e) => {
                  const v = (e.target as HTMLSelectElement).value;
                  if (v === "\u0000new") setNewFolder(true);
                  else setFolder(v || undefined);
                }}
              >
                {choices.length === 0 && <option value="">{t("ruleChooseFolder")}</option>}
                {choices.map((c) => (
                  <option key={c.path} value={c.path}>
                    {c.name}
                  </option>
                ))}
                <option value={"\u0000new"}>{t("ruleActNewFolder")}</option>
              </select>
            ))}
        </div>
        <label class="check">
          <input type="checkbox" checked={applyExisting} onChange={(e) => setApplyExisting((e.target as HTMLInputElement).checked)} />
          <span class="rule-apply">{t("ruleApplyExisting", { n: count ?? "…" })}</span>
        </label>
        <div class="dialog-foot">
          <button class="ghost" onClick={props.onClose}>
            {t("cancel")}
          </button>
          <button class="primary rule-save" disabled={!canSave} onClick={() => void save()}>
            {t(rule ? "ruleSaveEdit" : "ruleSave")}
          </button>
        </div>
      </div>
    </div>
  );
}

export function RulesTab(props: TabProps) {
  const { t } = useI18n();
  const [rules, setRules] = useState<MailRule[]>([]);
  const [folders, setFolders] = useState<Folder[]>([]);
  const [editing, setEditing] = useState<MailRule | null>(null);
  const load = async () => {
    native.listFolders({}).then((f) => setFolders(f ?? []), () => undefined);
    try {
      setRules((await native.listRules()) ?? []);
    } catch (e) {
      props.fail(e);
    }
  };
  useEffect(() => void load(), []);
  const run = async (fn: () => Promise<unknown>, okText?: string) => {
    try {
      await fn();
      if (okText) props.ok(okText);
    } catch (e) {
      props.fail(e);
    }
    void load();
  };
  const enabled = props.accounts.filter((a) => a.enabled);
  return (
    <div class="tab-rules">
      <div class="tab-head">
        <h3>
          {t("tabRules")} <span class="muted">{rules.length || ""}</span>
        </h3>
      </div>
      {rules.length === 0 && <div class="muted">{t("ruleEmptyList")}</div>}
      {rules.map((r) => (
        <div key={r.id} class={r.enabled ? "rule-item mail-rule" : "rule-item mail-rule paused"} data-rule={r.id}>
          <div>
            <div class="rule-summary">{summary(r, folders, t)}</div>
            <div class="muted small">
              {scopeLabel(r.accountId, props.accounts, t, "ruleScopeAll")} · {r.hits > 0 ? t("ruleHits", { n: r.hits }) : t("ruleNoHits")}
              {!r.enabled && <span class="tag">{t("rulePausedLabel")}</span>}
            </div>
          </div>
          <Switch
            on={r.enabled}
            label={t(r.enabled ? "ruleEnabledLabel" : "rulePausedLabel")}
            onChange={() => void run(() => native.updateRule({ rule: { ...r, enabled: !r.enabled }, applyExisting: false }))}
          />
          <button class="ghost small rule-edit" onClick={() => setEditing(r)}>
            {t("ruleEdit")}
          </button>
          <button class="ghost small danger-text rule-delete" onClick={() => void run(() => native.removeRule({ ruleId: r.id }), t("ruleRemoved"))}>
            {t("ruleDelete")}
          </button>
        </div>
      ))}
      <div class="hint">{t("ruleFooterNote")}</div>
      {editing && (
        <RuleDialog
          request={{ rule: editing }}
          accounts={enabled}
          folders={folders}
          onClose={() => setEditing(null)}
          onDone={() => {
            setEditing(null);
            void load();
          }}
          ok={props.ok}
          fail={(e) => props.views.shell.toasts.push(errorText(e), "error")}
        />
      )}
    </div>
  );
}
