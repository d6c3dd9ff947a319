// An open message of the reader's thread: who sent it to whom, the remote-images bar,
// the body in its sandboxed frame (or the rendered Markdown of a plain-text mail),
// the reply bar under the latest message, and the attachments.
import { useState } from "preact/hooks";
import { errorText, invoke } from "../bridge/bridge";
import { useI18n } from "../i18n/context";
import type { Shell, ShellState } from "../shell/shell";
import * as I from "../ui/icons";
import type { Detail } from "../shell/types";
import { displayName, displayNames, fullDateTime, shortDateTime, sizeText, type Address } from "./format";
import { Avatar } from "./avatar";
import type { SeedKind } from "./compose_model";
import { looksLikeMarkdown, markdownAvailable, renderMarkdown } from "./markdown";
import { BodyFrame, mailFontPx } from "./body_frame";
import { SAVE_DIALOG } from "./reader_commands";
import * as native from "../generated/commands";

export function MessageCard(props: {
  shell: Shell;
  state: ShellState;
  d: Detail;
  latest: boolean;
  own: Set<string>;
  dark: boolean;
  onResend: () => void;
  onFold: () => void;
  onReply: (kind: SeedKind) => void;
}) {
  const { shell, state, d, latest, own } = props;
  const { t, lang } = useI18n();
  const [details, setDetails] = useState(false);
  const account = state.accounts.find((a) => a.id === d.accountId);
  const fromEmail = d.from?.email ?? "";
  const isMe = account && fromEmail.toLowerCase() === account.email.toLowerCase();
  const nameOf = (a: Address) => (account && a.email.toLowerCase() === account.email.toLowerCase() ? t("me") : displayName(a));
  const remote = state.remoteHtml[d.id];
  const html = remote ?? d.html ?? "";
  const mdAvailable = markdownAvailable(d);
  const [md, setMd] = useState(() => mdAvailable && looksLikeMarkdown(d.text ?? ""));
  const fontPx = mailFontPx(state.settings.uiScale);
  const onError = (e: string) => shell.toasts.push(e, "error");
  return (
    <article class="card open" data-id={d.id}>
      <div class="card-head">
        <Avatar addr={d.from} size={36} />
        <div class="card-who">
          <div class="card-from">
            {isMe ? t("me") : d.from?.name?.trim() ? `${d.from.name} <${fromEmail}>` : fromEmail}
          </div>
          <button class="recipients" onClick={() => setDetails(!details)}>
            {t("toPrefix")} {(d.to ?? []).map(nameOf).join(", ") || "—"}
          </button>
        </div>
        <span class="card-date" data-tip={fullDateTime(d.date ?? 0, lang)}>
          {shortDateTime(d.date ?? 0, lang)}
        </span>
        {mdAvailable && (
          <button class="link-btn md-toggle" onClick={() => setMd(!md)}>
            {t(md ? "mdShowSource" : "mdShowRendered")}
          </button>
        )}
        {!latest && (
          <button class="icon-btn" data-tip={t("collapseCard")} aria-label={t("collapseCard")} onClick={props.onFold}>
            <I.ChevronDownIcon />
          </button>
        )}
      </div>
      {details && (
        <div class="card-details">
          {!!d.cc?.length && <div>{t("cc")}: {displayNames(d.cc)}</div>}
          {!!d.bcc?.length && <div>{t("bcc")}: {displayNames(d.bcc)}</div>}
          {!!d.replyTo?.length && <div>{t("replyTo")}: {displayNames(d.replyTo)}</div>}
          <div>{t("from")}: {fromEmail}</div>
        </div>
      )}
      {d.hasRemoteImages && remote === undefined && <RemoteImagesBar shell={shell} messageId={d.id} />}
      <div class="card-body">
        {md && mdAvailable ? (
          <BodyFrame html={renderMarkdown(d.text ?? "")} remote={false} dark={props.dark} fontPx={fontPx} styled={false} onError={onError} />
        ) : html.trim() ? (
          <BodyFrame html={html} remote={remote !== undefined || state.settings.loadRemoteImages === "always"} dark={props.dark} fontPx={fontPx} onError={onError} />
        ) : d.text ? (
          <pre class="plain">{d.text}</pre>
        ) : (
          <div class="dim">{t("noContent")}</div>
        )}
      </div>
      {latest && <ReplyBar resend={own.has(fromEmail.toLowerCase())} onReply={props.onReply} onResend={props.onResend} />}
      <AttachmentTiles shell={shell} d={d} />
    </article>
  );
}

// Remote images stay blocked until the user shows them, once or always.
function RemoteImagesBar({ shell, messageId }: { shell: Shell; messageId: string }) {
  const { t } = useI18n();
  const loadRemote = async (always: boolean) => {
    if (always) await shell.patchSettings({ loadRemoteImages: "always" });
    try {
      shell.setRemoteHtml(messageId, await native.loadRemoteImages({ messageId }));
    } catch (e) {
      shell.toasts.push(errorText(e), "error");
    }
  };
  return (
    <div class="remote-bar">
      <span>{t("remoteImagesBlocked")}</span>
      <button class="link-btn" onClick={() => void loadRemote(false)}>
        {t("showImages")}
      </button>
      <button class="link-btn" onClick={() => void loadRemote(true)}>
        {t("alwaysShowImages")}
      </button>
    </div>
  );
}

// Reply, reply all and forward under the latest message; resend when the user sent it.
function ReplyBar(props: { resend: boolean; onReply: (kind: SeedKind) => void; onResend: () => void }) {
  const { t } = useI18n();
  return (
    <div class="reply-bar">
      <button class="pill" data-tip-key="R" onClick={() => props.onReply("reply")}>
        <I.ReplyIcon size={14} /> {t("toolReply")}
      </button>
      <button class="pill" data-tip-key="A" onClick={() => props.onReply("reply-all")}>
        {t("toolReplyAll")}
      </button>
      <button class="pill" data-tip-key="F" onClick={() => props.onReply("forward")}>
        {t("toolForward")}
      </button>
      {props.resend && (
        <button class="pill" data-tip={t("rmResendHint")} onClick={props.onResend}>
          {t("rmResend")}
        </button>
      )}
    </div>
  );
}

// The message's files as tiles: open with the system's program, or save as.
function AttachmentTiles({ shell, d }: { shell: Shell; d: Detail }) {
  const { t } = useI18n();
  const files = d.attachments ?? [];
  if (files.length === 0) return null;
  // "Save as": the native save dialog proposes the file's name; cancelled saves nothing.
  const saveAttachment = async (messageId: string, attachmentId: string, filename: string) => {
    try {
      const destPath = await invoke<unknown>(SAVE_DIALOG, { defaultPath: filename });
      if (typeof destPath !== "string" || !destPath) return;
      await native.saveAttachment({ messageId, attachmentId, destPath });
      shell.toasts.push(t("attachmentSaved"), "success", undefined, 2200);
    } catch (e) {
      shell.toasts.push(errorText(e), "error");
    }
  };
  return (
    <div class="attachments">
      <div class="att-title">
        {t("attachments")} · {files.length}
      </div>
      <div class="att-tiles">
        {files.map((a) => {
          const ext = a.filename.includes(".") ? a.filename.slice(a.filename.lastIndexOf(".") + 1).slice(0, 4).toUpperCase() : "";
          return (
            <div class="att-tile" key={a.id}>
              <span class="att-ext">{ext}</span>
              <span class="att-name" data-tip={a.filename}>
                {a.filename}
              </span>
              <span class="att-size">{sizeText(a.size)}</span>
              <button
                class="link-btn"
                onClick={() =>
                  void native.openAttachment({ messageId: d.id, attachmentId: a.id }).then(
                    () => shell.toasts.push(t("attachmentOpened"), "success", undefined, 2200),
                    (e) => shell.toasts.push(errorText(e), "error"),
                  )
                }
              >
                {t("open")}
              </button>
              <button class="link-btn att-save" onClick={() => void saveAttachment(d.id, a.id, a.filename)}>
                {t("saveAs")}
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}
