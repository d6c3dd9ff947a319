// The attachments of a message being written: the added files (with their size once
// known, each removable) and then the forwarded ones, which stay.
import { useI18n } from "../i18n/context";
import * as I from "../ui/icons";
import type { Attachment, DraftAttachment } from "./compose_model";
import { sizeText } from "./format";

export function AttachmentChips(props: { class: string; added: DraftAttachment[]; forwarded: Attachment[]; removeLabel: string; onRemove: (index: number) => void }) {
  const { t } = useI18n();
  if (props.added.length === 0 && props.forwarded.length === 0) return null;
  return (
    <div class={props.class}>
      {props.added.map((a, i) => (
        <span class="att-chip" key={a.path + i}>
          <I.AttachIcon size={13} />
          <span class="att-name" data-tip={a.filename}>
            {a.filename}
          </span>
          {a.size > 0 && <span class="muted">{sizeText(a.size)}</span>}
          <button class="chip-x" aria-label={`${props.removeLabel} ${a.filename}`} data-tip={props.removeLabel} onClick={() => props.onRemove(i)}>
            ×
          </button>
        </span>
      ))}
      {props.forwarded.map((a) => (
        <span class="att-chip forwarded" key={a.id}>
          <I.AttachIcon size={13} />
          <span class="att-name">{a.filename}</span>
          <span class="muted">{t("forwardedAttachment")}</span>
        </span>
      ))}
    </div>
  );
}
