// The application-wide state of the page and the shell's work on it: boot from the
// stored settings, saving settings, counts, list reloads, native events, layout.
import { errorText, inDesktop, listen, type Unlisten } from "../bridge/bridge";
import { makeTranslate, type Translate } from "../i18n/i18n";
import { readLayout, writeLayout, type Layout } from "./layout";
import { DEFAULT_SETTINGS, effectiveTheme, zoomed, type Settings } from "./settings";
import { readPinnedFirst, writePinnedFirst } from "./storage";
import { ToastStore } from "./toasts";
import { UNIFIED_INBOX, type Account, type Detail, type Folder, type MailboxRef, type MessageSummary, type OutboxItem } from "./types";
import { EVENTS, MENU, menuEvent, type EventName } from "../generated/names";
import * as native from "../generated/commands";
import type { ListQuery, MarkAllReadArgs } from "../generated/records";

export const DEBOUNCE_MS = 120;
export const SEARCH_RELOAD_MS = 180;
export const PAGE_SIZE = 50;
export const BLOCKED_TOAST_MS = 3200;
// How long a manual sync waits to hear how each account's round ended.
export const SYNC_WATCH_MS = 180_000;

// An account a manual sync asked for, until its round has ended.
interface SyncWatch {
  since: number;
  // Its status and last error when the sync was asked for, and whether a round
  // has been seen running since.
  status: Account["status"];
  lastError?: string;
  sawSyncing: boolean;
}

// The settings to boot with: the stored ones, or the defaults when the command fails.
export async function loadSettings(): Promise<Settings> {
  try {
    const s = await native.getSettings();
    // The page's Settings narrows `language` to the languages it has texts for.
    if (s && typeof s === "object") return s as Settings;
  } catch {
    // the defaults apply; the next settings change stores them
  }
  return { ...DEFAULT_SETTINGS };
}

export interface ShellState {
  settings: Settings;
  accounts: Account[];
  folders: Folder[];
  snoozedCount: number;
  outbox: OutboxItem[];
  mailbox: MailboxRef;
  search: string;
  searchAccount?: string;
  unreadOnly: boolean;
  pinnedFirst: boolean;
  page: { items: MessageSummary[]; total: number; loaded: boolean };
  messageCount: number;
  loadingMore: boolean;
  generation: number;
  selection: Set<string>;
  activeId?: string;
  activeSummary?: MessageSummary;
  readerReload: number;
  layout: Layout;
  accountsLoaded: boolean;
  // The reader's thread with its loading flag and error text.
  thread?: Detail[];
  threadLoading: boolean;
  threadError?: string;
  remoteHtml: Record<string, string>;
  leaving: Set<string>;
  syncing: boolean;
  archiveConfirm?: ArchiveConfirm;
}

// A range request of archive by date, and the confirmation it leads to.
export interface DateRange {
  after?: number;
  before?: number;
}
export interface ArchiveConfirm {
  mailbox: MailboxRef;
  range: DateRange;
  desc: string;
  count: number;
  skippedPinned: number;
  searching: boolean;
}

const bound = (v: number | undefined) => (v === undefined ? "-" : String(v));
function logLine(message: string): void {
  void native.frontendLog({ message }).catch(() => undefined);
}

export class Shell {
  readonly toasts = new ToastStore();
  state: ShellState;
  private subscribers = new Set<() => void>();
  private unlisten: Unlisten[] = [];
  private debounceTimer?: ReturnType<typeof setTimeout>;
  private reloadTimer?: ReturnType<typeof setTimeout>;
  private reloadTriggered = false;
  private lastUnread?: number;
  private lastActive?: string;
  private syncWatch = new Map<string, SyncWatch>();

  constructor(settings: Settings) {
    this.state = {
      settings,
      accounts: [],
      folders: [],
      snoozedCount: 0,
      outbox: [],
      mailbox: UNIFIED_INBOX,
      search: "",
      unreadOnly: false,
      pinnedFirst: readPinnedFirst(),
      page: { items: [], total: 0, loaded: false },
      messageCount: 0,
      loadingMore: false,
      generation: 0,
      selection: new Set(),
      readerReload: 0,
      layout: readLayout(),
      accountsLoaded: false,
      threadLoading: false,
      remoteHtml: {},
      leaving: new Set(),
      syncing: false,
    };
  }

  get t(): Translate {
    return makeTranslate(this.state.settings.language);
  }

  subscribe(fn: () => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  private set(patch: Partial<ShellState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.subscribers) fn();
    this.afterChange();
  }

  // Every change replaces the settings at once; the save runs in the background
  // and a failed save shows one error toast (the new value is kept for this run).
  updateSettings(next: Settings): Promise<void> {
    const before = this.state.settings;
    this.set({ settings: next });
    if (before.threaded !== next.threaded) this.triggerReload();
    return native.setSettings({ settings: next }).then(
      () => undefined,
      (e) => {
        this.toasts.push(this.t("opFailed", { e: errorText(e) }), "error");
      },
    );
  }

  patchSettings(patch: Partial<Settings>): Promise<void> {
    return this.updateSettings({ ...this.state.settings, ...patch });
  }

  // Stores the opposite of the current appearance explicitly; never back to "system".
  toggleTheme(systemDark: boolean): Promise<void> {
    const now = effectiveTheme(this.state.settings.theme, systemDark);
    return this.patchSettings({ theme: now === "dark" ? "light" : "dark" });
  }

  // Saves only when the value changes.
  zoom(step: "in" | "out" | "reset"): Promise<void> {
    const next = zoomed(this.state.settings.uiScale, step);
    if (next === this.state.settings.uiScale) return Promise.resolve();
    return this.patchSettings({ uiScale: next });
  }

  setLayout(layout: Layout): void {
    writeLayout(layout);
    this.set({ layout });
  }

  // The outbox list as the send path last saw it (items not sent).
  setOutbox(outbox: OutboxItem[]): void {
    this.set({ outbox: outbox.filter((o) => o.status !== "sent") });
  }

  toggleSidebar(): void {
    this.setLayout({ ...this.state.layout, sbHidden: !this.state.layout.sbHidden });
  }

  // Enabled accounts' inbox folders: the unread count of the all-inboxes entry and the dock.
  unreadCount(): number {
    const enabled = new Set(this.state.accounts.filter((a) => a.enabled).map((a) => a.id));
    return this.state.folders
      .filter((f) => f.role === "inbox" && enabled.has(f.accountId))
      .reduce((n, f) => n + (f.unread || 0), 0);
  }

  // Outbox items not sent whose send time lies more than a minute ahead.
  scheduledCount(now = Date.now()): number {
    return this.state.outbox.filter((o) => o.status !== "sent" && (o.sendAt ?? 0) > now + 60_000).length;
  }

  start(systemDark: () => boolean): () => void {
    this.loadAccounts();
    this.refreshCounts();
    this.triggerReload();
    const on = (event: EventName, handler: (payload: unknown) => void) => this.unlisten.push(listen(event, handler));
    on(EVENTS.accounts, (p) => {
      if (Array.isArray(p)) {
        this.set({ accounts: p as Account[], accountsLoaded: true });
        this.reportSyncOutcome(p as Account[]);
      }
      this.refreshCounts();
    });
    on(EVENTS.changed, () => this.debouncedReload());
    on(EVENTS.newMail, (p) => {
      const { accountId, count } = (p ?? {}) as { accountId?: string; count?: number };
      if (this.state.settings.notifications) {
        // The account's display name, empty when the account is unknown.
        const name = this.state.accounts.find((a) => a.id === accountId)?.displayName ?? "";
        this.toasts.push(this.t("newMailToast", { n: count ?? 0, a: name }), "info", {
          label: this.t("all"),
          run: () => this.selectMailbox(UNIFIED_INBOX),
        });
      }
      this.debouncedReload();
    });
    on(EVENTS.opFailed, (p) => {
      const message = (p as { message?: unknown } | null)?.message;
      this.toasts.push(this.t("opFailed", { e: typeof message === "string" ? message : errorText(message) }), "error");
    });
    on(EVENTS.blocked, (p) => {
      const count = (p as { count?: number } | null)?.count ?? 0;
      this.toasts.push(this.t("blockedToast", { n: count }), "info", undefined, BLOCKED_TOAST_MS);
      this.debouncedReload();
    });
    on(menuEvent(MENU.toggleTheme), () => void this.toggleTheme(systemDark()));
    on(menuEvent(MENU.zoomIn), () => void this.zoom("in"));
    on(menuEvent(MENU.zoomOut), () => void this.zoom("out"));
    on(menuEvent(MENU.zoomReset), () => void this.zoom("reset"));
    on(menuEvent(MENU.toggleSidebar), () => this.toggleSidebar());
    return () => this.stop();
  }

  stop(): void {
    for (const u of this.unlisten.splice(0)) u();
    clearTimeout(this.debounceTimer);
    clearTimeout(this.reloadTimer);
  }

  async loadAccounts(): Promise<void> {
    try {
      const accounts = await native.listAccounts();
      this.set({ accounts: Array.isArray(accounts) ? accounts : [], accountsLoaded: true });
    } catch (e) {
      this.set({ accountsLoaded: true });
      this.toasts.push(this.t("loadFailed", { e: errorText(e) }), "error");
    }
  }

  async refreshCounts(): Promise<void> {
    try {
      const [folders, snoozed, outbox] = await Promise.all([
        native.listFolders({}),
        native.listMessages({
          query: { mailbox: { kind: "snoozed" }, offset: 0, limit: 1, threaded: false },
        }),
        native.listOutbox(),
      ]);
      this.set({
        folders: folders ?? [],
        snoozedCount: snoozed?.total ?? 0,
        outbox: (outbox ?? []).filter((o) => o.status !== "sent"),
      });
    } catch (e) {
      this.toasts.push(this.t("loadFailed", { e: errorText(e) }), "error");
    }
  }

  // The mailbox of the list query: while searching, everything (limited to the search account).
  listQuery(offset: number, limit: number, threaded = this.state.settings.threaded): ListQuery {
    const search = this.state.search.trim();
    const mailbox: MailboxRef = search
      ? this.state.searchAccount
        ? { kind: "everything", accountId: this.state.searchAccount }
        : { kind: "everything" }
      : this.state.mailbox;
    return {
      mailbox,
      ...(search ? { search } : {}),
      ...(this.state.unreadOnly ? { unreadOnly: true } : {}),
      offset,
      limit,
      threaded,
    };
  }

  async reloadList(): Promise<void> {
    if (this.state.mailbox.kind === "scheduled") {
      this.set({ page: { items: [], total: 0, loaded: true }, messageCount: 0 });
      return;
    }
    const generation = this.state.generation + 1;
    this.set({ generation });
    const limit = Math.max(PAGE_SIZE, this.state.page.items.length);
    try {
      const [page, count] = await Promise.all([
        native.listMessages({ query: this.listQuery(0, limit) }),
        native.listMessages({ query: this.listQuery(0, 1, false) }),
      ]);
      if (this.state.generation !== generation) return;
      const items = page?.items ?? [];
      const ids = new Set(items.map((m) => m.id));
      let selection = this.state.selection;
      if ([...selection].some((id) => !ids.has(id))) selection = new Set([...selection].filter((id) => ids.has(id)));
      const activeSummary = items.find((m) => m.id === this.state.activeId) ?? this.state.activeSummary;
      this.set({
        page: { items, total: page?.total ?? 0, loaded: true },
        messageCount: count?.total ?? 0,
        selection,
        activeSummary,
      });
    } catch (e) {
      if (this.state.generation !== generation) return;
      this.set({ page: { ...this.state.page, loaded: true } });
      this.toasts.push(this.t("loadFailed", { e: errorText(e) }), "error");
    }
  }

  // The next page of the current view, appended; asked for by the list.
  async loadMore(): Promise<void> {
    const { page, loadingMore, mailbox } = this.state;
    if (loadingMore || page.items.length >= page.total || mailbox.kind === "scheduled") return;
    const generation = this.state.generation;
    this.set({ loadingMore: true });
    try {
      const more = await native.listMessages({ query: this.listQuery(page.items.length, PAGE_SIZE) });
      if (this.state.generation !== generation) return;
      const loaded = new Set(this.state.page.items.map((m) => m.id));
      const items = [...this.state.page.items, ...(more?.items ?? []).filter((m) => !loaded.has(m.id))];
      this.set({ page: { ...this.state.page, items, total: more?.total ?? this.state.page.total } });
    } catch (e) {
      this.toasts.push(this.t("loadFailed", { e: errorText(e) }), "error");
    } finally {
      this.set({ loadingMore: false });
    }
  }

  // 0 ms the first time, then 180 ms while a search text is typed; a newer change
  // cancels the pending timer. Firing clears the selection and reloads.
  triggerReload(): void {
    const delay = this.reloadTriggered && this.state.search !== "" ? SEARCH_RELOAD_MS : 0;
    this.reloadTriggered = true;
    clearTimeout(this.reloadTimer);
    this.reloadTimer = setTimeout(() => {
      this.set({ selection: new Set() });
      void this.reloadList();
    }, delay);
  }

  // Bursts of change events are merged into one refresh 120 ms after the last.
  debouncedReload(): void {
    clearTimeout(this.debounceTimer);
    this.debounceTimer = setTimeout(() => {
      void this.refreshCounts();
      void this.reloadList();
      this.set({ readerReload: this.state.readerReload + 1 });
    }, DEBOUNCE_MS);
  }

  // Selecting a mailbox closes the open message (unless asked to keep it); the
  // reload clears the selection.
  selectMailbox(mailbox: MailboxRef, keepOpen = false): void {
    this.set(keepOpen ? { mailbox } : { mailbox, activeId: undefined, activeSummary: undefined });
    this.triggerReload();
  }

  setSearch(search: string, searchAccount?: string): void {
    this.set({ search, searchAccount });
    this.triggerReload();
  }

  // ---- list, selection, reader (the panes call these) ----

  setUnreadOnly(on: boolean): void {
    if (this.state.unreadOnly === on) return;
    this.set({ unreadOnly: on });
    this.triggerReload();
  }

  togglePinnedFirst(): void {
    writePinnedFirst(!this.state.pinnedFirst);
    this.set({ pinnedFirst: !this.state.pinnedFirst });
  }

  // Shift adds the range from the anchor (the open message, else the id added last);
  // toggle adds or removes one row (first adding the open message to an empty selection).
  rowClick(id: string, opts: { shift: boolean; toggle: boolean }): void {
    const { selection, activeId, page } = this.state;
    const next = new Set(selection);
    if (opts.shift && (selection.size > 0 || activeId !== undefined)) {
      const anchor = activeId ?? [...selection].at(-1);
      const ids = page.items.map((m) => m.id);
      const a = anchor === undefined ? -1 : ids.indexOf(anchor);
      const b = ids.indexOf(id);
      if (a >= 0 && b >= 0) for (let i = Math.min(a, b); i <= Math.max(a, b); i++) next.add(ids[i]);
      else next.add(id);
    } else if (opts.toggle || opts.shift) {
      if (selection.size === 0 && activeId !== undefined && activeId !== id) next.add(activeId);
      if (next.has(id)) next.delete(id);
      else next.add(id);
    }
    this.set({ selection: next });
  }

  selectAll(): void {
    this.set({ selection: new Set(this.state.page.items.map((m) => m.id)) });
  }

  clearSelection(): void {
    this.set({ selection: new Set() });
  }

  // Set by the views: a message of a Drafts folder opens in the reader's draft editor.
  draftOpener?: (m: MessageSummary) => void;
  // Set by the views: a thread row stands for its messages in that folder.
  expandIds?: (targets: MessageSummary[]) => Promise<string[]>;

  // Opens a message in the reader and marks it read when the setting asks for it.
  openMessage(m: MessageSummary): void {
    const folder = this.state.folders.find((f) => f.id === m.folderId);
    void native.frontendLog({
      message: `click:open ${m.id} folder=${String(m.folderId)} role=${folder?.role ?? "?"} thread=${String(m.threadId)}`,
    }).catch(() => undefined);
    this.set({ activeId: m.id, activeSummary: m });
    void this.fetchThread();
    if (folder?.role === "drafts" && this.draftOpener) {
      this.draftOpener(m);
      return;
    }
    if (this.state.settings.markReadOnOpen && m.seen === false) {
      this.patchItems([m.id], { seen: true });
      void (this.expandIds ? this.expandIds([m]) : Promise.resolve([m.id]))
        .then((messageIds) => native.setSeen({ messageIds, seen: true }))
        .then(() => this.refreshCounts())
        .catch(() => undefined);
    }
  }

  closeMessage(): void {
    this.set({ activeId: undefined, activeSummary: undefined, thread: undefined, threadError: undefined });
  }

  reloadReader(): void {
    this.set({ readerReload: this.state.readerReload + 1 });
    void this.fetchThread();
  }

  private threadToken = 0;

  // The open message's thread while threaded, else the message alone; a newer
  // fetch makes the pending answer be ignored.
  async fetchThread(): Promise<void> {
    const m = this.state.activeSummary;
    if (!m) return;
    const token = ++this.threadToken;
    this.set({ threadLoading: true, threadError: undefined });
    try {
      const thread = this.state.settings.threaded
        ? await native.getThread({ threadId: m.threadId })
        : [await native.getMessage({ messageId: m.id })];
      if (token !== this.threadToken) return;
      this.set({ thread: thread && thread.length && thread[0] ? thread : undefined, threadLoading: false });
    } catch (e) {
      if (token !== this.threadToken) return;
      this.set({ thread: undefined, threadError: errorText(e), threadLoading: false });
    }
  }

  setRemoteHtml(id: string, html: string): void {
    this.set({ remoteHtml: { ...this.state.remoteHtml, [id]: html } });
  }

  // Optimistic change: the fields on every loaded item with such an id and on the open summary.
  patchItems(ids: string[], patch: Record<string, unknown>): void {
    const set = new Set(ids);
    const items = this.state.page.items.map((m) => (set.has(m.id) ? { ...m, ...patch } : m));
    const s = this.state.activeSummary;
    this.set({
      page: { ...this.state.page, items },
      activeSummary: s && set.has(s.id) ? { ...s, ...patch } : s,
    });
  }

  // Rows the list animates out (an archive marks them for a moment before removing them).
  setLeaving(ids: Iterable<string>, on: boolean): void {
    const leaving = new Set(this.state.leaving);
    for (const id of ids) if (on) leaving.add(id);
    else leaving.delete(id);
    this.set({ leaving });
  }

  // Drops the items from the list and the selection; the open message moves on to the next.
  removeItems(ids: string[]): void {
    const set = new Set(ids);
    const { items, total } = this.state.page;
    const kept = items.filter((m) => !set.has(m.id));
    let next: MessageSummary | undefined;
    if (this.state.activeId !== undefined && set.has(this.state.activeId)) {
      const i = items.findIndex((m) => m.id === this.state.activeId);
      next = items.slice(i + 1).find((m) => !set.has(m.id)) ?? items.slice(0, Math.max(i, 0)).reverse().find((m) => !set.has(m.id));
    }
    const selection = new Set([...this.state.selection].filter((id) => !set.has(id)));
    this.set({
      page: { ...this.state.page, items: kept, total: Math.max(0, total - (items.length - kept.length)) },
      messageCount: Math.max(0, this.state.messageCount - ids.length),
      selection,
    });
    if (this.state.activeId !== undefined && set.has(this.state.activeId)) {
      if (next) this.openMessage(next);
      else this.closeMessage();
    }
  }

  // A round of a manual sync that failed says so where the sync was asked for,
  // with the server's reason; an error the account already had before is told
  // again only once a new round has run (or the reason changed).
  private reportSyncOutcome(accounts: Account[], now = Date.now()): void {
    for (const a of accounts) {
      const watch = this.syncWatch.get(a.id);
      if (!watch) continue;
      if (now - watch.since > SYNC_WATCH_MS) {
        this.syncWatch.delete(a.id);
        continue;
      }
      if (a.status === "syncing") {
        watch.sawSyncing = true;
      } else if (a.status === "error") {
        const fresh = watch.sawSyncing || watch.status !== "error" || a.lastError !== watch.lastError;
        if (!fresh) continue;
        this.syncWatch.delete(a.id);
        const name = String(a.displayName ?? "").trim() || a.email;
        this.toasts.push(this.t("syncFailedToast", { a: name, e: a.lastError ?? "" }), "error", undefined, 0);
      } else if (watch.sawSyncing || (a.lastSyncAt ?? 0) >= watch.since) {
        this.syncWatch.delete(a.id);
      }
    }
  }

  async sync(accountId?: string): Promise<void> {
    const now = Date.now();
    for (const a of this.state.accounts) {
      if (accountId ? a.id !== accountId : !a.enabled) continue;
      this.syncWatch.set(a.id, { since: now, status: a.status, lastError: a.lastError, sawSyncing: false });
    }
    this.set({ syncing: true });
    try {
      await native.syncNow(accountId ? { accountId } : {});
    } catch (e) {
      this.toasts.push(errorText(e), "error");
    } finally {
      setTimeout(() => this.set({ syncing: false }), 900);
    }
  }

  async markAllRead(): Promise<void> {
    const q = this.listQuery(0, 1);
    const args: MarkAllReadArgs = { mailbox: q.mailbox };
    if (q.search) args.search = q.search;
    try {
      const n = await native.markAllRead(args);
      if (n > 0) this.toasts.push(this.t("markAllReadDone", { n }), "success", undefined, 2200);
      void this.reloadList();
      void this.refreshCounts();
    } catch (e) {
      this.toasts.push(errorText(e), "error");
    }
  }

  // Counts the range in the selected mailbox (the sidebar's, also while searching) and asks.
  async archiveByDateAsk(range: DateRange, desc: string): Promise<void> {
    logLine(`click:archive-by-date-ask ${desc} after=${bound(range.after)} before=${bound(range.before)}`);
    const mailbox = this.state.mailbox;
    try {
      const r = await native.countByDate({ mailbox, ...range, skipPinned: true });
      if (!r || r.count === 0) {
        this.toasts.push(this.t("dateArchiveNone"), "info", undefined, 2600);
        return;
      }
      this.set({ archiveConfirm: { mailbox, range, desc, count: r.count, skippedPinned: r.skippedPinned ?? 0, searching: this.state.search.trim() !== "" } });
    } catch (e) {
      this.toasts.push(this.t("opFailed", { e: errorText(e) }), "error");
    }
  }

  cancelArchiveByDate(): void {
    this.set({ archiveConfirm: undefined });
  }

  // Archives the confirmed range of the mailbox the dialog named. While a search is
  // shown its rows may belong to other mailboxes, so nothing is removed ahead: the
  // reload after the command shows what was really moved.
  async confirmArchiveByDate(): Promise<void> {
    const c = this.state.archiveConfirm;
    if (!c) return;
    this.set({ archiveConfirm: undefined });
    const { after, before } = c.range;
    logLine(`click:archive-by-date ${c.desc} after=${bound(after)} before=${bound(before)} count=${c.count}`);
    if (!c.searching) {
      const ids = this.state.page.items
        .filter((m) => m.pinned !== true)
        .filter((m) => (after === undefined || Number(m.date) >= after) && (before === undefined || Number(m.date) < before))
        .map((m) => m.id);
      this.removeItems(ids);
    }
    try {
      const r = await native.archiveByDate({ mailbox: c.mailbox, ...c.range, skipPinned: true });
      const moved = r?.moved ?? 0;
      logLine(`archive-by-date done moved=${moved}`);
      if (moved > 0) this.toasts.push(this.t("archivedLabel", { n: moved }), "success", undefined, 2600);
      else this.toasts.push(this.t("dateArchiveNone"), "info", undefined, 2600);
    } catch (e) {
      this.toasts.push(this.t("opFailed", { e: errorText(e) }), "error");
    }
    void this.reloadList();
    void this.refreshCounts();
  }

  private afterChange(): void {
    if (this.state.activeId !== this.lastActive) {
      this.lastActive = this.state.activeId;
      void native.setMenuState({ hasMessage: this.state.activeId !== undefined }).catch(() => undefined);
    }
    const unread = this.unreadCount();
    if (unread === this.lastUnread) return;
    this.lastUnread = unread;
    if (!inDesktop()) return;
    // Routine progress, logged at info (the page's other lines are warnings).
    void native.frontendLog({ message: `角标：未读 ${unread}`, level: "info" }).catch(() => undefined);
    native.setDockBadge({ count: unread === 0 ? null : unread }).catch((e) => {
      void native.frontendLog({ message: `程序坞角标设置失败：${errorText(e)}` }).catch(() => undefined);
    });
  }
}
