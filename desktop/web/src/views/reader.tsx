// The reader: the toolbar, the open message or its whole thread as cards, and under
// the thread the draft being edited in place or the docked quick reply.
import { useEffect, useRef } from "preact/hooks";
import { useI18n } from "../i18n/context";
import type { Shell, ShellState } from "../shell/shell";
import type { Detail } from "../shell/types";
import * as I from "../ui/icons";
import type { Views } from "./views_store";
import { ComposeWindow } from "./compose_window";
import { useViewsState } from "./layer";
import { READER_CMD } from "./commands";
import { QuickReply } from "./quick_reply";
import { resend, runReaderCommand, type ReaderContext } from "./reader_commands";
import { isReaderCommand, type ReaderCommandId } from "./reader_ids";
import { isDraftFolder, useThreadReplies } from "./reader_replies";
import { ReaderToolbar } from "./reader_toolbar";
import { ThreadView } from "./reader_thread";

export { printThread } from "./reader_commands";

export function ReaderPane({ shell, views, state, dark = false }: { shell: Shell; views: Views; state: ShellState; dark?: boolean }) {
  const { t, lang } = useI18n();
  const v = useViewsState(views);
  const replies = useThreadReplies(shell, views, state, v.draftPane);
  const active = state.activeSummary;
  const isDraft = (d: Detail) => isDraftFolder(state, d);

  // Reader commands from the palette, the menu and the keys; without an open
  // message they do nothing.
  const cmd = useRef<(id: ReaderCommandId) => void>(() => undefined);
  cmd.current = () => undefined;
  useEffect(() => {
    const on = (e: Event) => {
      const id = String((e as CustomEvent).detail ?? "");
      if (isReaderCommand(id)) cmd.current(id);
    };
    window.addEventListener(READER_CMD, on);
    return () => window.removeEventListener(READER_CMD, on);
  }, []);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    void shell.fetchThread();
  }, [state.readerReload]);

  if (!active) {
    return (
      <section class="pane reader">
        <div class="pane-top" data-drag-region="" />
        <div class="empty">
          <div class="empty-icon">
            <I.MailIcon size={32} />
          </div>
          <div class="empty-title">{t("selectMessage")}</div>
          <div class="empty-hint">{t("selectMessageHint")}</div>
        </div>
      </section>
    );
  }
  const thread = state.thread;
  const latest = thread?.at(-1);
  const target = thread ? [...thread].reverse().find((d) => !isDraft(d)) : undefined;
  const folderRole = state.folders.find((f) => f.id === active.folderId)?.role;
  const ownAddrs = new Set(state.accounts.map((a) => a.email.toLowerCase()));
  const subject = (latest?.subject as string) || (active.subject as string) || t("noSubject");
  const sentByMe = folderRole === "sent" || (!!latest?.from?.email && ownAddrs.has(latest.from.email.toLowerCase()));
  const context: ReaderContext = { shell, views, t, lang, active, thread, latest, target, reply: replies.reply };
  cmd.current = (id) => runReaderCommand(context, id);
  const quick = replies.quick;

  return (
    <section class="pane reader">
      <ReaderToolbar shell={shell} views={views} state={state} active={active} latest={latest} sentByMe={sentByMe} onReply={replies.reply} onRun={(id) => cmd.current(id)} />
      <div class="reader-body">
        <ThreadView
          shell={shell}
          state={state}
          subject={subject}
          thread={thread}
          target={target}
          own={ownAddrs}
          dark={dark}
          isDraft={isDraft}
          replies={replies}
          onResend={() => resend(context)}
          onReply={replies.reply}
        />
        {v.draftPane && v.draftPane.threadId === active.threadId && (
          <ComposeWindow key={v.draftPane.key} views={views} request={v.draftPane.request} accounts={state.accounts} embedded />
        )}
        {quick && !v.draftPane && (
          <QuickReply
            key={quick.key}
            shell={shell}
            state={state}
            seed={quick.seed}
            onChange={replies.changeQuick}
            bind={replies.bindQuick}
            onClose={() => void replies.closeQuick(true)}
            onSend={(seed) => void replies.sendQuick(seed)}
            onPopOut={replies.popOut}
            dark={dark}
          />
        )}
      </div>
    </section>
  );
}
