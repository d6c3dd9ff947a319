// The compose window's state and how each step of the user's work changes it: the
// fields of the message (the body lives in the editor), the save and send in
// flight with the last error, and which of the window's popups is open. Pure: the
// window does the saving, sending and editing and reports each step here.
import type { Account } from "../shell/types";
import type { Address } from "./format";
import type { ComposeRequest, DraftAttachment } from "./compose_model";

export type RecipientList = "to" | "cc" | "bcc";

export interface ComposeState {
  accountId: string;
  to: Address[];
  cc: Address[];
  bcc: Address[];
  // The Cc and Bcc lines are shown (asked for, or the message opened with either).
  showCc: boolean;
  subject: string;
  attachments: DraftAttachment[];
  // The stored draft's id once there is one.
  draftId?: string;
  saving: boolean;
  sending: boolean;
  maximised: boolean;
  // Files are dragged over the window.
  dragOver: boolean;
  // Shown in the footer; empty for none.
  error: string;
  // The schedule menu, the link input and the date-time dialog of a custom send time.
  menuOpen: boolean;
  linkOpen: boolean;
  customOpen: boolean;
  linkText: string;
}

export type ComposeAction =
  | { type: "account"; accountId: string }
  | { type: "recipients"; list: RecipientList; value: Address[] }
  | { type: "showCc" }
  | { type: "subject"; value: string }
  | { type: "attach"; files: DraftAttachment[] }
  | { type: "detach"; index: number }
  | { type: "saving"; on: boolean }
  | { type: "stored"; draftId: string }
  | { type: "error"; text: string }
  | { type: "sendStart" }
  | { type: "sendEnd"; error?: string }
  | { type: "maximise" }
  | { type: "dragOver"; on: boolean }
  | { type: "scheduleMenu"; open: boolean }
  | { type: "customTime"; open: boolean }
  | { type: "linkOpen" }
  | { type: "linkText"; value: string }
  | { type: "linkClose" }
  | { type: "escape" };

export const LINK_PREFILL = "https://";

// The state a request opens with: its draft's fields, else the first enabled account.
export function initialComposeState(request: ComposeRequest, accounts: Account[]): ComposeState {
  const d = request.draft;
  return {
    accountId: d.accountId || accounts.find((a) => a.enabled)?.id || "",
    to: d.to ?? [],
    cc: d.cc ?? [],
    bcc: d.bcc ?? [],
    showCc: (d.cc?.length ?? 0) + (d.bcc?.length ?? 0) > 0,
    subject: d.subject ?? "",
    attachments: d.attachments ?? [],
    draftId: d.id,
    saving: false,
    sending: false,
    maximised: false,
    dragOver: false,
    error: "",
    menuOpen: false,
    linkOpen: false,
    customOpen: false,
    linkText: LINK_PREFILL,
  };
}

// Escape closes the open popups one at a time, the schedule menu first; with none
// open it closes the window.
export function popupOpen(s: ComposeState): boolean {
  return s.menuOpen || s.linkOpen || s.customOpen;
}

export function composeReducer(s: ComposeState, a: ComposeAction): ComposeState {
  switch (a.type) {
    case "account":
      return { ...s, accountId: a.accountId };
    case "recipients":
      return { ...s, [a.list]: a.value };
    case "showCc":
      return { ...s, showCc: true };
    case "subject":
      return { ...s, subject: a.value };
    case "attach":
      return a.files.length ? { ...s, attachments: [...s.attachments, ...a.files] } : s;
    case "detach":
      return { ...s, attachments: s.attachments.filter((_, i) => i !== a.index) };
    case "saving":
      return { ...s, saving: a.on };
    case "stored":
      return { ...s, draftId: a.draftId };
    case "error":
      return { ...s, error: a.text };
    case "sendStart":
      return { ...s, error: "", menuOpen: false, sending: true };
    case "sendEnd":
      return { ...s, sending: false, error: a.error ?? s.error };
    case "maximise":
      return { ...s, maximised: !s.maximised };
    case "dragOver":
      return s.dragOver === a.on ? s : { ...s, dragOver: a.on };
    case "scheduleMenu":
      return { ...s, menuOpen: a.open };
    case "customTime":
      return a.open ? { ...s, menuOpen: false, customOpen: true } : { ...s, customOpen: false };
    case "linkOpen":
      return { ...s, linkOpen: true, linkText: LINK_PREFILL };
    case "linkText":
      return { ...s, linkText: a.value };
    case "linkClose":
      return { ...s, linkOpen: false };
    case "escape":
      if (s.menuOpen) return { ...s, menuOpen: false };
      if (s.linkOpen) return { ...s, linkOpen: false };
      if (s.customOpen) return { ...s, customOpen: false };
      return s;
  }
}
