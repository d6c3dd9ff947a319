// The reader's thread: its subject and size, the loading and error states, and the
// messages as cards: the latest one and those the user unfolded open, the rest
// folded to a line, drafts as draft cards.
import { useEffect, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import type { Shell, ShellState } from "../shell/shell";
import type { Detail } from "../shell/types";
import { displayName, displayNames, plainSnippet, shortDateTime } from "./format";
import { Avatar } from "./avatar";
import type { SeedKind } from "./compose_model";
import { MessageCard } from "./message_card";
import type { ThreadReplies } from "./reader_replies";

export function ThreadView(props: {
  shell: Shell;
  state: ShellState;
  subject: string;
  thread?: Detail[];
  target?: Detail;
  own: Set<string>;
  dark: boolean;
  isDraft: (d: Detail) => boolean;
  replies: ThreadReplies;
  onResend: () => void;
  onReply: (kind: SeedKind) => void;
}) {
  const { shell, state, thread, target, replies } = props;
  const { t } = useI18n();
  // The folded messages the user opened; another message folds them again.
  const [opened, setOpened] = useState<Set<string>>(new Set());
  useEffect(() => setOpened(new Set()), [state.activeId]);
  return (
    <>
      <header class="reader-head">
        <h2>{props.subject}</h2>
        {thread && thread.length > 1 && <div class="subtitle">{t("messageCount", { n: thread.length })}</div>}
      </header>
      {state.threadLoading && !thread ? (
        <div class="reader-loading">
          <div class="sk-bar w70" />
          <div class="sk-bar w90" />
          <div class="sk-bar w40" />
          <div class="dim">{t("loadingMessage")}</div>
        </div>
      ) : state.threadError && !state.threadLoading ? (
        <div class="reader-error">
          {t("messageLoadFailed")}：{state.threadError}
          <button class="link-btn" onClick={() => shell.reloadReader()}>
            {t("retry")}
          </button>
        </div>
      ) : (
        thread?.map((d) =>
          props.isDraft(d) ? (
            <DraftCard key={d.id} d={d} onDelete={() => void replies.deleteDraft(d)} onEdit={() => void replies.editDraft(d)} onSend={() => void replies.sendDraftCard(d)} />
          ) : d === target || opened.has(d.id) ? (
            <MessageCard
              key={d.id}
              shell={shell}
              state={state}
              d={d}
              latest={d === target}
              own={props.own}
              dark={props.dark}
              onResend={props.onResend}
              onFold={() => setOpened(new Set([...opened].filter((x) => x !== d.id)))}
              onReply={props.onReply}
            />
          ) : (
            <FoldedCard key={d.id} d={d} onOpen={() => setOpened(new Set([...opened, d.id]))} />
          ),
        )
      )}
    </>
  );
}

// A folded message: sender, snippet and date on one line; a click opens it.
function FoldedCard({ d, onOpen }: { d: Detail; onOpen: () => void }) {
  const { lang } = useI18n();
  return (
    <button class="card collapsed" onClick={onOpen}>
      <Avatar addr={d.from} size={24} />
      <span class="card-name">{displayName(d.from)}</span>
      <span class="card-snippet">{plainSnippet((d.snippet as string) ?? "")}</span>
      <span class="card-date">{shortDateTime(d.date ?? 0, lang)}</span>
    </button>
  );
}

// A draft of the thread: who it goes to, a preview, and delete, edit and send.
function DraftCard(props: { d: Detail; onDelete: () => void; onEdit: () => void; onSend: () => void }) {
  const { d } = props;
  const { t } = useI18n();
  const preview = (d.text || (d.html ?? "").replace(/<[^>]*>/g, " ").replace(/\s+/g, " ")).trim();
  return (
    <div class="card draft-card" data-id={d.id}>
      <div class="draft-head">
        <Avatar addr={d.from} size={28} />
        <span class="draft-tag">{t("draftLabel")}</span>
        <span class="draft-to">
          {t("toPrefix")} {displayNames(d.to) || "—"}
        </span>
        <span class="grow" />
        <button class="link-btn draft-delete" onClick={props.onDelete}>
          {t("delete")}
        </button>
        <button class="secondary small draft-edit" onClick={props.onEdit}>
          {t("draftEdit")}
        </button>
        <button class="primary small draft-send" onClick={props.onSend}>
          {t("send")}
        </button>
      </div>
      <div class={preview ? "draft-preview" : "draft-preview dim"}>{preview || t("draftNoContent")}</div>
    </div>
  );
}
