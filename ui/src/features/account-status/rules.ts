import type { BanRecord } from "../../bridge/errors";
import type { AccountStatus, RestrictionRecord } from "../../domain/auth/session";

// What the account-status card shows and allows, from the status the session holds. No
// React here: the screen renders what these rules decide.

export type Guideline = "authentic" | "harassment" | "hate" | "minors" | "obey_the_law" | "private_information";

interface Explanation {
  codes: readonly string[];
  guideline: Guideline | null;
}

// The explanation keys under "account_status.ban_reasons.<key>", with the codes each explains.
export const banExplanations = {
  blackmail: { codes: ["BLACKMAIL_AND_THREATS", "BLACKMAIL", "BLACKMAIL_HARASSMENT", "EXTORTION", "THREATS"], guideline: "harassment" },
  bot_activity: { codes: ["BOT_ACTIVITY", "BOT_ACTIVITY_SPAM", "BOT", "AUTOMATED_ACTIVITY", "AUTOMATION"], guideline: "authentic" },
  bullying: { codes: ["BULLYING", "BULLYING_HARASSMENT", "HARASSMENT", "HARASSMENT_BULLYING"], guideline: "harassment" },
  business_solicitation: { codes: ["BUSINESS_SOLICITATION", "COMMERCIAL"], guideline: null },
  casual_substances: { codes: ["CASUAL_SUBSTANCES_MENTION", "CASUAL_SUBSTANCES", "NON_ILLICIT_SUBSTANCES"], guideline: "obey_the_law" },
  consent_violation: { codes: ["CONSENT_VIOLATION", "CONSENT_VIOLATIONS", "CONSENT"], guideline: "harassment" },
  drug_facilitation: { codes: ["DRUG_FACILITATION"], guideline: "obey_the_law" },
  drug_promotion: { codes: ["DRUG_PROMOTION", "DRUG_PROMOTION_SOLICITATION"], guideline: "obey_the_law" },
  drug_seeking: { codes: ["DRUG_SEEKING"], guideline: "obey_the_law" },
  occasional_drug_solicitation: { codes: ["OCCASIONAL_DRUG_SOLICITATION", "DRUG_SOLICITATION"], guideline: "obey_the_law" },
  frequent_drug_solicitation: { codes: ["FREQUENT_DRUG_SOLICITATION"], guideline: "obey_the_law" },
  fraudulent_promotion: {
    codes: ["SCAMS_AND_PROMOTIONS", "SCAM_AND_PROMOTIONS", "FRAUDULENT_PROMOTION", "FRAUD", "SCAM"],
    guideline: "private_information",
  },
  general_advertising: { codes: ["GENERAL_ADVERTISING", "ADVERTISING", "ADVERTISING_ACTIVITY"], guideline: "private_information" },
  hate_speech: { codes: ["HATE_SPEECH", "HATE_SPEECH_HARASSMENT", "DISCRIMINATION"], guideline: "hate" },
  impersonation: { codes: ["IMPERSONATION", "IMPERSONATION_AND_MISUSE", "IDENTITY_MISUSE"], guideline: "authentic" },
  mild_insults: { codes: ["MILD_INSULTS", "MILD_INSULTS_HARASSMENT"], guideline: "harassment" },
  mild_solicitation: { codes: ["MILD_SOLICITATION", "MILD_SOLICITATIONS", "MILD_SEXUAL_SOLICITATION"], guideline: null },
  non_consensual_intimate_imagery: { codes: ["NON_CONSENSUAL_INTIMATE_IMAGERY", "NCII"], guideline: null },
  offline_incident: {
    codes: ["SERIOUS_OFFLINE_INCIDENT", "SERIOUS_OFFLINE_INCIDENTS", "OFFLINE_INCIDENT", "OFFLINE_INCIDENTS"],
    guideline: "hate",
  },
  paid_sexual_services: { codes: ["PAID_SEXUAL_SERVICES", "SEX_WORK", "PROSTITUTION", "ESCORTING"], guideline: null },
  phishing: {
    codes: ["PHISHING", "PHISHING_SPAM", "PHISHING_AND_FRAUD", "MALWARE", "MALICIOUS_LINKS"],
    guideline: "private_information",
  },
  privacy_violation: { codes: ["PRIVACY_VIOLATION", "PRIVACY_VIOLATIONS", "DOXXING", "DOXING"], guideline: "private_information" },
  report_abuse: { codes: ["REPORT_ABUSE", "REPORT_MISUSE", "FALSE_REPORTING"], guideline: "harassment" },
  profile_spam: { codes: ["PROFILE_SPAM"], guideline: "private_information" },
  drug_sale: { codes: ["DRUG_SALES", "DRUG_SALE", "SELLING_DRUGS", "DRUG_SELLING"], guideline: "obey_the_law" },
  sextortion: { codes: ["SEXTORTION"], guideline: "harassment" },
  sexual_content_sale: { codes: ["SEXUAL_CONTENT_SALE", "SALE_OF_SEXUAL_CONTENT", "SELLING_SEXUAL_CONTENT"], guideline: null },
  spam: { codes: ["UNWANTED_MESSAGING", "SPAM"], guideline: "harassment" },
  transactional_service: { codes: ["TRANSACTIONAL_SERVICE", "TRANSACTIONAL_SERVICES"], guideline: null },
  underage_endangerment: { codes: ["UNDERAGE_ENDANGERMENT", "CHILD_ENDANGERMENT", "MINOR_ENDANGERMENT"], guideline: "minors" },
  underage_impersonation: { codes: ["UNDERAGE_IMPERSONATION"], guideline: "minors" },
  underage: { codes: ["UNDERAGE", "UNDERAGE_ACCESS", "UNDER_AGE", "MINOR", "AGE_RESTRICTED"], guideline: "minors" },
} as const satisfies Record<string, Explanation>;
export type BanExplanationKey = keyof typeof banExplanations;

// The explanation keys under "account_warnings.types.<key>".
export const warningExplanations = {
  harassment: { codes: ["HARASSMENT"], guideline: "harassment" },
  commercial: { codes: ["COMMERCIAL"], guideline: null },
  mild_insults: { codes: ["MILD_INSULTS"], guideline: "harassment" },
  general_advertising: { codes: ["GENERAL_ADVERTISING"], guideline: "private_information" },
  unwanted_messaging: { codes: ["UNWANTED_MESSAGING"], guideline: "harassment" },
  drug_solicitation: { codes: ["DRUG_SOLICITATION"], guideline: "obey_the_law" },
  drug_promotion: { codes: ["DRUG_PROMOTION"], guideline: "obey_the_law" },
  non_illicit_substances: { codes: ["NON_ILLICIT_SUBSTANCES"], guideline: "obey_the_law" },
  mild_solicitation: { codes: ["MILD_SOLICITATIONS", "MILD_SOLICITATION"], guideline: null },
  drug_seeking: { codes: ["DRUG_SEEKING"], guideline: "obey_the_law" },
  drug_facilitation: { codes: ["DRUG_FACILITATION"], guideline: "obey_the_law" },
  report_abuse: { codes: ["REPORT_ABUSE"], guideline: "harassment" },
  non_consensual_intimate_imagery: { codes: ["NON_CONSENSUAL_INTIMATE_IMAGERY"], guideline: null },
} as const satisfies Record<string, Explanation>;
export type WarningExplanationKey = keyof typeof warningExplanations;

function byCode<K extends string>(table: Record<K, Explanation>): Map<string, K> {
  const map = new Map<string, K>();
  for (const key of Object.keys(table) as K[]) for (const code of table[key].codes) map.set(code, key);
  return map;
}
const banByCode = byCode<BanExplanationKey>(banExplanations);
const warningByCode = byCode<WarningExplanationKey>(warningExplanations);

// The service spells the same reason in several ways ("drugSales", "drug-sales", " DRUG_SALES ").
export function normaliseReason(text: string): string {
  return text
    .trim()
    .replace(/([a-z])([A-Z])/g, "$1_$2")
    .replace(/[^A-Za-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "")
    .toUpperCase();
}

// SPAM_LINKS reads "Spam links"; anything that is not such a code stays as it is.
export function readableCode(text: string): string {
  if (!/^\w+$/.test(text) || !text.includes("_")) return text;
  const words = text.replace(/_/g, " ").toLowerCase();
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// The first reason whose code has an explanation decides it.
export function banExplanationFor(reasons: readonly string[]): BanExplanationKey | null {
  for (const reason of reasons) {
    const key = banByCode.get(normaliseReason(reason));
    if (key) return key;
  }
  return null;
}

export function warningExplanationFor(code: string): WarningExplanationKey | null {
  return warningByCode.get(normaliseReason(code)) ?? null;
}

const appealableTemporary = new Set([
  "UNDERAGE_ACCESS",
  "UNDERAGE_IMPERSONATION",
  "CHILD_ENDANGERMENT",
  "PHISHING_AND_FRAUD",
  "BOT_ACTIVITY",
  "DRUG_SALES",
  "PAID_SEXUAL_SERVICES",
  "BLACKMAIL_AND_THREATS",
  "PRIVACY_VIOLATIONS",
  "IMPERSONATION",
  "OFFLINE_INCIDENTS",
  "SCAMS_AND_PROMOTIONS",
]);

// Decided on the first reason given: a permanent ban unless it is a final block decision,
// a temporary one only for the grave codes a moderator reviews.
export function canAppeal(permanent: boolean, reasons: readonly string[]): boolean {
  const first = reasons.map(normaliseReason).find((r) => r !== "") ?? "";
  return permanent ? first !== "BLOCK_DECISION" : appealableTemporary.has(first);
}

// The service writes times in seconds or milliseconds; only milliseconds are this large.
export function toMillis(time: number): number {
  return time > 1_000_000_000_000 ? time : time * 1000;
}

export function banEnded(r: RestrictionRecord, now: number): boolean {
  return typeof r.expiresAt !== "number" || toMillis(r.expiresAt) <= now;
}

export function agreementNeeded(r: RestrictionRecord, now: number): boolean {
  if (r.agreementCompleted === false) return true;
  return r.agreementCompleted == null && banEnded(r, now);
}

export const regions = { uk: "United Kingdom", br: "Brazil", au: "Australia", us: "United States" } as const;

export type StatusVariant =
  | "underage"
  | "banned"
  | "age_verification"
  | "timed_all_set"
  | "timed_agreement"
  | "timed_running"
  | "restricted";

export interface BanBlock {
  kind: "underage" | "profile" | "temporary" | "other";
  // The kind as the service named it, for kinds without a label of their own.
  kindName: string;
  reasons: string[];
  permanent: boolean;
  endsAt: number | null;
  automated: boolean | null;
}

export interface StatusContent {
  variant: StatusVariant;
  ban: BanBlock | null;
  region: keyof typeof regions | null;
  reason: string | null;
  agreement: boolean;
  appealable: boolean;
}

const present = (...values: (string | null | undefined)[]) => values.filter((v): v is string => typeof v === "string" && v.trim() !== "");

function banContent(info: BanRecord): StatusContent {
  const underage = info.kind.toLowerCase() === "underage";
  const reasons = underage ? [...present(info.subReason, info.reason), "UNDERAGE"] : present(info.subReason, info.reason);
  return {
    variant: underage ? "underage" : "banned",
    ban: {
      kind: underage ? "underage" : info.kind.toLowerCase() === "profile" ? "profile" : "other",
      kindName: info.kind,
      reasons,
      permanent: true,
      endsAt: null,
      automated: typeof info.automated === "boolean" ? info.automated : null,
    },
    region: null,
    reason: null,
    agreement: false,
    appealable: canAppeal(true, reasons),
  };
}

// The card for a status, or null when the status is of a kind this app does not know.
export function statusContent(status: AccountStatus, now: number): StatusContent | null {
  if (status.kind === "banned") return banContent(status.info);
  const r = status.restriction;
  const reason = typeof r.reason === "string" && r.reason.trim() !== "" ? r.reason : null;
  const base = { ban: null, region: null, reason: null, agreement: false, appealable: false };
  switch (r.kind) {
    case "ageVerification": {
      const region = r.region && r.region in regions ? (r.region as keyof typeof regions) : null;
      return { ...base, variant: "age_verification", region, reason: region ? null : reason };
    }
    case "timedBan": {
      const reasons = present(r.subReason, r.reason);
      const needed = agreementNeeded(r, now);
      const ended = banEnded(r, now);
      return {
        ...base,
        variant: r.agreementCompleted === true ? "timed_all_set" : needed ? "timed_agreement" : "timed_running",
        ban: {
          kind: "temporary",
          kindName: r.kind,
          reasons,
          permanent: false,
          endsAt: typeof r.expiresAt === "number" && !ended ? toMillis(r.expiresAt) : null,
          automated: typeof r.automated === "boolean" ? r.automated : null,
        },
        agreement: needed,
        appealable: canAppeal(false, reasons),
      };
    }
    case "trustVendorRejected":
    case "other":
      return { ...base, variant: "restricted", reason };
    default:
      return null;
  }
}

// When the card must look again: just after the ban's end, and at least once a minute so
// the remaining time stays right.
export function nextRenderDelay(endsAt: number | null, now: number): number | null {
  if (endsAt === null || endsAt < now) return null;
  return Math.min(endsAt - now + 500, 60_000);
}

// The end of a timed ban, whether or not it has passed.
export function banEndOf(status: AccountStatus): number | null {
  if (status.kind !== "restriction" || status.restriction.kind !== "timedBan") return null;
  const end = status.restriction.expiresAt;
  return typeof end === "number" ? toMillis(end) : null;
}

// The remaining time in its two largest units (or minutes alone), in the language's
// narrow unit forms.
export function remainingTime(ms: number, language: string): string {
  const totalMinutes = Math.max(1, Math.floor(ms / 60_000));
  const days = Math.floor(totalMinutes / 1440);
  const hours = Math.floor((totalMinutes % 1440) / 60);
  const minutes = totalMinutes % 60;
  const unit = (value: number, u: "day" | "hour" | "minute") =>
    new Intl.NumberFormat(language, { style: "unit", unit: u, unitDisplay: "narrow" }).format(value);
  if (days > 0) return `${unit(days, "day")} ${unit(hours, "hour")}`;
  if (hours > 0) return `${unit(hours, "hour")} ${unit(minutes, "minute")}`;
  return unit(minutes, "minute");
}

// ---- legal documents

export type Version = string | number | null | undefined;

const numeric = (v: string) => /^\d+$/.test(v);

// Versions are numbers for some documents and dates or names for others: compare numbers
// as numbers, anything else by whether it changed.
export function isOutdated(accepted: Version, current: Version): boolean {
  if (current === null || current === undefined || String(current) === "") return false;
  if (accepted === null || accepted === undefined || String(accepted) === "") return true;
  const a = String(accepted).trim();
  const c = String(current).trim();
  if (numeric(a) && numeric(c)) return BigInt(a) < BigInt(c);
  return a !== c;
}

// Which rows the legal card shows: a single outdated document alone, both otherwise.
export function legalRows(termsOutdated: boolean, privacyOutdated: boolean): { terms: boolean; privacy: boolean } {
  return { terms: termsOutdated || !privacyOutdated, privacy: privacyOutdated || !termsOutdated };
}
