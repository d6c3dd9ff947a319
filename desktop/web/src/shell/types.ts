// Records of the native side as the shell reads them: the generated forms of the
// native JSON field tables (src/generated/records.ts).
import type { MailboxRef } from "../generated/records";

export type { Account, Folder, MailboxRef, MessagePage, MessageSummary, OutboxItem } from "../generated/records";

export const UNIFIED_INBOX: MailboxRef = { kind: "role", role: "inbox" };
