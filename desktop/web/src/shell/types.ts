// Records of the native side as the shell reads them: the generated forms of the
// native JSON field tables (src/generated/records.ts).
import type { MailboxRef, MessageDetail } from "../generated/records";
export type { Account, Folder, MailboxRef, MessageDetail, MessagePage, MessageSummary, OutboxItem } from "../generated/records";

// A message of the reader's thread.
export type Detail = MessageDetail;

export const UNIFIED_INBOX: MailboxRef = { kind: "role", role: "inbox" };
