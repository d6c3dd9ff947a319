// The message list: header (title, view and more menus, search), batch bar, and a
// virtual list of date groups that draws only the rows near the viewport and asks
// for the next page as the end comes near.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { useI18n } from "../i18n/context";
import type { Language } from "../i18n/i18n";
import { SCALE_FACTORS } from "../shell/settings";
import type { Shell, ShellState } from "../shell/shell";
import type { Account, Folder, MailboxRef, MessageSummary } from "../shell/types";
import * as I from "../ui/icons";
import { avatarColor, displayName, GROUP_LABELS, groupItems, groupRange, initials, listTime, plainSnippet, type Address, type GroupId } from "./format";
import { SearchBox, SearchHome } from "./search";
import { openPopup } from "../shell/popup";
import type { DateRange } from "../shell/shell";
import { isIncomplete } from "./search_query";
import type { Views } from "./views_store";
import { actionsOf } from "./actions";
import * as native from "../generated/commands";

export const HEADER_H = 36;
export const ROW_H = 70;
export const OVERSCAN = 6;
export const LOAD_AHEAD = 240;

const ROLE_TITLE: Record<string, string> = { inbox: "unified", sent: "sent", drafts: "drafts", archive: "archive", junk: "junk" };
const KIND_TITLE: Record<string, string> = { pinned: "pinned", snoozed: "snoozed", flagged: "flagged", scheduled: "scheduled", everything: "search_results" };

export function titleKey(ref: MailboxRef): string | null {
  if (ref.kind === "role") return ROLE_TITLE[ref.role] ?? "trash";
  if (ref.kind === "folder") return null;
  return KIND_TITLE[ref.kind];
}

const EMPTY_KIND: Record<string, [string, string]> = {
  pinned: ["emptyPinned", "emptyPinnedHint"],
  snoozed: ["emptySnoozed", "emptySnoozedHint"],
  flagged: ["emptyFlagged", "emptyFlaggedHint"],
  scheduled: ["emptyScheduled", "emptyScheduledHint"],
  folder: ["emptyFolder", "emptyFolderHint"],
  everything: ["noSearchResults", "noSearchHint"],
};
const EMPTY_ROLE: Record<string, [string, string]> = {
  drafts: ["emptyDrafts", "emptyDraftsHint"],
  sent: ["emptySent", "emptySentHint"],
  archive: ["emptyArchive", "emptyArchiveHint"],
  trash: ["emptyTrash", "emptyTrashHint"],
  junk: ["emptyJunk", "emptyJunkHint"],
  all: ["emptyAll", "emptyAllHint"],
};

export function emptyTexts(ref: MailboxRef): [string, string] {
  if (ref.kind === "role") return EMPTY_ROLE[ref.role] ?? ["noMessages", "emptyAllHint"];
  return EMPTY_KIND[ref.kind] ?? ["noMessages", "emptyAllHint"];
}

export type Entry = { kind: "header"; group: GroupId; count: number; top: number } | { kind: "row"; item: MessageSummary; top: number };

// Flattens groups into entries with their top offsets; returns the content height too.
export function layoutEntries(groups: { id: GroupId; items: MessageSummary[] }[], scale: number): { entries: Entry[]; height: number } {
  const entries: Entry[] = [];
  let top = 0;
  for (const g of groups) {
    entries.push({ kind: "header", group: g.id, count: g.items.length, top });
    top += HEADER_H * scale;
    for (const item of g.items) {
      entries.push({ kind: "row", item, top });
      top += ROW_H * scale;
    }
  }
  return { entries, height: top };
}

// Index of the last entry whose top is at or above the position.
export function firstVisible(entries: Entry[], pos: number): number {
  let lo = 0;
  let hi = entries.length - 1;
  let ans = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (entries[mid].top <= pos) {
      ans = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return ans;
}

export function visibleRange(entries: Entry[], scrollTop: number, viewport: number): [number, number] {
  if (entries.length === 0) return [0, 0];
  const first = firstVisible(entries, scrollTop);
  const last = firstVisible(entries, scrollTop + viewport);
  return [Math.max(0, first - OVERSCAN), Math.min(entries.length, last + OVERSCAN + 1)];
}

// The provider's system sender that has a built-in image.
export const SYSTEM_SENDER = "10000@qq.com";
const iconCache = new Map<string, Promise<string | null>>();

// One get_sender_icon per domain for the page's lifetime; a failure counts as no icon.
export function senderIcon(domain: string): Promise<string | null> {
  let p = iconCache.get(domain);
  if (!p) {
    p = native.getSenderIcon({ domain }).then(
      (v) => (typeof v === "string" && v ? v : null),
      () => null,
    );
    iconCache.set(domain, p);
  }
  return p;
}

function useSenderImage(email: string, on: boolean): string | null {
  const [img, setImg] = useState<string | null>(null);
  useEffect(() => {
    setImg(null);
    if (!on) return;
    const addr = email.trim().toLowerCase();
    if (addr === SYSTEM_SENDER) return setImg("/providers/qqmail.png");
    const at = addr.lastIndexOf("@");
    const domain = at >= 0 ? addr.slice(at + 1).trim() : "";
    if (!domain) return;
    let live = true;
    void senderIcon(domain).then((v) => live && setImg(v));
    return () => {
      live = false;
    };
  }, [email, on]);
  return img;
}

function Avatar({ addr, size = 34, icons = false }: { addr?: Address; size?: number; icons?: boolean }) {
  const email = addr?.email ?? "";
  const img = useSenderImage(email, icons);
  const [failed, setFailed] = useState<string | null>(null);
  const box = { width: `${size}px`, height: `${size}px` };
  if (img && failed !== img) {
    return <img class="avatar avatar-img" src={img} alt="" style={box} onError={() => setFailed(img)} />;
  }
  return (
    <span class="avatar" style={{ background: avatarColor(email), ...box }}>
      {initials(displayName(addr))}
    </span>
  );
}
export { Avatar };

function viewAccount(state: ShellState): Account | undefined {
  const ref = state.mailbox;
  let id: string | undefined;
  if (ref.kind === "role" || ref.kind === "pinned") id = ref.accountId;
  else if (ref.kind === "folder") id = state.folders.find((f) => f.id === ref.folderId)?.accountId;
  return id ? state.accounts.find((a) => a.id === id) : undefined;
}

export function ListPane({ shell, views, state }: { shell: Shell; views: Views; state: ShellState }) {
  const { t, lang } = useI18n();
  // A list shown with a search under way (say from the contacts view) shows its box.
  const [searchOpen, setSearchOpen] = useState(() => state.search.trim() !== "");
  const [menu, setMenu] = useState<"view" | "more" | null>(null);
  const [dateOpen, setDateOpen] = useState(false);
  const searching = state.search.trim() !== "";
  const ref = state.mailbox;
  const folder = ref.kind === "folder" ? state.folders.find((f) => f.id === ref.folderId) : undefined;
  const drafts = ref.kind === "role" && ref.role === "drafts";
  const recipientMode = drafts || (ref.kind === "role" && ref.role === "sent") || folder?.role === "sent";
  const inboxZero = ref.kind === "role" && ref.role === "inbox" && !searching && !state.unreadOnly;
  const tk = searching ? "search_results" : titleKey(ref);
  const title = tk ? t(tk) : String(folder?.name ?? "");
  const acct = viewAccount(state);
  const accounts = state.accounts;
  const acctText = acct ? acct.email : accounts.length === 1 ? accounts[0].email : t("allAccounts");
  const subtitle = state.page.loaded
    ? acctText
      ? `${acctText} · ${t("countUnit", { n: state.messageCount })}`
      : t("countUnit", { n: state.messageCount })
    : acctText;
  const showHome = searchOpen && isIncomplete(state.search);

  useEffect(() => {
    // An open box takes the focus at once; a closed one takes it as it is drawn.
    const open = () => {
      setSearchOpen(true);
      (document.querySelector(".search-box input") as HTMLInputElement | null)?.focus();
    };
    const archiveByDate = () => {
      setMenu("more");
      setDateOpen(true);
    };
    window.addEventListener("mail:search", open);
    window.addEventListener("mail:archive-by-date", archiveByDate);
    return () => {
      window.removeEventListener("mail:search", open);
      window.removeEventListener("mail:archive-by-date", archiveByDate);
    };
  }, []);
  useLayoutEffect(() => {
    if (!menu) return;
    const disposePopup = openPopup(() => setMenu(null));
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Escape") return;
      setMenu(null);
    };
    setTimeout(() => window.addEventListener("click", close), 0);
    window.addEventListener("keydown", close);
    return () => {
      disposePopup();
      window.removeEventListener("click", close);
      window.removeEventListener("keydown", close);
    };
  }, [menu]);
  useEffect(() => {
    if (menu !== "more") setDateOpen(false);
  }, [menu]);

  const selected = state.page.items.filter((m) => state.selection.has(m.id));
  const ids = selected.map((m) => m.id);
  return (
    <section class="pane list">
      <div class="pane-top list-head" data-drag-region="">
        {state.layout.sbHidden && (
          <button class="icon-btn" data-tip={t("showSidebar")} aria-label={t("showSidebar")} onClick={() => shell.toggleSidebar()}>
            <I.SidebarIcon />
          </button>
        )}
        {searchOpen ? (
          <SearchBox shell={shell} state={state} onClose={() => setSearchOpen(false)} />
        ) : (
          <>
            <div class="list-title" data-drag-region="">
              <button class="title-btn" data-tip={t("listViewMenu")} onClick={() => setMenu(menu === "view" ? null : "view")}>
                <h1>{title}</h1>
                <I.ChevronDownIcon size={13} />
              </button>
              <div class="subtitle" data-tip={subtitle}>
                {subtitle}
              </div>
            </div>
            <span class="grow" data-drag-region="" />
            <button
              class={state.unreadOnly ? "icon-btn on" : "icon-btn"}
              data-tip={t("listViewUnread")}
              aria-label={t("listViewUnread")}
              aria-pressed={state.unreadOnly}
              onClick={() => shell.setUnreadOnly(!state.unreadOnly)}
            >
              <I.FilterIcon />
            </button>
            <button class="icon-btn search-btn" data-tip={t("search")} data-tip-key="/" aria-label={t("search")} onClick={() => setSearchOpen(true)}>
              <I.SearchIcon />
            </button>
            <button class="icon-btn" data-tip={t("compose")} data-tip-key="C" aria-label={t("compose")} onClick={() => views.composeNew()}>
              <I.ComposeIcon />
            </button>
            <button class="icon-btn" data-tip={t("listMoreMenu")} aria-label={t("listMoreMenu")} onClick={() => setMenu(menu === "more" ? null : "more")}>
              <I.MoreIcon />
            </button>
          </>
        )}
        {menu === "view" && (
          <div class="menu view-menu" role="menu">
            <button role="menuitemradio" aria-checked={!state.unreadOnly} onClick={() => shell.setUnreadOnly(false)}>
              {t("listViewAll")}
            </button>
            <button role="menuitemradio" aria-checked={state.unreadOnly} onClick={() => shell.setUnreadOnly(true)}>
              {t("listViewUnread")}
            </button>
            <div class="sep" />
            <button role="menuitemcheckbox" aria-checked={state.pinnedFirst} onClick={() => shell.togglePinnedFirst()}>
              {t("listViewPinnedFirst")}
            </button>
          </div>
        )}
        {menu === "more" && (
          <div class="menu more-menu" role="menu" onClick={(e) => e.stopPropagation()}>
            <button onClick={() => (setMenu(null), void shell.sync())}>{t("syncNow")}</button>
            <button onClick={() => (setMenu(null), void shell.markAllRead())}>{t("markAllRead")}</button>
            <div class="sep" />
            <button class="expander" aria-expanded={dateOpen} onClick={() => setDateOpen(!dateOpen)}>
              {t("dateArchiveMenu")}
            </button>
            {dateOpen && <DateChoices onChoose={(range, desc) => (setMenu(null), void shell.archiveByDateAsk(range, desc))} />}
          </div>
        )}
      </div>
      {ids.length > 0 && (
        <div class="batch-bar">
          <span class="batch-count">{t("selectedCount", { n: ids.length })}</span>
          <button class="icon-btn" data-tip={t("toolArchive")} aria-label={t("toolArchive")} onClick={() => void actionsOf(shell).archive(actionsOf(shell).targets())}>
            <I.ArchiveIcon />
          </button>
          <button class="icon-btn" data-tip={t("toolTrash")} aria-label={t("toolTrash")} onClick={() => void actionsOf(shell).remove(actionsOf(shell).targets())}>
            <I.TrashIcon />
          </button>
          <button class="icon-btn" data-tip={t("toolMarkRead")} aria-label={t("toolMarkRead")} onClick={() => void actionsOf(shell).setSeen(actionsOf(shell).targets(), true)}>
            <I.MailIcon />
          </button>
          <button class="icon-btn" data-tip={t("toolMarkUnread")} aria-label={t("toolMarkUnread")} onClick={() => void actionsOf(shell).setSeen(actionsOf(shell).targets(), false)}>
            <I.BellIcon />
          </button>
          <button class="icon-btn" data-tip={t("toolStar")} aria-label={t("toolStar")} onClick={() => void actionsOf(shell).star(actionsOf(shell).targets())}>
            <I.StarIcon />
          </button>
          <button
            class="icon-btn batch-snooze"
            data-tip={t("toolSnooze")}
            aria-label={t("toolSnooze")}
            onClick={(e) => {
              const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
              const targets = actionsOf(shell).targets();
              views.openSnooze({ ids: targets.map((m) => m.id), targets, rect: { left: r.left, bottom: r.bottom } });
            }}
          >
            <I.ClockIcon />
          </button>
          <span class="grow" />
          <button class="link-btn" onClick={() => shell.clearSelection()}>
            {t("clearSelection")}
          </button>
        </div>
      )}
      {showHome ? (
        <SearchHome shell={shell} state={state} />
      ) : !state.page.loaded && state.page.items.length === 0 ? (
        <div class="list-body skeleton">
          {Array.from({ length: 7 }, (_, i) => (
            <div class="sk-row" key={i}>
              <div class="sk-bar w40" />
              <div class="sk-bar w70" />
              <div class="sk-bar w90" />
            </div>
          ))}
        </div>
      ) : state.page.items.length === 0 ? (
        <div class="list-body">
          {inboxZero ? (
            <Empty icon={<I.CheckIcon size={28} />} title={t("inboxZero")} hint={t("inboxZeroHint")} />
          ) : (
            <Empty
              icon={searching ? <I.SearchIcon size={28} /> : <I.InboxIcon size={28} />}
              title={t(searching ? "noSearchResults" : emptyTexts(ref)[0])}
              hint={accounts.length === 0 ? t("noAccountBody") : t(searching ? "noSearchHint" : emptyTexts(ref)[1])}
            />
          )}
        </div>
      ) : (
        <VirtualList shell={shell} state={state} drafts={drafts} recipientMode={recipientMode} lang={lang} />
      )}
    </section>
  );
}

// Ranges of the archive-by-date choices, relative to now.
export function choiceRange(choice: "day" | "week" | "month", now = Date.now()): DateRange {
  if (choice === "day") return { before: now - 86_400_000 };
  if (choice === "week") return { before: now - 604_800_000 };
  const d = new Date(now);
  d.setMonth(d.getMonth() - 1);
  return { before: d.getTime() };
}

export function pickedRange(date: string): DateRange | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  return { before: new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() };
}

function DateChoices({ onChoose }: { onChoose: (range: DateRange, desc: string) => void }) {
  const { t } = useI18n();
  const [pick, setPick] = useState(false);
  const [date, setDate] = useState("");
  const choices = [
    ["day", "dateArchiveDay", "dateArchiveDescDay"],
    ["week", "dateArchiveWeek", "dateArchiveDescWeek"],
    ["month", "dateArchiveMonth", "dateArchiveDescMonth"],
  ] as const;
  const picked = pickedRange(date);
  return (
    <div class="date-choices">
      {choices.map(([id, label, desc]) => (
        <button key={id} onClick={() => onChoose(choiceRange(id), t(desc))}>
          {t(label)}
        </button>
      ))}
      <button aria-expanded={pick} onClick={() => setPick(!pick)}>
        {t("dateArchivePick")}
      </button>
      {pick && (
        <div class="date-pick">
          <input type="date" value={date} onInput={(e) => setDate((e.target as HTMLInputElement).value)} />
          <button class="primary" disabled={!picked} onClick={() => picked && onChoose(picked, t("dateArchiveDescBefore", { date }))}>
            {t("dateArchivePickOk")}
          </button>
        </div>
      )}
    </div>
  );
}

export function ArchiveConfirmDialog({ shell, state }: { shell: Shell; state: ShellState }) {
  const { t } = useI18n();
  const c = state.archiveConfirm;
  const ok = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    if (!c) return;
    ok.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") shell.cancelArchiveByDate();
      else if ((e.metaKey || e.ctrlKey) && e.key === "Enter") void shell.confirmArchiveByDate();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [c]);
  if (!c) return null;
  return (
    <div class="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && shell.cancelArchiveByDate()}>
      <div class="modal archive-confirm" role="dialog" aria-label={t("dateArchiveHead")}>
        <h3>{t("dateArchiveHead")}</h3>
        <p>{t("dateArchiveTitle", { desc: c.desc, n: c.count })}</p>
        {c.skippedPinned > 0 && <p class="dim">{t("dateArchiveSkipped", { n: c.skippedPinned })}</p>}
        <div class="dialog-buttons">
          <button class="secondary" onClick={() => shell.cancelArchiveByDate()}>
            {t("cancel")}
          </button>
          <button ref={ok} class="primary" onClick={() => void shell.confirmArchiveByDate()}>
            {t("dateArchiveConfirm")}
          </button>
        </div>
      </div>
    </div>
  );
}

const ROLE_LABEL: Record<string, string> = { inbox: "unified", sent: "sent", drafts: "drafts", archive: "archive", trash: "trash", junk: "junk", all: "allMail" };

// A folder's label: its role's, else its name.
export function folderLabel(f: Folder, t: (k: string) => string): string {
  return f.role && ROLE_LABEL[f.role] ? t(ROLE_LABEL[f.role]) : String(f.name ?? f.id);
}

export function moveTargets(folders: Folder[], m: MessageSummary): Folder[] {
  return folders.filter((f) => f.accountId === m.accountId && f.id !== m.folderId);
}

const SUBMENU_CLOSE_MS = 500;

function RowMenu(props: { shell: Shell; state: ShellState; m: MessageSummary; x: number; y: number; drafts: boolean; onClose: () => void }) {
  const { shell, state, m, drafts, onClose } = props;
  const { t } = useI18n();
  const [sub, setSub] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const box = useRef<HTMLDivElement>(null);
  // At the pointer, moved up or left as far as it takes to stay inside the window.
  const [at, setAt] = useState({ left: props.x, top: props.y });
  useLayoutEffect(() => {
    const r = box.current?.getBoundingClientRect();
    if (!r) return;
    setAt({ left: Math.max(8, Math.min(props.x, innerWidth - r.width - 8)), top: Math.max(8, Math.min(props.y, innerHeight - r.height - 8)) });
  }, []);
  useLayoutEffect(() => {
    const dispose = openPopup(onClose);
    const close = (e: Event) => (e instanceof KeyboardEvent ? e.key === "Escape" && onClose() : onClose());
    const t0 = setTimeout(() => {
      window.addEventListener("click", close);
      window.addEventListener("contextmenu", close);
    }, 0);
    window.addEventListener("keydown", close);
    return () => {
      clearTimeout(t0);
      clearTimeout(timer.current);
      dispose();
      window.removeEventListener("click", close);
      window.removeEventListener("contextmenu", close);
      window.removeEventListener("keydown", close);
    };
  }, []);
  const run = (fn: () => void) => () => {
    onClose();
    fn();
  };
  const seen = m.seen !== false;
  const targets = moveTargets(state.folders, m);
  const left = window.innerWidth - props.x < 420;
  const openSub = () => {
    clearTimeout(timer.current);
    setSub(true);
  };
  const leaveSub = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSub(false), SUBMENU_CLOSE_MS);
  };
  return (
    <div ref={box} class="menu row-menu" role="menu" style={{ left: `${at.left}px`, top: `${at.top}px` }} onContextMenu={(e) => e.preventDefault()}>
      {drafts ? (
        <button onClick={run(() => void actionsOf(shell).remove([m]))}>{t("qTrash")}</button>
      ) : (
        <>
          <button onClick={run(() => void actionsOf(shell).pin([m]))}>
            {t(m.pinned === true ? "qUnpin" : "qPin")}
          </button>
          <button onClick={run(() => void actionsOf(shell).archive([m]))}>{t("qArchive")}</button>
          <button onClick={run(() => void actionsOf(shell).remove([m]))}>{t("qTrash")}</button>
          <button onClick={run(() => void actionsOf(shell).setSeen([m], !seen))}>
            {t(seen ? "qMarkUnread" : "qMarkRead")}
          </button>
          <div class="sep" />
          <div class="submenu-host" onMouseEnter={openSub} onMouseLeave={leaveSub}>
            <button class="expander" onClick={(e) => (e.stopPropagation(), openSub())}>
              {t("ctxMoveTo")}
            </button>
            {sub && (
              <div class={left ? "menu submenu to-left" : "menu submenu"} role="menu" onMouseEnter={openSub} onMouseLeave={leaveSub}>
                {targets.length === 0 ? (
                  <div class="menu-note">{t("ctxNoFolder")}</div>
                ) : (
                  targets.map((f) => (
                    <button key={f.id} onClick={run(() => void actionsOf(shell).move([m], f.id))}>
                      {folderLabel(f, t)}
                    </button>
                  ))
                )}
              </div>
            )}
          </div>
          <button onClick={run(() => void actionsOf(shell).star([m]))}>
            {t(m.flagged === true ? "toolUnstar" : "toolStar")}
          </button>
          <div class="sep" />
          <button onClick={run(() => actionsOf(shell).block([m]))}>{t("blockSender")}</button>
        </>
      )}
    </div>
  );
}

function Empty(props: { icon: JSX.Element; title: string; hint: string }) {
  return (
    <div class="empty">
      <div class="empty-icon">{props.icon}</div>
      <div class="empty-title">{props.title}</div>
      <div class="empty-hint">{props.hint}</div>
    </div>
  );
}

function useToday(): number {
  const [day, setDay] = useState(() => new Date().toDateString());
  useEffect(() => {
    const timer = setInterval(() => {
      const now = new Date().toDateString();
      if (now !== day) setDay(now);
    }, 60_000);
    return () => clearInterval(timer);
  }, [day]);
  return useMemo(() => Date.now(), [day]);
}

function VirtualList(props: { shell: Shell; state: ShellState; drafts: boolean; recipientMode: boolean; lang: Language }) {
  const { shell, state, drafts, recipientMode, lang } = props;
  const { t } = useI18n();
  const scale = SCALE_FACTORS[state.settings.uiScale] ?? 1;
  const body = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  const today = useToday();
  const groups = useMemo(() => groupItems(state.page.items, state.pinnedFirst, today), [state.page.items, state.pinnedFirst, today]);
  const { entries, height } = useMemo(() => layoutEntries(groups, scale), [groups, scale]);
  const hasMore = state.page.items.length < state.page.total;

  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return;
    const measure = () => setScroll({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  // A list shorter than the window (plus the look-ahead) fills itself.
  useEffect(() => {
    const el = body.current;
    if (el && hasMore && height < el.clientHeight + LOAD_AHEAD * scale) void shell.loadMore();
  }, [height, hasMore]);
  // The open row is scrolled into view when it changes.
  useEffect(() => {
    const el = body.current;
    const e = entries.find((x) => x.kind === "row" && x.item.id === state.activeId);
    if (!el || !e) return;
    const h = ROW_H * scale;
    if (e.top < el.scrollTop) el.scrollTop = e.top;
    else if (e.top + h > el.scrollTop + el.clientHeight) el.scrollTop = e.top + h - el.clientHeight;
  }, [state.activeId]);

  const onScroll = () => {
    const el = body.current!;
    setScroll({ top: el.scrollTop, height: el.clientHeight });
    if (hasMore && el.scrollTop + el.clientHeight > height - LOAD_AHEAD * scale) void shell.loadMore();
  };
  const onKey = (e: KeyboardEvent) => {
    if ((e.metaKey || e.ctrlKey) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      shell.selectAll();
    }
  };
  const [ctx, setCtx] = useState<{ m: MessageSummary; x: number; y: number } | null>(null);
  const [from, to] = visibleRange(entries, scroll.top, scroll.height);
  return (
    <div class="list-body" ref={body} onScroll={onScroll} tabIndex={0} onKeyDown={onKey}>
      <div class="vlist" style={{ height: `${height}px` }}>
        {entries.slice(from, to).map((e) =>
          e.kind === "header" ? (
            <div key={`h-${e.group}`} class="group-head" style={{ top: `${e.top}px`, height: `${HEADER_H * scale}px` }}>
              <span class="group-label">{t(GROUP_LABELS[e.group])}</span>
              <span class="group-count">{e.count}</span>
              <span class="grow" />
              {!drafts && e.group !== "pinned" && (
                <button
                  class="group-archive"
                  data-tip={`${t("dateArchiveAllHint")} · ${e.count}`}
                  onClick={() => void shell.archiveByDateAsk(groupRange(e.group, Date.now()) ?? {}, t("dateArchiveDescGroup", { label: t(GROUP_LABELS[e.group]) }))}
                >
                  {t("groupArchiveBtn")}
                </button>
              )}
            </div>
          ) : (
            <Row
              key={e.item.id}
              shell={shell}
              state={state}
              m={e.item}
              top={e.top}
              h={ROW_H * scale}
              drafts={drafts}
              recipientMode={recipientMode}
              lang={lang}
              onMenu={(x, y) => setCtx({ m: e.item, x, y })}
            />
          ),
        )}
      </div>
      {ctx && <RowMenu shell={shell} state={state} m={ctx.m} x={ctx.x} y={ctx.y} drafts={drafts} onClose={() => setCtx(null)} />}
      {hasMore && <div class="list-foot" style={{ top: `${height}px` }}>{state.loadingMore ? t("loadingMore") : ""}</div>}
    </div>
  );
}

function Row(props: {
  shell: Shell;
  state: ShellState;
  m: MessageSummary;
  top: number;
  h: number;
  drafts: boolean;
  recipientMode: boolean;
  lang: Language;
  onMenu: (x: number, y: number) => void;
}) {
  const { shell, state, m, drafts, recipientMode, lang } = props;
  const { t } = useI18n();
  const from = m.from as Address | undefined;
  const to = (m.to as Address[] | undefined) ?? [];
  const seen = m.seen !== false;
  const name = drafts
    ? to[0]
      ? displayName(to[0])
      : null
    : recipientMode && to[0]
      ? displayName(to[0])
      : displayName(from);
  const subject = typeof m.subject === "string" && m.subject.trim() ? m.subject : null;
  const threadCount = Number(m.threadCount ?? 1);
  const cls = ["msg-row"];
  if (m.id === state.activeId) cls.push("active");
  if (state.selection.has(m.id)) cls.push("selected");
  if (!seen) cls.push("unread");
  if (state.leaving.has(m.id)) cls.push("leaving");
  const quick = (e: MouseEvent, run: () => void) => {
    e.stopPropagation();
    if (e.button === 0) run();
  };
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.ctrlKey) return;
    if ((e.target as Element).closest("button, .quick, .check")) return;
    if (e.metaKey || e.shiftKey || state.selection.size > 0) shell.rowClick(m.id, { shift: e.shiftKey, toggle: e.metaKey || !e.shiftKey });
    else shell.openMessage(m);
  };
  return (
    <div
      class={cls.join(" ")}
      style={{ top: `${props.top}px`, height: `${props.h}px` }}
      data-id={m.id}
      role="option"
      aria-selected={state.selection.has(m.id)}
      onMouseDown={onDown}
      onDblClick={() => shell.openMessage(m)}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        props.onMenu(e.clientX, e.clientY);
      }}
      onKeyDown={(e) => {
        if (e.key !== "Enter" && e.key !== " ") return;
        if (state.selection.size > 0) shell.rowClick(m.id, { shift: false, toggle: true });
        else shell.openMessage(m);
      }}
    >
      <div class="quick">
        {!drafts && (
          <button class="icon-btn" data-tip={t("qArchive")} data-tip-key="E" onMouseDown={(e) => quick(e, () => void actionsOf(shell).archive([m]))}>
            <I.ArchiveIcon size={14} />
          </button>
        )}
        {!drafts && (
          <button
            class="icon-btn"
            data-tip={t(seen ? "qMarkUnread" : "qMarkRead")}
            data-tip-key="U"
            onMouseDown={(e) => quick(e, () => void actionsOf(shell).setSeen([m], !seen))}
          >
            <I.MailIcon size={14} />
          </button>
        )}
        <button class="icon-btn" data-tip={t("qTrash")} data-tip-key="#" onMouseDown={(e) => quick(e, () => void actionsOf(shell).remove([m]))}>
          <I.TrashIcon size={14} />
        </button>
      </div>
      <input
        type="checkbox"
        class="check"
        checked={state.selection.has(m.id)}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          shell.rowClick(m.id, { shift: e.shiftKey, toggle: !e.shiftKey });
        }}
      />
      <span class="dot">{!seen && !drafts && <span class="unread-dot" />}</span>
      {drafts && !to[0] ? (
        <span class="avatar draft-avatar">
          <I.DraftIcon size={16} />
        </span>
      ) : (
        <Avatar addr={drafts ? to[0] : from} icons={state.settings.showSenderIcons} />
      )}
      <div class="row-main">
        <div class="row-line1">
          <span class={name === null ? "row-name dim" : "row-name"}>{name ?? t("draftNoRecipient")}</span>
          <span class="row-time">{listTime(Number(m.date ?? 0), lang)}</span>
        </div>
        <div class="row-line2">
          <span class={!subject && drafts ? "row-subject dim" : "row-subject"}>{subject ?? t("noSubject")}</span>
          {!drafts && threadCount > 1 && <span class="thread-count">{threadCount}</span>}
        </div>
        <div class="row-line3">
          <span class="row-snippet">{plainSnippet(m.snippet as string)}</span>
          <span class="marks">
            {m.pinned === true && (
              <button class="icon-btn mark pin" data-tip={t("qUnpin")} onMouseDown={(e) => quick(e, () => void actionsOf(shell).pin([m]))}>
                <I.PinIcon size={12} />
              </button>
            )}
            {m.hasAttachments === true && <span class="mark clip"><I.PaperclipIcon size={12} /></span>}
            {m.flagged === true && <span class="mark star"><I.StarIcon size={12} /></span>}
            {m.answered === true && <span class="mark replied"><I.ReplyIcon size={12} /></span>}
          </span>
        </div>
      </div>
    </div>
  );
}

export type { Folder };
