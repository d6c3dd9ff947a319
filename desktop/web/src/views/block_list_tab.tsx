// The settings dialog's block list: the action for blocked mail, the rules with
// search, adding and importing, and the log of blocked mail with restore.
import { useEffect, useState } from "preact/hooks";
import { listen } from "../bridge/bridge";
import { useI18n } from "../i18n/context";
import { Segmented } from "./controls";
import { scopeLabel } from "./labels";
import type { TabProps } from "./settings_tab";
import { shortDateTime } from "./format";
import { EVENTS } from "../generated/names";

import type { BlockLogEntry, BlockRule } from "../generated/records";
import * as native from "../generated/commands";

export const ACTION_LABELS: Record<string, string> = { trash: "blockActTrash", junk: "blockActJunk", delete: "blockActDelete" };

export function filterBlockRules(rules: BlockRule[], search: string, label: (r: BlockRule) => string): BlockRule[] {
  const q = search.trim().toLowerCase();
  if (!q) return rules;
  return rules.filter((r) => r.pattern.includes(q) || label(r).toLowerCase().includes(q));
}

export function BlockListTab(props: TabProps) {
  const { t, lang } = useI18n();
  const [rules, setRules] = useState<BlockRule[]>([]);
  const [log, setLog] = useState<BlockLogEntry[]>([]);
  const [search, setSearch] = useState("");
  const [pattern, setPattern] = useState("");
  const [scope, setScope] = useState("");
  const [importOpen, setImportOpen] = useState(false);
  const [importText, setImportText] = useState("");
  const [summary, setSummary] = useState("");
  const [logOpen, setLogOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);

  const load = async () => {
    try {
      const [r, l] = await Promise.all([native.listBlocklist(), native.listBlockLog({ limit: 100 })]);
      setRules(r ?? []);
      setLog(l ?? []);
    } catch (e) {
      props.fail(e);
    }
  };
  useEffect(() => {
    void load();
    return listen(EVENTS.blocked, () => void load());
  }, []);

  const label = (r: { accountId?: string }) => scopeLabel(r.accountId, props.accounts, t);
  const accountId = scope || undefined;

  const add = async () => {
    if (!pattern.trim()) return;
    try {
      await native.addBlockRule({ pattern, accountId });
      setPattern("");
      props.ok(t("blockRuleAdded"));
      void load();
    } catch (e) {
      props.fail(e);
    }
  };
  const doImport = async () => {
    try {
      const res = await native.importBlockRules({
        lines: importText.split(/\r?\n/),
        accountId,
      });
      const invalid = res?.invalid ?? [];
      setSummary(t("importSummary", { a: res?.added ?? 0, e: res?.existing ?? 0, i: invalid.length }) + (invalid.length ? " " + invalid.join("，") : ""));
      if ((res?.added ?? 0) > 0) props.ok(t("importedCount", { n: res.added }));
      void load();
    } catch (e) {
      props.fail(e);
    }
  };
  const remove = async (id: string) => {
    try {
      await native.removeBlockRule({ ruleId: id });
      void load();
    } catch (e) {
      props.fail(e);
    }
  };
  const restore = async (id: string) => {
    try {
      await native.restoreBlocked({ logId: id, removeRule: true });
      props.ok(t("restoredToast"));
      void props.views.shell.reloadList();
      void props.views.shell.refreshCounts();
      void load();
    } catch (e) {
      props.fail(e);
    }
  };
  const setAction = (v: "trash" | "junk" | "delete") => {
    if (v === "delete") {
      setConfirmDelete(true);
      return;
    }
    setConfirmDelete(false);
    void props.views.shell.patchSettings({ blockAction: v });
  };
  const shown = filterBlockRules(rules, search, label);

  return (
    <div class="tab-blocklist">
      <div class="setting-row" data-setting="blockAction">
        <div class="setting-text">
          <div>{t("blockActionLabel")}</div>
          <div class="hint">{t("blockActionHint")}</div>
        </div>
        <Segmented value={props.settings.blockAction} options={[["trash", t("blockActTrash")], ["junk", t("blockActJunk")], ["delete", t("blockActDelete")]]} onChange={setAction} />
      </div>
      {confirmDelete && (
        <div class="confirm-row">
          <span>{t("blockDeleteConfirm")}</span>
          <button class="ghost small" onClick={() => setConfirmDelete(false)}>{t("cancel")}</button>
          <button
            class="danger small block-delete-confirm"
            onClick={() => {
              setConfirmDelete(false);
              void props.views.shell.patchSettings({ blockAction: "delete" });
            }}
          >
            {t("blockConfirmDelete")}
          </button>
        </div>
      )}
      <div class="tab-head">
        <h3>
          {t("blockRules")} <span class="muted">{rules.length || ""}</span>
        </h3>
        <input class="small-search" placeholder={t("searchRules")} value={search} onInput={(e) => setSearch((e.target as HTMLInputElement).value)} />
      </div>
      <div class="add-row">
        <input
          class="block-pattern"
          placeholder={t("blockInputPlaceholder")}
          value={pattern}
          onInput={(e) => setPattern((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === "Enter" && void add()}
        />
        <select class="block-scope" aria-label={t("blockScopeLabel")} value={scope} onChange={(e) => setScope((e.target as HTMLSelectElement).value)}>
          <option value="">{t("allAccounts")}</option>
          {props.accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {t("onlyAccount", { a: a.displayName?.trim() || a.email })}
            </option>
          ))}
        </select>
        <button class="primary small block-add" disabled={!pattern.trim()} onClick={() => void add()}>
          {t("addRule")}
        </button>
        <button class="ghost small" onClick={() => setImportOpen(!importOpen)}>
          {t("importRules")}
        </button>
      </div>
      {importOpen && (
        <div class="import-box">
          <textarea class="import-text" rows={5} placeholder={t("importPlaceholder")} value={importText} onInput={(e) => setImportText((e.target as HTMLTextAreaElement).value)} />
          <div class="hint">{t("importHint")}</div>
          <button class="primary small do-import" disabled={!importText.trim()} onClick={() => void doImport()}>
            {t("doImport")}
          </button>
          {summary && <div class="import-summary">{summary}</div>}
        </div>
      )}
      <div class="rule-list">
        {shown.length === 0 && <div class="muted">{t(rules.length ? "noRuleMatch" : "noRules")}</div>}
        {shown.map((r) => (
          <div key={r.id} class="rule-item block-rule" data-rule={r.id}>
            <div>
              <code>{r.pattern}</code>
              <div class="muted small">
                {label(r)} · {t("addedAt", { d: shortDateTime(r.createdAt, lang) })} · {t("hitsCount", { n: r.hits })}
                {r.lastHitAt !== undefined && ` · ${t("lastHit", { d: shortDateTime(r.lastHitAt, lang) })}`}
              </div>
            </div>
            <button class="ghost small danger-text" onClick={() => void remove(r.id)}>
              {t("delete")}
            </button>
          </div>
        ))}
      </div>
      <div class="log-section">
        <button class="link-btn log-toggle" onClick={() => setLogOpen(!logOpen)}>
          {t("blockedRecent")} <span class="muted">{log.length || ""}</span> · {t(logOpen ? "blockLogHide" : "blockLogShow")}
        </button>
        {logOpen && (
          <>
            {log.map((l) => (
              <div key={l.id} class="rule-item log-item" data-log={l.id}>
                <div>
                  <div>
                    {l.from} <span class="muted small">{shortDateTime(l.date, lang)} · {t(ACTION_LABELS[l.action] ?? "blockActTrash")}{l.restored && ` · ${t("restoredTag")}`}</span>
                  </div>
                  <div class="muted small">{l.subject?.trim() ? l.subject : t("noSubject")}</div>
                </div>
                {l.action !== "delete" && !l.restored && (
                  <button class="ghost small restore" data-tip={t("restoreAndUnblock")} onClick={() => void restore(l.id)}>
                    {t("restore")}
                  </button>
                )}
              </div>
            ))}
            <div class="hint">{t("blockFooterNote")}</div>
          </>
        )}
      </div>
    </div>
  );
}
