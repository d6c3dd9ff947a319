// The names the views give folders and account scopes.
import type { Account, Folder } from "../shell/types";

const ROLE_LABEL: Record<string, string> = { inbox: "unified", sent: "sent", drafts: "drafts", archive: "archive", trash: "trash", junk: "junk", all: "allMail" };

// A folder's label: its role's, else its name.
export function folderLabel(f: Folder, t: (k: string) => string): string {
  return f.role && ROLE_LABEL[f.role] ? t(ROLE_LABEL[f.role]) : String(f.name ?? f.id);
}

// allAccounts, the account's display name, or accountGone (the rules tab passes its own "all" key).
export function scopeLabel(accountId: string | undefined, accounts: Account[], t: (k: string) => string, allKey = "allAccounts"): string {
  if (!accountId) return t(allKey);
  const a = accounts.find((x) => x.id === accountId);
  if (!a) return t("accountGone");
  return a.displayName?.trim() || a.email;
}
