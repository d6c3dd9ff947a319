// State of the windows and dialogs above the workspace that this folder draws: the
// compose window with the send path around it (undo bars, outbox events), the
// settings dialog, the add-account wizard, the snooze picker, the contacts view and
// the held update notice with its check schedule.
import { errorText, listen, type Unlisten } from "../bridge/bridge";
import { isLocalDraftId } from "../build_settings";
import type { Shell } from "../shell/shell";
import type { Detail, MessageSummary, OutboxItem } from "../shell/types";
import type { UpdateInfo } from "../generated/records";
import { MessageActions } from "./actions";
import type { BlockRequest } from "./block_dialog";
import { buildSeed, draftBodyHtml, newMessageRequest, requestFromSeed, seedTarget, type ComposeRequest, type Draft, type SeedKind, type SourceMessage } from "./compose_model";
import type { RuleRequest } from "./rule_model";
import { shortDateTime, type Address } from "./format";
import { draftIdOf, type QuickSeed } from "./reply";
import { EVENTS, MENU, menuEvent } from "../generated/names";
import * as native from "../generated/commands";

export const SCHEDULED_AHEAD_MS = 60_000;

// Every time limit of the send path and the update check, real values by default.
export interface ViewTimings {
  sendingBarMs: number;
  scheduledBarMs: number;
  sentToastMs: number;
  firstUpdateCheckMs: number;
  updateIntervalMs: number;
  successToastMs: number;
}

export const DEFAULT_TIMINGS: ViewTimings = {
  sendingBarMs: 120_000,
  scheduledBarMs: 6_000,
  sentToastMs: 2_600,
  firstUpdateCheckMs: 15_000,
  updateIntervalMs: 43_200_000,
  successToastMs: 2_200,
};

export interface UndoSendEntry {
  item: OutboxItem;
  scheduled: boolean;
  totalMs: number;
}

export interface SnoozeRequest {
  ids: string[];
  targets?: MessageSummary[];
  rect: { left: number; bottom: number };
}

export interface ViewsState {
  compose?: ComposeRequest;
  composeSeq: number;
  undo: UndoSendEntry[];
  settingsOpen: boolean;
  wizardOpen: boolean;
  snooze?: SnoozeRequest;
  contactsShown: boolean;
  update?: UpdateInfo;
  block?: BlockRequest;
  rule?: RuleRequest;
  paletteOpen: boolean;
  helpOpen: boolean;
  // A draft of a Drafts folder edited in the reader.
  draftPane?: DraftPane;
}

export interface DraftPane {
  key: number;
  request: ComposeRequest;
  threadId: string;
  messageId: string;
}

export const SKIP_KEY = "orvanta.update.skip";

function readSkip(): string | null {
  try {
    return localStorage.getItem(SKIP_KEY);
  } catch {
    return null;
  }
}

export class Views {
  state: ViewsState = { composeSeq: 0, undo: [], settingsOpen: false, wizardOpen: false, contactsShown: false, paletteOpen: false, helpOpen: false };
  readonly actions: MessageActions;
  // Set by the draft pane while it is shown: saves it when changed, then resolves.
  draftPaneSaver?: () => Promise<void>;
  // Set by the reader: the open quick reply's seed, and closing it (saving or not).
  quickReply?: { seed(): QuickSeed | undefined; close(save: boolean): Promise<void> };
  // True once the pane was dropped without saving (sent, or its message removed).
  draftPaneDropped = false;
  readonly sentOrCancelled = new Set<string>();
  // The last state an outbox event reported per item: the worker may claim, send or
  // fail an item before `send` has answered, and the answer must not undo that.
  private readonly outboxSeen = new Map<string, UndoSendEntry["item"]>();
  private subscribers = new Set<() => void>();
  private unlisten: Unlisten[] = [];
  private updateTimers: ReturnType<typeof setTimeout>[] = [];
  private updateScheduled = false;

  constructor(
    readonly shell: Shell,
    readonly timings: ViewTimings = DEFAULT_TIMINGS,
  ) {
    this.actions = new MessageActions(shell, this);
    shell.draftOpener = (m) => void this.openDraft(m);
    shell.expandIds = (targets) => this.actions.expand(targets);
  }

  subscribe(fn: () => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  private set(patch: Partial<ViewsState>): void {
    this.state = { ...this.state, ...patch };
    for (const fn of this.subscribers) fn();
  }

  get t() {
    return this.shell.t;
  }

  start(): () => void {
    this.unlisten.push(listen(EVENTS.outbox, (p) => this.onOutbox(p as UndoSendEntry["item"])));
    this.unlisten.push(listen(EVENTS.updateCheck, () => void this.checkUpdate(true)));
    this.unlisten.push(listen(EVENTS.openMessage, (p) => void this.actions.openFromNotification(p as { accountId?: string; messageId?: string })));
    for (const id of [MENU.compose, MENU.settings, MENU.accounts, MENU.addAccount]) {
      this.unlisten.push(listen(menuEvent(id), () => this.onMenu(id)));
    }
    const onRule = (e: Event) => {
      const m = (e as CustomEvent).detail as { accountId?: string; from?: Address; subject?: string } | null;
      if (m?.accountId) this.openRule({ message: { accountId: m.accountId, from: m.from, subject: m.subject } });
    };
    window.addEventListener("mail:create-rule", onRule);
    this.unlisten.push(() => window.removeEventListener("mail:create-rule", onRule));
    // The sidebar's account-settings item: the dialog opens on its Accounts tab.
    const onSettings = () => this.openSettings();
    window.addEventListener("mail:open-settings", onSettings);
    this.unlisten.push(() => window.removeEventListener("mail:open-settings", onSettings));
    this.syncUpdateSchedule();
    const off = this.shell.subscribe(() => this.syncUpdateSchedule());
    return () => {
      off();
      for (const u of this.unlisten.splice(0)) u();
      this.stopUpdateSchedule();
    };
  }

  private onMenu(id: string): void {
    if (id === "compose") this.composeNew();
    else if (id === "add-account") this.openWizard();
    else this.openSettings();
  }

  // ---- compose window

  // The account of a new message: the mailbox's, else the open message's, else the first.
  defaultAccount(): string | undefined {
    const { mailbox, folders, accounts, activeSummary } = this.shell.state;
    if (mailbox.kind === "folder") {
      const f = folders.find((x) => x.id === mailbox.folderId);
      if (f) return f.accountId;
    } else if ("accountId" in mailbox && mailbox.accountId) {
      return mailbox.accountId;
    }
    const open = activeSummary?.accountId;
    if (typeof open === "string") return open;
    return accounts[0]?.id;
  }

  composeNew(to: Address[] = []): void {
    if (this.shell.state.accounts.length === 0) {
      this.openWizard();
      return;
    }
    this.openCompose(newMessageRequest(this.defaultAccount() ?? "", to));
  }

  openCompose(request: ComposeRequest): void {
    this.set({ compose: request, composeSeq: this.state.composeSeq + 1 });
  }

  // The window closed; the list reloads so that a saved draft shows.
  closeCompose(): void {
    this.set({ compose: undefined });
    void this.shell.reloadList();
  }

  draftSaved(): void {
    void this.shell.refreshCounts();
  }

  private pushUndo(entry: UndoSendEntry): void {
    this.set({ undo: [...this.state.undo.filter((e) => e.item.id !== entry.item.id), entry] });
  }

  private updateUndo(item: UndoSendEntry["item"]): void {
    if (!this.state.undo.some((e) => e.item.id === item.id)) return;
    this.set({ undo: this.state.undo.map((e) => (e.item.id === item.id ? { ...e, item } : e)) });
  }

  dropUndo(id: string): void {
    if (this.state.undo.some((e) => e.item.id === id)) this.set({ undo: this.state.undo.filter((e) => e.item.id !== id) });
  }

  private putOutbox(item: OutboxItem): void {
    const rest = this.shell.state.outbox.filter((o) => o.id !== item.id);
    this.shell.setOutbox(item.status === "sent" ? rest : [...rest, item]);
  }

  // The shell's send: queue it, close the window, show the right bar.
  async send(draft: Draft, sendAt?: number): Promise<boolean> {
    let item: UndoSendEntry["item"];
    try {
      item = await native.send({ draft, sendAt });
      item = this.outboxSeen.get(item.id) ?? item;
    } catch (e) {
      this.shell.toasts.push(this.t("sendFailed", { e: errorText(e) }), "error");
      return false;
    }
    const scheduled = sendAt !== undefined && sendAt > Date.now() + SCHEDULED_AHEAD_MS;
    const undoSeconds = this.shell.state.settings.undoSendSeconds;
    this.set({ compose: undefined });
    if (scheduled || undoSeconds > 0) {
      this.pushUndo({ item, scheduled, totalMs: undoSeconds * 1000 });
    } else if (!this.sentOrCancelled.has(item.id) && !this.state.undo.some((e) => e.item.id === item.id)) {
      this.pushUndo({ item: { ...item, status: item.status === "pending" ? "sending" : item.status }, scheduled: false, totalMs: 0 });
      setTimeout(() => {
        if (this.state.undo.find((e) => e.item.id === item.id)?.item.status === "sending") this.dropUndo(item.id);
      }, this.timings.sendingBarMs);
    }
    if (scheduled) {
      setTimeout(() => {
        if (this.state.undo.find((e) => e.item.id === item.id)?.item.status !== "failed") this.dropUndo(item.id);
      }, this.timings.scheduledBarMs);
      this.shell.toasts.push(this.t("scheduledFor", { t: shortDateTime(sendAt!, this.shell.state.settings.language) }), "success");
    }
    if (!this.sentOrCancelled.has(item.id)) this.putOutbox(item);
    void this.shell.reloadList();
    return true;
  }

  private onOutbox(item: UndoSendEntry["item"] | null): void {
    if (!item || typeof item.id !== "string") return;
    this.outboxSeen.set(item.id, item);
    if (item.status === "sent" || item.status === "cancelled") this.sentOrCancelled.add(item.id);
    if (item.status === "cancelled") {
      this.shell.setOutbox(this.shell.state.outbox.filter((o) => o.id !== item.id));
      this.dropUndo(item.id);
      return;
    }
    this.putOutbox(item);
    if (item.status === "sent") {
      this.dropUndo(item.id);
      this.shell.toasts.push(this.t("sendSucceeded"), "success", undefined, this.timings.sentToastMs);
      void this.shell.refreshCounts();
    } else if (item.status === "failed") {
      this.updateUndo(item);
      this.shell.toasts.push(
        this.t("sendFailed", { e: item.error ?? "" }),
        "error",
        { label: this.t("retrySend"), run: () => void this.retry(item.id, true) },
        0,
      );
    } else {
      this.updateUndo(item);
    }
  }

  async retry(outboxId: string, report: boolean): Promise<void> {
    try {
      await native.retrySend({ outboxId });
    } catch (e) {
      if (report) this.shell.toasts.push(errorText(e), "error");
    }
  }

  // Undo of a queued send and cancel of a scheduled one: the draft comes back.
  async cancelSend(outboxId: string, dropBarOnFailure = true): Promise<void> {
    try {
      const draft = await native.cancelSend({ outboxId });
      this.dropUndo(outboxId);
      this.shell.setOutbox(this.shell.state.outbox.filter((o) => o.id !== outboxId));
      this.openCompose({ mode: "draft", draft, bodyHtml: draftBodyHtml(draft) });
      void this.shell.refreshCounts();
    } catch (e) {
      this.shell.toasts.push(`${this.t("undoFailed")}：${errorText(e)}`, "error");
      if (dropBarOnFailure) this.dropUndo(outboxId);
    }
  }

  // Reply, reply all or forward of the open thread in the compose window.
  replyInWindow(kind: SeedKind, thread: SourceMessage[]): void {
    const target = seedTarget(kind, thread, this.shell.state.accounts);
    if (!target) return;
    this.openCompose(requestFromSeed(buildSeed(kind, target, this.shell.state.accounts, this.shell.state.settings.language)));
  }

  // ---- dialogs

  openBlock(request: BlockRequest): void {
    this.set({ block: request });
  }

  closeBlock(): void {
    this.set({ block: undefined });
  }

  blocked(ids: string[] = []): void {
    this.set({ block: undefined });
    this.actions.blockedIds(ids);
  }

  openRule(request: RuleRequest): void {
    this.set({ rule: request });
  }

  closeRule(): void {
    this.set({ rule: undefined });
  }

  openSettings(): void {
    this.set({ settingsOpen: true, wizardOpen: false });
  }

  closeSettings(): void {
    this.set({ settingsOpen: false });
  }

  openWizard(): void {
    this.set({ wizardOpen: true, settingsOpen: false });
  }

  closeWizard(): void {
    this.set({ wizardOpen: false });
  }

  wizardDone(): void {
    void this.shell.loadAccounts();
    void this.shell.refreshCounts();
  }

  openSnooze(request: SnoozeRequest): void {
    this.set({ snooze: request });
  }

  closeSnooze(): void {
    this.set({ snooze: undefined });
  }

  async pickSnooze(until: number): Promise<void> {
    const request = this.state.snooze;
    this.set({ snooze: undefined });
    if (!request) return;
    const byId = new Map(this.shell.state.page.items.map((m) => [m.id, m]));
    // A message no longer on the page is known by its id alone, as it was picked.
    const targets = request.targets ?? request.ids.map((id) => byId.get(id) ?? ({ id } as MessageSummary));
    await this.actions.snooze(targets, until);
  }

  // ---- palette, shortcuts help

  openPalette(): void {
    this.set({ paletteOpen: true });
  }

  closePalette(): void {
    if (this.state.paletteOpen) this.set({ paletteOpen: false });
  }

  openHelp(): void {
    this.set({ helpOpen: true });
  }

  closeHelp(): void {
    this.set({ helpOpen: false });
  }

  // The single-key shortcuts rest while one of these is open.
  modalOpen(): boolean {
    const v = this.state;
    return !!(v.compose || v.settingsOpen || v.wizardOpen || v.snooze || v.block || v.rule || v.helpOpen || this.shell.state.archiveConfirm);
  }

  // ---- draft pane

  openDraftPane(pane: Omit<DraftPane, "key">): void {
    this.draftPaneDropped = false;
    this.set({ draftPane: { ...pane, key: Date.now() } });
  }

  // A message of a Drafts folder: its stored draft (or the message itself) in the pane.
  async openDraft(m: MessageSummary): Promise<void> {
    let d: Detail;
    try {
      d = await native.getMessage({ messageId: m.id });
    } catch (e) {
      this.shell.toasts.push(this.t("loadFailed", { e: errorText(e) }), "error");
      return;
    }
    const draftId = draftIdOf({ id: m.id, messageIdHeader: d.messageIdHeader });
    let stored: Draft | null = null;
    if (draftId !== m.id) stored = await native.getDraft({ draftId }).catch(() => null);
    if (this.state.draftPane?.request.draft.id === draftId) return;
    if (!stored && !isLocalDraftId(m.id) && (d.attachments ?? []).some((a) => !a.inline)) {
      this.shell.toasts.push(this.t("draftAttachmentsLost"), "info", undefined, 7000);
    }
    await this.closeDraftPane();
    const inReplyTo = stored?.inReplyTo ?? d.inReplyTo;
    const thread = this.shell.state.thread ?? [];
    const draftRole = (x: MessageSummary) => this.shell.state.folders.find((f) => f.id === x.folderId)?.role === "drafts";
    const replied = inReplyTo ? thread.find((x) => !draftRole(x) && x.messageIdHeader === inReplyTo) : undefined;
    const draft: Draft = {
      id: draftId,
      accountId: stored?.accountId ?? d.accountId,
      to: stored?.to ?? d.to ?? [],
      cc: stored?.cc ?? d.cc ?? [],
      bcc: stored?.bcc ?? d.bcc ?? [],
      subject: stored?.subject ?? d.subject ?? "",
      html: stored?.html ?? d.html ?? "",
      text: stored?.text ?? d.text ?? "",
      attachments: stored?.attachments ?? [],
      inReplyTo,
      references: stored?.references ?? d.references ?? [],
      replyToMessageId: stored?.replyToMessageId ?? replied?.id,
    };
    this.openDraftPane({ request: { mode: "draft", prebuilt: true, draft, bodyHtml: draftBodyHtml(draft) }, threadId: String(m.threadId ?? ""), messageId: m.id });
  }

  // Closing it saves the draft first (when changed).
  async closeDraftPane(): Promise<void> {
    const save = this.draftPaneSaver;
    if (this.state.draftPane && save) await save();
    this.set({ draftPane: undefined });
  }

  // The draft was sent or its message removed: nothing is saved.
  dropDraftPane(): void {
    this.draftPaneDropped = true;
    if (this.state.draftPane) this.set({ draftPane: undefined });
  }

  showContacts(shown: boolean): void {
    this.set({ contactsShown: shown });
  }

  // ---- update check

  private syncUpdateSchedule(): void {
    const on = this.shell.state.settings.autoCheckUpdate !== false;
    if (on === this.updateScheduled) return;
    if (!on) {
      this.stopUpdateSchedule();
      return;
    }
    this.updateScheduled = true;
    this.updateTimers.push(setTimeout(() => void this.checkUpdate(false), this.timings.firstUpdateCheckMs));
    this.updateTimers.push(setInterval(() => void this.checkUpdate(false), this.timings.updateIntervalMs));
  }

  private stopUpdateSchedule(): void {
    this.updateScheduled = false;
    for (const t of this.updateTimers.splice(0)) {
      clearTimeout(t);
      clearInterval(t);
    }
  }

  // Automatic checks honour the skipped version and fail silently; a requested one
  // shows the card whatever was skipped, or says that this is the latest version.
  async checkUpdate(requested: boolean): Promise<void> {
    let info: UpdateInfo;
    try {
      info = await native.checkUpdate();
    } catch (e) {
      if (requested) this.shell.toasts.push(this.t("updateCheckFailed", { e: errorText(e) }), "error");
      return;
    }
    if (info?.newer && (requested || info.latest !== readSkip())) this.set({ update: info });
    else if (requested) this.shell.toasts.push(this.t("updateLatest", { v: info?.current ?? "" }), "info");
  }

  closeUpdate(): void {
    this.set({ update: undefined });
  }

  skipUpdate(): void {
    const v = this.state.update?.latest;
    try {
      if (v) localStorage.setItem(SKIP_KEY, v);
    } catch {
      // storage unavailable: the skip lasts for this run only
    }
    this.set({ update: undefined });
  }
}
