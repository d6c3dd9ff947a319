// Pure parts of the add-account wizard: the three providers that log in with a
// 16-letter authorisation code, their addresses and codes, and the server form.

import type { ServerConfig } from "../generated/records";
export type { ServerConfig };

export interface CodeProvider {
  id: "qq" | "163" | "126";
  nameKey: string;
  domains: string[];
  defaultDomain: string;
  imap: ServerConfig;
  smtp: ServerConfig;
  color: string;
  icon: string;
}

const servers = (d: string): Pick<CodeProvider, "imap" | "smtp"> => ({
  imap: { host: `imap.${d}`, port: 993, security: "tls" },
  smtp: { host: `smtp.${d}`, port: 465, security: "tls" },
});

export const CODE_PROVIDERS: Record<CodeProvider["id"], CodeProvider> = {
  qq: { id: "qq", nameKey: "awQqName", domains: ["qq.com", "vip.qq.com", "foxmail.com"], defaultDomain: "qq.com", ...servers("qq.com"), color: "#12B7F5", icon: "/providers/qqmail.png" },
  "163": { id: "163", nameKey: "awNetease163", domains: ["163.com"], defaultDomain: "163.com", ...servers("163.com"), color: "#6B7785", icon: "/providers/netease.png" },
  "126": { id: "126", nameKey: "awNetease126", domains: ["126.com"], defaultDomain: "126.com", ...servers("126.com"), color: "#6B7785", icon: "/providers/netease.png" },
};

export const CODE_LENGTH = 16;

export function normaliseCode(text: string): string {
  return text.toLowerCase().replace(/[^a-z]/g, "").slice(0, CODE_LENGTH);
}

export function isCode(code: string): boolean {
  return /^[a-z]{16}$/.test(code);
}

export function providerAddress(p: CodeProvider, text: string): string {
  const s = text.trim().toLowerCase();
  if (!s) return "";
  if (p.id === "qq" && !s.includes("@") && /^\d+$/.test(s)) return `${s}@${p.defaultDomain}`;
  return s;
}

export function providerAddressValid(p: CodeProvider, address: string): boolean {
  const at = address.lastIndexOf("@");
  return at > 0 && p.domains.includes(address.slice(at + 1));
}

// Port text: a number, else 0.
export function portOf(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export const DEFAULT_IMAP: ServerConfig = { host: "", port: 993, security: "tls" };
export const DEFAULT_SMTP: ServerConfig = { host: "", port: 465, security: "tls" };

// The other-mail road's add_account arguments. The password goes as typed: spaces
// can be part of a password, so only a blank one is refused (by the button).
export function addAccountArgs(email: string, displayName: string, password: string, imap: ServerConfig, smtp: ServerConfig) {
  const address = email.trim();
  return { email: address, displayName: displayName.trim(), username: address, password, imap, smtp };
}

export type StepName = "imap" | "smtp" | "folders";
export interface StepState {
  status: "idle" | "running" | "ok" | "failed";
  hint?: string;
  message?: string;
}

export const ERROR_KEYS: Record<string, string> = { auth: "awErrAuth", imapOff: "awErrImapOff", network: "awErrNetwork" };

// The error box's message: by the hint of the first failed step.
export function stepErrorKey(steps: Record<StepName, StepState>): string {
  const failed = (["imap", "smtp", "folders"] as const).find((s) => steps[s].status === "failed");
  return (failed && ERROR_KEYS[steps[failed].hint ?? ""]) || "awErrGeneric";
}
