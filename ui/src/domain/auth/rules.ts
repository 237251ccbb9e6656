// The form rules of the sign-in screens: the password policy, the birthday limits and
// the invite code. Pure functions, so the screens and their tables share one source.

export interface PasswordPolicy {
  minLength: number;
  mixedCase: boolean;
  digit: boolean;
  symbol: boolean;
}

export const defaultPasswordPolicy: PasswordPolicy = { minLength: 8, mixedCase: false, digit: false, symbol: false };

export type PasswordRule = "min_length" | "mixed_case" | "digit" | "symbol";

export interface RuleState {
  rule: PasswordRule;
  met: boolean;
}

// Counted in code points: an emoji is one character to the person typing it.
export function codePointLength(text: string): number {
  return Array.from(text).length;
}

const lower = /\p{Ll}/u;
const upper = /\p{Lu}/u;
const decimalDigit = /\p{Nd}/u;
const symbolChar = /[^\p{L}\p{N}\s]/u;

// The rules the policy asks for, in the order the chips show them.
export function passwordRules(password: string, policy: PasswordPolicy): RuleState[] {
  const rules: RuleState[] = [{ rule: "min_length", met: codePointLength(password) >= policy.minLength }];
  if (policy.mixedCase) rules.push({ rule: "mixed_case", met: lower.test(password) && upper.test(password) });
  if (policy.digit) rules.push({ rule: "digit", met: decimalDigit.test(password) });
  if (policy.symbol) rules.push({ rule: "symbol", met: symbolChar.test(password) });
  return rules;
}

export function passwordMeetsPolicy(password: string, policy: PasswordPolicy): boolean {
  return passwordRules(password, policy).every((r) => r.met);
}

export const minimumAge = 18;
export const earliestBirthday = "1900-01-01";

function pad(n: number, width = 2): string {
  return String(n).padStart(width, "0");
}

// The latest birthday that is old enough: today's local calendar date, 18 years back.
// A 29 February today falls back to 28 February, the last day that is as old.
export function latestBirthday(today: Date = new Date()): string {
  const year = today.getFullYear() - minimumAge;
  const month = today.getMonth();
  const lastDay = new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
  return `${pad(year, 4)}-${pad(month + 1)}-${pad(Math.min(today.getDate(), lastDay))}`;
}

export type BirthdayCheck =
  | { ok: true; utcMs: number }
  | { ok: false; reason: "empty" | "invalid" | "too_young" | "too_early" };

const isoDate = /^(\d{4})-(\d{2})-(\d{2})$/;

// A date field's value ("YYYY-MM-DD") checked against the limits; a valid one is sent
// as the UTC midnight of that calendar date, whatever the machine's time zone.
export function checkBirthday(value: string, today: Date = new Date()): BirthdayCheck {
  if (value === "") return { ok: false, reason: "empty" };
  const m = isoDate.exec(value);
  if (!m) return { ok: false, reason: "invalid" };
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const utcMs = Date.UTC(y, mo - 1, d);
  const back = new Date(utcMs);
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d)
    return { ok: false, reason: "invalid" };
  if (value < earliestBirthday) return { ok: false, reason: "too_early" };
  if (value > latestBirthday(today)) return { ok: false, reason: "too_young" };
  return { ok: true, utcMs };
}

export const inviteCodeMaxLength = 40;

// What the invite field holds while typed: upper case, at most 40 characters.
export function typedInviteCode(text: string): string {
  return [...text.toUpperCase()].slice(0, inviteCodeMaxLength).join("");
}

// What is sent: trimmed, or null when nothing is left.
export function inviteCodeToSend(text: string): string | null {
  const t = typedInviteCode(text).trim();
  return t === "" ? null : t;
}

// Six decimal digits, as the reset and confirmation links carry them.
export function isSixDigitCode(text: string | null | undefined): text is string {
  return typeof text === "string" && /^\d{6}$/.test(text);
}

// One "api-ws://event" payload: true for an inbound frame saying the account's ban changed.
// Anything unreadable is not one; the chat's realtime layer reports those.
export function isBanChangeFrame(payload: unknown): boolean {
  if (typeof payload !== "object" || payload === null) return false;
  const { kind, data } = payload as { kind?: unknown; data?: unknown };
  if (kind !== "message" || typeof data !== "string") return false;
  try {
    const frame: unknown = JSON.parse(data);
    if (typeof frame !== "object" || frame === null) return false;
    const { type, data: body } = frame as { type?: unknown; data?: unknown };
    return type === "account.changed" && typeof body === "object" && body !== null && (body as { change?: unknown }).change === "ban";
  } catch {
    return false;
  }
}
