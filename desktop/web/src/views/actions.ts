// The one set of message actions used by the list rows, the batch bar, the reader,
// the single-key shortcuts, the palette and the menu: each shows its effect on the
// list at once, then runs the command; a refused command reports the error and
// reloads the list, which puts the rows back as the server has them.
import { errorText } from "../bridge/bridge";
import { isLocalDraftId } from "../build_settings";
import type { Shell } from "../shell/shell";
import { UNIFIED_INBOX, type MessageSummary } from "../shell/types";
import type { BlockRequest } from "./block_dialog";
import { shortDateTime, type Address } from "./format";
import type { QuickSeed } from "./reply";
import * as native from "../generated/commands";

export interface ActionTimings {
  leavingMs: number;
  trashToastMs: number;
}

export const DEFAULT_ACTION_TIMINGS: ActionTimings = { leavingMs: 220, trashToastMs: 2000 };

export type BlockScope = "address" | "domain";

// What the actions ask of the windows and dialogs above the workspace (the views
// store): dropping the draft pane, closing the quick reply, opening the block dialog.
export interface ActionViews {
  readonly quickReply?: { seed(): QuickSeed | undefined; close(save: boolean): Promise<void> };
  dropDraftPane(): void;
  openBlock(request: BlockRequest): void;
}

const isLocal = (m: MessageSummary) => isLocalDraftId(m.id);
// Lists made only of drafts kept on this computer are left alone (delete excepted).
export const onlyLocal = (targets: MessageSummary[]) => targets.length > 0 && targets.every(isLocal);

const byShell = new WeakMap<Shell, MessageActions>();

// The actions of a shell, for the panes that are handed only the shell.
export function actionsOf(shell: Shell): MessageActions {
  const a = byShell.get(shell);
  if (!a) throw new Error("no message actions for this shell");
  return a;
}

export class MessageActions {
  constructor(
    readonly shell: Shell,
    readonly views: ActionViews,
    readonly timings: ActionTimings = DEFAULT_ACTION_TIMINGS,
  ) {
    byShell.set(shell, this);
  }

  private get t() {
    return this.shell.t;
  }

  private failed(e: unknown, reload: boolean): void {
    this.shell.toasts.push(this.t("opFailed", { e: errorText(e) }), "error");
    if (reload) void this.shell.reloadList();
  }

  // The selected loaded items, else the open message; empty with neither.
  targets(): MessageSummary[] {
    const { selection, page, activeSummary } = this.shell.state;
    if (selection.size > 0) return page.items.filter((m) => selection.has(m.id));
    return activeSummary ? [activeSummary] : [];
  }

  // While threaded, a thread row stands for its messages in that row's folder.
  async expand(targets: MessageSummary[]): Promise<string[]> {
    const ids = new Set<string>();
    if (!this.shell.state.settings.threaded) {
      for (const m of targets) ids.add(m.id);
      return [...ids];
    }
    const parts = await Promise.all(
      targets.map(async (m) => {
        if (Number(m.threadCount ?? 1) <= 1) return [m.id];
        try {
          const thread = await native.getThread({ threadId: m.threadId });
          return [...(thread ?? []).filter((x) => x.folderId === m.folderId).map((x) => x.id), m.id];
        } catch {
          return [m.id];
        }
      }),
    );
    for (const p of parts) for (const id of p) ids.add(id);
    return [...ids];
  }

  private inDrafts(m: MessageSummary | undefined): boolean {
    return !!m && this.shell.state.folders.find((f) => f.id === m.folderId)?.role === "drafts";
  }

  // Before rows go: the draft pane (or quick reply) of a removed draft is dropped
  // unsaved, and the open message moves on to the next row that stays (else the one above, else none).
  moveOn(ids: string[], targets: MessageSummary[] = []): void {
    const { activeId, activeSummary, page, settings } = this.shell.state;
    const gone = new Set(ids);
    if (activeId === undefined) return;
    const openThread = settings.threaded && targets.some((m) => m.threadId === activeSummary?.threadId);
    if (gone.has(activeId) || (this.inDrafts(activeSummary) && openThread)) this.views.dropDraftPane();
    // A draft of the open thread being edited in the quick reply goes with its message.
    if (this.inDrafts(activeSummary) && (gone.has(activeId) || openThread) && this.views.quickReply?.seed()?.kind === "draft") void this.views.quickReply.close(false);
    if (!gone.has(activeId)) return;
    if (this.inDrafts(activeSummary)) {
      this.shell.closeMessage();
      return;
    }
    const items = page.items;
    const i = items.findIndex((m) => m.id === activeId);
    const next = (i >= 0 ? items.slice(i + 1).find((m) => !gone.has(m.id)) : undefined) ?? items.slice(0, Math.max(i, 0)).reverse().find((m) => !gone.has(m.id));
    if (next) this.shell.openMessage(next);
    else this.shell.closeMessage();
  }

  async archive(targets: MessageSummary[]): Promise<void> {
    if (targets.length === 0 || onlyLocal(targets)) return;
    const ids = await this.expand(targets);
    this.moveOn(ids, targets);
    this.shell.setLeaving(ids, true);
    let refused = false;
    setTimeout(() => {
      this.shell.setLeaving(ids, false);
      // A refusal that came back first has already reloaded the rows: they stay.
      if (!refused) this.shell.removeItems(ids);
    }, this.timings.leavingMs);
    try {
      await native.archive({ messageIds: ids });
      void this.shell.refreshCounts();
    } catch (e) {
      refused = true;
      this.shell.setLeaving(ids, false);
      this.failed(e, true);
    }
  }

  async remove(targets: MessageSummary[]): Promise<void> {
    if (targets.length === 0) return;
    const ids = await this.expand(targets);
    this.moveOn(ids, targets);
    this.shell.removeItems(ids);
    try {
      await native.trash({ messageIds: ids });
      this.shell.toasts.push(this.t("toolTrash"), "info", undefined, this.timings.trashToastMs);
    } catch (e) {
      this.failed(e, true);
    }
  }

  async junk(targets: MessageSummary[]): Promise<void> {
    if (targets.length === 0 || onlyLocal(targets)) return;
    const ids = await this.expand(targets);
    this.moveOn(ids, targets);
    this.shell.removeItems(ids);
    try {
      await native.markSpam({ messageIds: ids });
    } catch (e) {
      this.failed(e, true);
    }
  }

  async snooze(targets: MessageSummary[], until: number): Promise<void> {
    if (targets.length === 0 || onlyLocal(targets)) return;
    const ids = await this.expand(targets);
    this.moveOn(ids, targets);
    this.shell.removeItems(ids);
    try {
      await native.snooze({ messageIds: ids, until });
      this.shell.toasts.push(`${this.t("snoozedToast")} · ${shortDateTime(until, this.shell.state.settings.language)}`, "success");
      void this.shell.refreshCounts();
    } catch (e) {
      this.failed(e, true);
    }
  }

  async unsnooze(targets: MessageSummary[]): Promise<void> {
    if (targets.length === 0 || onlyLocal(targets)) return;
    const ids = await this.expand(targets);
    try {
      await native.unsnooze({ messageIds: ids });
      void this.shell.reloadList();
      void this.shell.refreshCounts();
    } catch (e) {
      this.failed(e, false);
    }
  }

  // Star works on the targets' own messages (not their threads).
  async star(targets: MessageSummary[]): Promise<void> {
    if (targets.length === 0 || onlyLocal(targets)) return;
    const flagged = targets[0].flagged !== true;
    const ids = targets.map((m) => m.id);
    this.shell.patchItems(ids, { flagged });
    try {
      await native.setFlagged({ messageIds: ids, flagged });
    } catch (e) {
      this.failed(e, true);
    }
  }

  async pin(targets: MessageSummary[]): Promise<void> {
    if (targets.length === 0 || onlyLocal(targets)) return;
    const pinned = targets[0].pinned !== true;
    const ids = await this.expand(targets);
    this.shell.patchItems(ids, { pinned });
    try {
      await native.setPinned({ messageIds: ids, pinned });
      void this.shell.reloadList();
    } catch (e) {
      this.failed(e, true);
    }
  }

  async setSeen(targets: MessageSummary[], seen: boolean): Promise<void> {
    if (targets.length === 0 || onlyLocal(targets)) return;
    const ids = await this.expand(targets);
    this.shell.patchItems(ids, { seen });
    try {
      await native.setSeen({ messageIds: ids, seen });
      void this.shell.refreshCounts();
    } catch (e) {
      // The patch stays wrong until the next reload, so reload at once.
      this.failed(e, true);
    }
  }

  async move(targets: MessageSummary[], folderId: string): Promise<void> {
    if (targets.length === 0 || onlyLocal(targets)) return;
    const ids = await this.expand(targets);
    this.moveOn(ids, targets);
    this.shell.removeItems(ids);
    try {
      await native.moveMessages({ messageIds: ids, folderId });
    } catch (e) {
      this.failed(e, true);
    }
  }

  // A notification was pressed: the search goes, the inbox stays when it shows that
  // mail (else the unified inbox), and the message opens.
  async openFromNotification(p: { accountId?: string; messageId?: string } | null): Promise<void> {
    if (!p?.messageId) return;
    const s = this.shell;
    if (s.state.search !== "") s.setSearch("", s.state.searchAccount);
    s.setUnreadOnly(false);
    const mb = s.state.mailbox;
    const inboxShown = mb.kind === "role" && mb.role === "inbox" && (!mb.accountId || mb.accountId === p.accountId);
    if (!inboxShown) s.selectMailbox(UNIFIED_INBOX);
    try {
      const m = await native.getMessage({ messageId: p.messageId });
      if (m) s.openMessage(m);
    } catch (e) {
      void native.frontendLog({ message: `打开通知邮件失败：${errorText(e)}` }).catch(() => undefined);
      s.toasts.push(this.t("loadFailed", { e: errorText(e) }), "error");
    }
  }

  block(targets: MessageSummary[], scope?: BlockScope): void {
    const first = targets[0];
    if (!first) return;
    const from = first.from as Address | undefined;
    this.views.openBlock({
      ids: targets.map((m) => m.id),
      accountId: String(first.accountId ?? ""),
      from: from?.name?.trim() ? from.name : (from?.email ?? ""),
      initialScope: scope ?? "address",
    });
  }

  // The block dialog blocked mail: its rows go, the reader closes when it showed one.
  blockedIds(ids: string[]): void {
    const gone = new Set(ids);
    if (this.shell.state.activeId !== undefined && gone.has(this.shell.state.activeId)) this.shell.closeMessage();
    this.shell.removeItems(ids);
    void this.shell.refreshCounts();
    void this.shell.reloadList();
  }
}
