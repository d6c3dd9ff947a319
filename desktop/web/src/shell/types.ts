// Records of the native side as the shell reads them: the generated forms of the
// native JSON field tables (src/generated/records.ts).
import type { MessageDetail } from "../generated/records";
export type { Account, Folder, MessageDetail, MessagePage, MessageSummary, OutboxItem } from "../generated/records";

// A message of the reader's thread.
export type Detail = MessageDetail;

export type MailboxRef =
  | { kind: "role"; role: string; accountId?: string }
  | { kind: "folder"; folderId: string }
  | { kind: "everything"; accountId?: string }
  | { kind: "pinned" | "snoozed" | "flagged" | "scheduled"; accountId?: string };

export const UNIFIED_INBOX: MailboxRef = { kind: "role", role: "inbox" };
