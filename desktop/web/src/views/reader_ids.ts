// The ids of the reader's commands, as the "more" menu, the palette, the menu bar and
// the keys name them; "move:<folder id>" moves the open message to that folder.
export const READER_COMMANDS = [
  "reply",
  "reply-all",
  "forward",
  "quick-reply",
  "snooze",
  "resend",
  "spam",
  "block-address",
  "block-domain",
  "create-rule",
  "print",
  "export-pdf",
  "copy-markdown",
  "copy-text",
  "copy-link",
  "export-eml",
  "export-html",
] as const;

export type ReaderCommandId = (typeof READER_COMMANDS)[number] | `move:${string}`;

const NAMED = new Set<string>(READER_COMMANDS);

export function isReaderCommand(id: string): id is ReaderCommandId {
  return NAMED.has(id) || id.startsWith("move:");
}
