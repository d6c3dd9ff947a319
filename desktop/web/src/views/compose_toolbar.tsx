// The compose editor's toolbar: text formats, lists, a link (asked for in a small
// input, only safe targets taken), quote, clear formatting and adding files. Its
// buttons keep the editor's selection: a press on them never takes the focus.
import type { RefObject } from "preact";
import { useRef } from "preact/hooks";
import { useI18n } from "../i18n/context";
import * as I from "../ui/icons";
import { linkTarget } from "./clean";
import { LINK_PREFILL, type ComposeAction } from "./compose_state";

export function EditorToolbar(props: {
  editor: RefObject<HTMLDivElement>;
  linkOpen: boolean;
  linkText: string;
  dispatch: (a: ComposeAction) => void;
  onAttach: () => void;
  onBadLink: (text: string) => void;
}) {
  const { editor, dispatch } = props;
  const { t } = useI18n();
  // The selection the link goes on, kept while the link input has the focus.
  const savedRange = useRef<Range | null>(null);

  const exec = (command: string, value?: string) => {
    editor.current?.focus();
    document.execCommand(command, false, value);
  };

  const openLink = () => {
    const sel = getSelection();
    savedRange.current = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
    dispatch({ type: "linkOpen" });
  };

  const applyLink = () => {
    const text = props.linkText.trim();
    dispatch({ type: "linkClose" });
    if (!text || text === LINK_PREFILL) return;
    const target = linkTarget(text);
    if (!target) {
      props.onBadLink(text);
      return;
    }
    editor.current?.focus();
    if (savedRange.current) {
      getSelection()?.removeAllRanges();
      getSelection()?.addRange(savedRange.current);
    }
    document.execCommand("createLink", false, target);
  };

  return (
    <div class="cw-toolbar" onMouseDown={(e) => e.preventDefault()}>
      <button class="icon-btn" data-tip={t("bold")} aria-label={t("bold")} onClick={() => exec("bold")}><b>B</b></button>
      <button class="icon-btn" data-tip={t("italic")} aria-label={t("italic")} onClick={() => exec("italic")}><i>I</i></button>
      <button class="icon-btn" data-tip={t("underline")} aria-label={t("underline")} onClick={() => exec("underline")}><u>U</u></button>
      <button class="icon-btn" data-tip={t("bulletList")} aria-label={t("bulletList")} onClick={() => exec("insertUnorderedList")}>•</button>
      <button class="icon-btn" data-tip={t("numberList")} aria-label={t("numberList")} onClick={() => exec("insertOrderedList")}>1.</button>
      <button class="icon-btn cw-link" data-tip={t("link")} aria-label={t("link")} onClick={openLink}><I.LinkIcon /></button>
      <button class="icon-btn" data-tip={t("quote")} aria-label={t("quote")} onClick={() => exec("formatBlock", "blockquote")}>❝</button>
      <button class="icon-btn" data-tip={t("clearFormat")} aria-label={t("clearFormat")} onClick={() => exec("removeFormat")}>T̸</button>
      <button class="icon-btn cw-attach" data-tip={t("addAttachment")} aria-label={t("addAttachment")} onClick={props.onAttach}>
        <I.AttachIcon />
      </button>
      {props.linkOpen && (
        <div class="link-pop" onMouseDown={(e) => e.stopPropagation()}>
          <input
            autoFocus
            aria-label={t("linkUrl")}
            value={props.linkText}
            onInput={(e) => dispatch({ type: "linkText", value: (e.target as HTMLInputElement).value })}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                applyLink();
              }
            }}
          />
          <button class="primary small" onClick={applyLink}>{t("confirm")}</button>
        </div>
      )}
    </div>
  );
}
