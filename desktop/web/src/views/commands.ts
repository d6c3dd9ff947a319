// Everything the keyboard and the native menu bar reach: the page's key handler over
// the key map, the "g" prefix, the `menu://<id>` actions and the command palette's
// entries. The actions themselves are the shell's, the message actions and the
// reader's commands (sent as the page event "mail:reader-cmd").
import { listen, type Unlisten } from "../bridge/bridge";
import type { Translate } from "../i18n/i18n";
import { actionOf, type KeyAction } from "../shell/keymap";
import { editable, keyOrder, type KeyOrder } from "../shell/typing";
import type { Shell } from "../shell/shell";
import { UNIFIED_INBOX, type MailboxRef } from "../shell/types";
import { folderLabel } from "./labels";
import { isReaderCommand, type ReaderCommandId } from "./reader_ids";
import type { Views } from "./views_store";
import { MENU, PAGE_MENU_IDS, menuEvent, type PageMenuId } from "../generated/names";

export const PREFIX_MS = 900;
export const READER_CMD = "mail:reader-cmd";

// The menu bar's items that the page carries out (the native menu table's).
export const MENU_IDS = PAGE_MENU_IDS;

// The menu items that other parts of the page already listen to.
const HANDLED_ELSEWHERE = new Set<PageMenuId>([
  MENU.settings, MENU.accounts, MENU.addAccount, MENU.compose, MENU.toggleTheme, MENU.zoomIn, MENU.zoomOut, MENU.zoomReset, MENU.toggleSidebar,
]);

// Palette ids that the reader runs (it has the open thread at hand).
const READER_IDS = new Set<ReaderCommandId>(["resend", "quick-reply", "spam", "block-address", "block-domain", "print", "export-pdf", "copy-markdown", "copy-text", "copy-link", "export-eml", "export-html"]);

export interface PaletteEntry {
  id: string;
  label: string;
  keys: string;
  extra?: string;
  icon?: string;
}

const FIXED: [id: string, label: string, keys: string, needsMessage: boolean, icon?: string][] = [
  ["reply", "toolReply", "R", true, "reply"],
  ["reply-all", "toolReplyAll", "A", true, "reply"],
  ["forward", "toolForward", "F", true, "send"],
  ["resend", "rmResend", "", true, "send"],
  ["quick-reply", "toolQuickReply", "", true, "reply"],
  ["archive", "toolArchive", "E", true, "archive"],
  ["delete", "toolTrash", "⌫", true, "trash"],
  ["mark-unread", "toolMarkUnread", "U", true, "mail"],
  ["pin", "toolPin", "P", true, "pin"],
  ["star", "toolStar", "S", true, "star"],
  ["snooze", "toolSnooze", "H", true, "clock"],
  ["spam", "rmSpam", "", true, "junk"],
  ["block-address", "cmdBlockAddress", "", true, "lock"],
  ["block-domain", "cmdBlockDomain", "", true, "lock"],
  ["print", "rmPrintDo", "⌘P", true, "draft"],
  ["export-pdf", "rmPrintPdf", "", true, "draft"],
  ["copy-markdown", "cmdCopyMarkdown", "", true, "draft"],
  ["copy-text", "cmdCopyText", "", true, "draft"],
  ["copy-link", "rmCopyLink", "", true, "link"],
  ["export-eml", "rmExportEml", "", true, "attach"],
  ["export-html", "rmExportHtml", "", true, "attach"],
  ["compose", "cmdCompose", "⌘N", false, "compose"],
  ["sync", "syncNow", "⌘R", false, "sync"],
  ["add-account", "addAccount", "", false, "user"],
  ["find", "search", "/", false, "search"],
  ["toggle-theme", "toggleTheme", "⇧⌘L", false, "moon"],
  ["zoom-in", "cmdZoomIn", "⌘+", false, "expand"],
  ["zoom-out", "cmdZoomOut", "⌘-", false, "expand"],
  ["zoom-reset", "cmdZoomReset", "⌘0", false, "expand"],
  ["toggle-sidebar", "cmdToggleSidebar", "⌥⌘S", false, "sidebar"],
  ["settings", "settings", "⌘,", false, "settings"],
  ["shortcuts", "shortcutsTitle", "?", false, "mail"],
];

// The fixed entries (those that need a message only while one is open), then one
// "move:" entry per other folder of the open message's account.
export function paletteEntries(shell: Shell, t: Translate): PaletteEntry[] {
  const open = shell.state.activeSummary;
  const entries: PaletteEntry[] = FIXED.filter(([, , , needs]) => !needs || open).map(([id, label, keys, , icon]) => ({ id, label: t(label), keys, icon }));
  if (open) {
    for (const f of shell.state.folders) {
      if (f.accountId !== open.accountId || f.id === open.folderId) continue;
      const name = folderLabel(f, t);
      entries.push({ id: `move:${f.id}`, label: t("cmdMoveTo", { name }), keys: "", extra: name, icon: "folder" });
    }
  }
  return entries;
}

export function matchEntries(entries: PaletteEntry[], query: string): PaletteEntry[] {
  const pieces = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (pieces.length === 0) return entries;
  return entries.filter((e) => {
    const hay = [e.label, e.keys, e.extra ?? "", e.id].join(" ").toLowerCase();
    return pieces.every((p) => hay.includes(p));
  });
}

const SUPPRESS = new Set<string>(["next", "prev", "delete", "reply", "replyAll", "forward", "compose", "search"]);

export class Commands {
  private prefixUntil = 0;
  private unlisten: Unlisten[] = [];

  constructor(
    readonly shell: Shell,
    readonly views: Views,
    readonly systemDark: () => boolean,
    readonly prefixMs = PREFIX_MS,
    readonly keys: KeyOrder = keyOrder,
  ) {}

  start(): () => void {
    this.unlisten.push(this.keys.install(window));
    const onKey = (e: KeyboardEvent) => this.onKey(e);
    window.addEventListener("keydown", onKey);
    this.unlisten.push(() => window.removeEventListener("keydown", onKey));
    const onPalette = () => this.openPalette();
    window.addEventListener("mail:palette", onPalette);
    this.unlisten.push(() => window.removeEventListener("mail:palette", onPalette));
    for (const id of MENU_IDS) {
      if (!HANDLED_ELSEWHERE.has(id)) this.unlisten.push(listen(menuEvent(id), () => this.runMenu(id)));
    }
    return () => {
      for (const u of this.unlisten.splice(0)) u();
    };
  }

  private get actions() {
    return this.views.actions;
  }

  openPalette(): void {
    this.views.openPalette();
  }

  // A command on the open message; without one it does nothing.
  readerCmd(id: ReaderCommandId): void {
    if (!this.shell.state.activeSummary) return;
    window.dispatchEvent(new CustomEvent(READER_CMD, { detail: id }));
  }

  // The picker at the open message's row when it is on screen, else high in the middle.
  openSnooze(): void {
    const targets = this.actions.targets();
    if (targets.length === 0) return;
    const id = this.shell.state.activeId;
    const row = id ? document.querySelector(`.msg-row[data-id="${CSS.escape(id)}"]`) : null;
    const r = row?.getBoundingClientRect();
    const onScreen = r && r.bottom > 0 && r.top < innerHeight && r.width > 0;
    const rect = onScreen ? { left: r.left + 24, bottom: r.bottom } : { left: innerWidth / 2 - 132, bottom: 120 };
    this.views.openSnooze({ ids: targets.map((m) => m.id), targets, rect });
  }

  private openAt(offset: 1 | -1): void {
    const items = this.shell.state.page.items;
    if (items.length === 0) return;
    const i = items.findIndex((m) => m.id === this.shell.state.activeId);
    if (i < 0) {
      this.shell.openMessage(items[0]);
      return;
    }
    const j = Math.min(items.length - 1, Math.max(0, i + offset));
    if (j !== i) this.shell.openMessage(items[j]);
  }

  private goto(mailbox: MailboxRef): void {
    this.shell.selectMailbox(mailbox);
  }

  onKey(e: KeyboardEvent): void {
    if (e.defaultPrevented) return;
    const cmd = e.metaKey || e.ctrlKey;
    if (cmd && !e.altKey && !e.shiftKey && (e.key === "k" || e.key === "K")) {
      e.preventDefault();
      if (this.views.state.paletteOpen) this.views.closePalette();
      else this.openPalette();
      return;
    }
    if (this.views.modalOpen() || this.views.state.paletteOpen) return;
    if (cmd && e.key === ",") {
      e.preventDefault();
      this.views.openSettings();
      return;
    }
    if (cmd && e.shiftKey && (e.key === "l" || e.key === "L")) {
      e.preventDefault();
      void this.shell.toggleTheme(this.systemDark());
      return;
    }
    if (cmd && !e.altKey && ["=", "+", "-", "0"].includes(e.key)) {
      e.preventDefault();
      void this.shell.zoom(e.key === "-" ? "out" : e.key === "0" ? "reset" : "in");
      return;
    }
    if (cmd || e.altKey) return;
    const focus = document.activeElement;
    if (editable(focus)) {
      if (e.key === "Escape") (focus as HTMLElement).blur();
      return;
    }
    // Typed into a text field (the click that took the focus away overtook it,
    // or it came right after): text, not a shortcut.
    if (e.key !== "Escape" && this.keys.typedInField()) return;
    if (this.prefixUntil > 0) {
      const armed = Date.now() <= this.prefixUntil;
      this.prefixUntil = 0;
      if (armed) {
        if (e.key === "i") {
          e.preventDefault();
          this.shell.selectMailbox(UNIFIED_INBOX, true);
        }
        return;
      }
    }
    let action: KeyAction | "g" | "Escape" | undefined;
    if (e.key === "ArrowDown" && !e.shiftKey) action = "next";
    else if (e.key === "ArrowUp" && !e.shiftKey) action = "prev";
    else if (e.key === "ArrowDown" || e.key === "ArrowUp") return;
    else action = actionOf(e.key) ?? (e.key === "g" || e.key === "Escape" ? e.key : undefined);
    if (!action) return;
    if (SUPPRESS.has(action)) e.preventDefault();
    this.runKey(action);
  }

  runKey(action: KeyAction | "g" | "Escape"): void {
    const a = this.actions;
    const open = this.shell.state.activeSummary;
    switch (action) {
      case "next":
        return this.openAt(1);
      case "prev":
        return this.openAt(-1);
      case "open":
        if (!open && this.shell.state.page.items[0]) this.shell.openMessage(this.shell.state.page.items[0]);
        return;
      case "archive":
        return void a.archive(a.targets());
      case "block":
        return a.block(a.targets());
      case "delete":
        return void a.remove(a.targets());
      case "star":
        return void a.star(a.targets());
      case "pin":
        return void a.pin(a.targets());
      case "unread":
        if (open) void a.setSeen([open], open.seen === false);
        return;
      case "snooze":
        if (open) this.openSnooze();
        return;
      case "reply":
        return this.readerCmd("reply");
      case "replyAll":
        return this.readerCmd("reply-all");
      case "forward":
        return this.readerCmd("forward");
      case "compose":
        return this.views.composeNew();
      case "search":
        window.dispatchEvent(new Event("mail:search"));
        return;
      case "help":
        return this.views.openHelp();
      case "g":
        this.prefixUntil = Date.now() + this.prefixMs;
        return;
      case "Escape":
        if (this.shell.state.selection.size > 0) this.shell.clearSelection();
        return;
    }
  }

  // A palette entry: the reader's own commands go to the reader, the rest are menu actions.
  runPalette(id: string): void {
    this.views.closePalette();
    if (isReaderCommand(id) && (READER_IDS.has(id) || id.startsWith("move:"))) this.readerCmd(id);
    else this.runMenu(id);
  }

  runMenu(id: string): void {
    const a = this.actions;
    const s = this.shell;
    switch (id) {
      case "settings":
      case "accounts":
        return this.views.openSettings();
      case "add-account":
        return this.views.openWizard();
      case "command-palette":
      case "move-to":
        window.dispatchEvent(new Event("mail:palette"));
        return;
      case "compose":
        return this.views.composeNew();
      case "sync":
        return void s.sync();
      case "print":
      case "export-eml":
      case "export-pdf":
      case "export-html":
        return this.readerCmd(id);
      case "find":
        window.dispatchEvent(new Event("mail:search"));
        return;
      case "view-unread":
        return s.setUnreadOnly(!s.state.unreadOnly);
      case "view-threaded":
        return void s.patchSettings({ threaded: !s.state.settings.threaded });
      case "toggle-theme":
        return void s.toggleTheme(this.systemDark());
      case "zoom-in":
        return void s.zoom("in");
      case "zoom-out":
        return void s.zoom("out");
      case "zoom-reset":
        return void s.zoom("reset");
      case "toggle-sidebar":
        return s.toggleSidebar();
      case "go-inbox":
        return this.goto(UNIFIED_INBOX);
      case "go-pinned":
        return this.goto({ kind: "pinned" });
      case "go-drafts":
        return this.goto({ kind: "role", role: "drafts" });
      case "go-sent":
        return this.goto({ kind: "role", role: "sent" });
      case "go-archive":
        return this.goto({ kind: "role", role: "archive" });
      case "go-snoozed":
        return this.goto({ kind: "snoozed" });
      case "go-spam":
        return this.goto({ kind: "role", role: "junk" });
      case "go-trash":
        return this.goto({ kind: "role", role: "trash" });
      case "archive-by-date":
        window.dispatchEvent(new Event("mail:archive-by-date"));
        return;
      case "reply":
      case "reply-all":
      case "forward":
        return this.readerCmd(id);
      case "archive":
        return void a.archive(a.targets());
      case "delete":
        return void a.remove(a.targets());
      case "mark-unread":
        return void a.setSeen(a.targets(), false);
      case "pin":
        return void a.pin(a.targets());
      case "star":
        return void a.star(a.targets());
      case "snooze":
        return this.openSnooze();
      case "block-sender":
        return a.block(a.targets());
      case "block-domain":
        return this.readerCmd("block-domain");
      case "mark-spam":
        return this.readerCmd("spam");
      case "shortcuts":
        return this.views.openHelp();
    }
  }
}
