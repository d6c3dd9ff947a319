// Inbox rules as the rule dialog and the rules tab see them: the subject keyword
// that prefills a rule from a message, the conditions sent, and the rule summary.

import type { Address, MailRule, RuleAction, RuleConditions } from "../generated/records";
export type { MailRule, RuleAction, RuleConditions };

// What opens the rule dialog: a rule to edit, or a message to prefill a new one from.
export interface RuleRequest {
  rule?: MailRule;
  message?: { accountId: string; from?: Address; subject?: string };
}

const EDGE = /^[\s.,;!?。，；！？-]+|[\s.,;!?。，；！？-]+$/g;

// The part of a subject that names what a rule should catch.
export function subjectKeyword(subject: string): string {
  let s = subject.trim();
  s = s.replace(/^(?:(?:re|fwd|fw|回复|转发)\s*[:：]\s*)+/i, "");
  s = s.replace(/\[[^\]]*\]|【[^】]*】|\([^)]*\)|（[^）]*）/g, " ");
  s = s.replace(/\S*\/\S*/g, " ");
  s = s.replace(/#\s*\d+/g, " ");
  s = s.split(/[:：]/)[0];
  s = s.split(/\s[-–—]\s/)[0];
  s = s.replace(/\s+/g, " ").replace(EDGE, "");
  if (s.length > 24) s = s.slice(0, 24).trim();
  return s;
}

export interface ConditionFields {
  address: [boolean, string];
  domain: [boolean, string];
  subject: [boolean, string];
}

export function conditionsOf(f: ConditionFields): RuleConditions {
  const c: RuleConditions = {};
  const address = f.address[1].trim().toLowerCase();
  const domain = f.domain[1].trim().replace(/^@/, "").toLowerCase();
  const subject = f.subject[1].trim();
  if (f.address[0] && address) c.fromAddress = address;
  if (f.domain[0] && domain) c.fromDomain = domain;
  if (f.subject[0] && subject) c.subjectContains = subject;
  return c;
}

export function hasCondition(c: RuleConditions): boolean {
  return !!(c.fromAddress || c.fromDomain || c.subjectContains);
}
