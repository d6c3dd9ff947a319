// The sidebar: unified and per-account mailboxes in categories, the more section
// with the accounts' own folders, unread counts, sync, theme and settings buttons.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import type { Shell, ShellState } from "../shell/shell";
import { KEYS, readJson, writeJson } from "../shell/storage";
import type { Account, Folder, MailboxRef } from "../shell/types";
import * as I from "../ui/icons";
import { mailboxKey } from "./format";
import { NewFolderDialog } from "./new_folder";
import { openPopup } from "../shell/popup";
import { useViewsState } from "./layer";
import { UpdateCard } from "./update_card";
import type { Views } from "./views_store";

export const SPIN_MS = 1600;

type Collapsed = Record<string, boolean>;

export function readCollapsed(): Collapsed {
  const v = readJson(KEYS.sidebar) as { collapsed?: unknown } | null;
  if (v && typeof v === "object" && v.collapsed && typeof v.collapsed === "object" && !Array.isArray(v.collapsed)) {
    return { ...(v.collapsed as Collapsed) };
  }
  return { more: true };
}

// An account's folder for a role; "archive" falls back to the "all" folder.
export function accountFolder(folders: Folder[], accountId: string, role: string): Folder | undefined {
  const own = folders.filter((f) => f.accountId === accountId);
  if (role === "archive") return own.find((f) => f.role === "archive") ?? own.find((f) => f.role === "all");
  return own.find((f) => f.role === role);
}

export function AccountBadge({ account, size = 16 }: { account?: Account; size?: number }) {
  const label = account ? (String(account.displayName ?? "").trim() || account.email.trim()) : "";
  const ch = label ? Array.from(label)[0].toUpperCase() : "?";
  const color = account ? String(account.color ?? "#858c97") : "#858c97";
  return (
    <span class="acct-badge" style={{ background: color, width: `${size}px`, height: `${size}px` }}>
      {ch}
    </span>
  );
}

// Keeps the icon spinning until the current 1.6 s turn ends after the indicator goes off.
function useSpin(on: boolean): boolean {
  const [spin, setSpin] = useState(on);
  const started = useRef(0);
  useEffect(() => {
    if (on) {
      started.current = Date.now();
      setSpin(true);
      return;
    }
    if (!spin) return;
    const elapsed = Date.now() - started.current;
    const timer = setTimeout(() => setSpin(false), SPIN_MS - (elapsed % SPIN_MS));
    return () => clearTimeout(timer);
  }, [on]);
  return spin;
}

const CATEGORIES = [
  { key: "inbox", label: "unified", icon: I.InboxIcon },
  { key: "drafts", label: "drafts", icon: I.DraftIcon },
  { key: "sent", label: "sent", icon: I.SendIcon },
  { key: "archive", label: "archive", icon: I.ArchiveIcon },
] as const;

export function Sidebar(props: { shell: Shell; views: Views; state: ShellState; dark: boolean; onToggleTheme: () => void }) {
  const { shell, views, state, dark } = props;
  const { t } = useI18n();
  const { contactsShown, update } = useViewsState(views);
  const [collapsed, setCollapsed] = useState<Collapsed>(readCollapsed);
  const spin = useSpin(state.syncing || state.accounts.some((a) => a.status === "syncing"));
  const accounts = state.accounts.filter((a) => a.enabled);
  const enabledIds = new Set(accounts.map((a) => a.id));
  const folders = state.folders.filter((f) => enabledIds.has(f.accountId));
  const multi = accounts.length > 1;
  // While the contacts view is shown it is the selected entry.
  const current = contactsShown ? "contacts" : mailboxKey(state.mailbox);
  const snoozed = state.snoozedCount;
  const scheduled = shell.scheduledCount();

  const [menu, setMenu] = useState<{ x: number; y: number; accountId?: string } | null>(null);
  const [dialog, setDialog] = useState<{ accountId?: string } | null>(null);
  useLayoutEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && close();
    const disposePopup = openPopup(close);
    const t0 = setTimeout(() => {
      window.addEventListener("click", close);
      window.addEventListener("contextmenu", close);
    }, 0);
    window.addEventListener("keydown", onKey);
    return () => {
      clearTimeout(t0);
      disposePopup();
      window.removeEventListener("click", close);
      window.removeEventListener("contextmenu", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [menu]);
  const openMenu = (e: MouseEvent, accountId?: string) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, accountId });
  };
  const created = (f: Folder) => {
    setDialog(null);
    let next = collapsed;
    if (next.more) next = { ...next, more: false };
    if (multi && next[`more:${f.accountId}`]) next = { ...next, [`more:${f.accountId}`]: false };
    if (next !== collapsed) {
      setCollapsed(next);
      writeJson(KEYS.sidebar, { collapsed: next });
    }
    void shell.refreshCounts();
    select({ kind: "folder", folderId: f.id });
  };

  const toggle = (key: string) => {
    const next = { ...collapsed, [key]: !collapsed[key] };
    setCollapsed(next);
    writeJson(KEYS.sidebar, { collapsed: next });
  };
  const select = (ref: MailboxRef) => {
    views.showContacts(false);
    shell.selectMailbox(ref);
  };

  const row = (ref: MailboxRef, label: string, icon: JSX.Element, count?: number, extra?: { tip?: string; cls?: string; accountId?: string }) => (
    <button
      onContextMenu={extra?.accountId ? (e) => openMenu(e as MouseEvent, extra.accountId) : undefined}
      key={mailboxKey(ref)}
      class={`mailbox${extra?.cls ? " " + extra.cls : ""}${mailboxKey(ref) === current ? " active" : ""}`}
      data-key={mailboxKey(ref)}
      data-tip={extra?.tip}
      onClick={() => select(ref)}
    >
      {icon}
      <span class="mailbox-name">{label}</span>
      {!!count && <span class="badge">{count}</span>}
    </button>
  );

  const category = (c: (typeof CATEGORIES)[number]) => {
    const all: MailboxRef = { kind: "role", role: c.key };
    const isCurrent = c.key !== "inbox" && mailboxKey(all) === current;
    const folded = !!collapsed[c.key];
    const onLabel = () => {
      if (c.key === "inbox") return toggle(c.key);
      if (multi && (isCurrent || folded)) toggle(c.key);
      if (!isCurrent) select(all);
    };
    const children = multi && !folded ? accounts.filter((a) => accountFolder(folders, a.id, c.key)) : [];
    return (
      <div class="category" key={c.key} data-category={c.key}>
        <div class={`mailbox cat-head${isCurrent ? " active" : ""}`}>
          {multi && (
            <button class="chevron" aria-label={t(folded ? "expand" : "collapse")} onClick={() => toggle(c.key)}>
              <span class={folded ? "chev closed" : "chev"}>›</span>
            </button>
          )}
          <button class="cat-label" onClick={onLabel}>
            <c.icon />
            <span class="mailbox-name">{t(c.label)}</span>
          </button>
        </div>
        {children.map((a) => {
          const ref: MailboxRef = { kind: "role", role: c.key, accountId: a.id };
          const unread = c.key === "inbox" ? accountFolder(folders, a.id, "inbox")?.unread : undefined;
          return row(ref, a.email, <AccountBadge account={a} />, unread, { tip: a.email, cls: "child", accountId: a.id });
        })}
      </div>
    );
  };

  const others = folders.filter((f) => f.role === "other");
  const otherRows = () => {
    if (!multi) {
      return others.map((f) => {
        const a = accounts.find((x) => x.id === f.accountId);
        return row({ kind: "folder", folderId: f.id }, String(f.name ?? f.id), <AccountBadge account={a} />, f.unread, { tip: a?.email });
      });
    }
    return accounts
      .filter((a) => others.some((f) => f.accountId === a.id))
      .map((a) => {
        const key = `more:${a.id}`;
        const folded = !!collapsed[key];
        return (
          <div class="category" key={key}>
            <button class="mailbox acct-group-head" onClick={() => toggle(key)} onContextMenu={(e) => openMenu(e as MouseEvent, a.id)} aria-label={t(folded ? "expand" : "collapse")}>
              <AccountBadge account={a} />
              <span class="mailbox-name">{a.email}</span>
              <span class={folded ? "chev closed" : "chev"}>›</span>
            </button>
            {!folded &&
              others
                .filter((f) => f.accountId === a.id)
                .map((f) => row({ kind: "folder", folderId: f.id }, String(f.name ?? f.id), <I.FolderIcon />, f.unread, { cls: "child" }))}
          </div>
        );
      });
  };

  const moreOpen = !collapsed.more;
  const first = accounts[0];
  return (
    <aside class="pane sidebar" onContextMenu={(e) => openMenu(e as MouseEvent)}>
      <div class="pane-top" data-drag-region="">
        <span class="grow" data-drag-region="" />
        <button class={spin ? "icon-btn spinning" : "icon-btn"} data-tip={t("syncNow")} aria-label={t("syncNow")} onClick={() => void shell.sync()}>
          <I.SyncIcon />
        </button>
        <button class="icon-btn" data-tip={t("hideSidebar")} aria-label={t("hideSidebar")} onClick={() => shell.toggleSidebar()}>
          <I.SidebarIcon />
        </button>
      </div>
      <nav class="mailboxes">
        {row({ kind: "role", role: "inbox" }, t("allInboxes"), <I.InboxIcon />, shell.unreadCount())}
        {row({ kind: "pinned" }, t("pinned"), <I.PinIcon />)}
        {multi && category(CATEGORIES[0])}
        {category(CATEGORIES[1])}
        {category(CATEGORIES[2])}
        <div class="section-label">{t("customFolders")}</div>
        {category(CATEGORIES[3])}
        {snoozed > 0 && row({ kind: "snoozed" }, t("snoozed"), <I.ClockIcon />, snoozed)}
        {scheduled > 0 && row({ kind: "scheduled" }, t("scheduled"), <I.SendIcon />, scheduled)}
        <button class="mailbox more-toggle" onClick={() => toggle("more")} aria-expanded={moreOpen}>
          <span class={moreOpen ? "chev" : "chev closed"}>›</span>
          <span class="mailbox-name">{t("moreFolders")}</span>
        </button>
        {moreOpen && (
          <div class="more-section">
            {snoozed <= 0 && row({ kind: "snoozed" }, t("snoozed"), <I.ClockIcon />)}
            {row({ kind: "flagged" }, t("flagged"), <I.StarIcon />)}
            {scheduled <= 0 && row({ kind: "scheduled" }, t("scheduled"), <I.SendIcon />)}
            {row({ kind: "role", role: "trash" }, t("trash"), <I.TrashIcon />)}
            {row({ kind: "role", role: "junk" }, t("junk"), <I.JunkIcon />)}
            <button class={current === "contacts" ? "mailbox active" : "mailbox"} data-key="contacts" onClick={() => views.showContacts(true)}>
              <I.MailIcon />
              <span class="mailbox-name">{t("contacts")}</span>
            </button>
            {otherRows()}
            {accounts.length > 0 && (
              <button class="mailbox new-folder-entry" onClick={() => setDialog({ accountId: multi ? undefined : accounts[0].id })}>
                <I.FolderIcon />
                <span class="mailbox-name">{t("newFolder")}</span>
              </button>
            )}
          </div>
        )}
        <div class="update-slot">{update && <UpdateCard views={views} info={update} />}</div>
      </nav>
      <div class="sidebar-foot">
        <button class="icon-btn" data-tip={t("settings")} data-tip-key="⌘," aria-label={t("settings")} onClick={() => views.openSettings()}>
          {first ? <AccountBadge account={first} size={20} /> : <I.SettingsIcon />}
        </button>
        <span class="grow" />
        <button
          class="icon-btn"
          data-tip={t(dark ? "themeLight" : "themeDark")}
          data-tip-key="⌘⇧L"
          aria-label={t("toggleTheme")}
          onClick={props.onToggleTheme}
        >
          {dark ? <I.SunIcon /> : <I.MoonIcon />}
        </button>
      </div>
      {menu && (
        <div class="menu ctx-menu" role="menu" style={{ left: `${menu.x}px`, top: `${menu.y}px` }}>
          <button onClick={() => void shell.sync(menu.accountId)}>{t(menu.accountId ? "fetchNowAccount" : "fetchNowAll")}</button>
          {accounts.length > 0 && (
            <button onClick={() => setDialog({ accountId: menu.accountId ?? (multi ? undefined : accounts[0].id) })}>{t("newFolder")}…</button>
          )}
          <div class="sep" />
          <button onClick={() => window.dispatchEvent(new Event("mail:open-settings"))}>{t("accountSettingsMenu")}</button>
        </div>
      )}
      {dialog && <NewFolderDialog accounts={accounts} accountId={dialog.accountId} onClose={() => setDialog(null)} onCreated={created} />}
    </aside>
  );
}
