// Records of the native side as the shell reads them (only the fields it uses are typed).

export interface Account {
  id: string;
  email: string;
  displayName?: string;
  enabled: boolean;
  [key: string]: unknown;
}

export interface Folder {
  id: string;
  accountId: string;
  role?: string;
  unread: number;
  [key: string]: unknown;
}

export interface OutboxItem {
  id: string;
  status: string;
  sendAt?: number;
  [key: string]: unknown;
}

export interface MessageSummary {
  id: string;
  [key: string]: unknown;
}

export interface MessagePage {
  items: MessageSummary[];
  total: number;
}

export type MailboxRef =
  | { kind: "role"; role: string; accountId?: string }
  | { kind: "folder"; folderId: string }
  | { kind: "everything"; accountId?: string }
  | { kind: "pinned" | "snoozed" | "flagged" | "scheduled"; accountId?: string };

export const UNIFIED_INBOX: MailboxRef = { kind: "role", role: "inbox" };
