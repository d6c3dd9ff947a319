// Records of the native side as the shell reads them: the generated forms of the
// native JSON field tables (src/generated/records.ts).
export type { Account, Folder, MessagePage, MessageSummary, OutboxItem } from "../generated/records";

export type MailboxRef =
  | { kind: "role"; role: string; accountId?: string }
  | { kind: "folder"; folderId: string }
  | { kind: "everything"; accountId?: string }
  | { kind: "pinned" | "snoozed" | "flagged" | "scheduled"; accountId?: string };

export const UNIFIED_INBOX: MailboxRef = { kind: "role", role: "inbox" };
