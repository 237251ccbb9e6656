import { describe, expect, it } from "vitest";
import type { AccountStatus } from "../../domain/auth/session";
import {
  agreementNeeded,
  banExplanationFor,
  canAppeal,
  isOutdated,
  legalRows,
  nextRenderDelay,
  normaliseReason,
  readableCode,
  remainingTime,
  statusContent,
  warningExplanationFor,
} from "./rules";

const now = Date.UTC(2026, 11, 15, 12, 0, 0);

describe("reason codes", () => {
  it.each([
    ["drugSales", "DRUG_SALES"],
    ["  drug-sales ", "DRUG_SALES"],
    ["__Drug  sales__", "DRUG_SALES"],
    ["scams & promotions", "SCAMS_PROMOTIONS"],
    ["BLACKMAIL_AND_THREATS", "BLACKMAIL_AND_THREATS"],
    ["", ""],
  ])("normalises %j to %j", (text, code) => {
    expect(normaliseReason(text)).toBe(code);
  });

  it("explains a ban by the first reason that has an explanation", () => {
    expect(banExplanationFor(["drugSales"])).toBe("drug_sale");
    expect(banExplanationFor(["SOMETHING_NEW", "phishing-and-fraud", "SPAM"])).toBe("phishing");
    expect(banExplanationFor(["NOTHING_KNOWN"])).toBeNull();
    expect(warningExplanationFor("mildSolicitations")).toBe("mild_solicitation");
  });

  it.each([
    ["SPAM_LINKS", "Spam links"],
    ["SPAM", "SPAM"],
    ["spam links", "spam links"],
  ])("makes %j readable as %j", (code, text) => {
    expect(readableCode(code)).toBe(text);
  });
});

describe("appeal rule", () => {
  it.each([
    [true, [], true],
    [true, ["SPAM"], true],
    [true, ["BLOCK_DECISION", "SPAM"], false],
    [true, ["blockDecision"], false],
    [false, ["SPAM"], false],
    [false, [], false],
    [false, ["drugSales"], true],
    [false, ["PHISHING_AND_FRAUD"], true],
    [false, ["PHISHING"], false],
    [false, ["", "OFFLINE_INCIDENTS"], true],
  ])("permanent %s with reasons %j: appealable %s", (permanent, reasons, expected) => {
    expect(canAppeal(permanent, reasons)).toBe(expected);
  });
});

describe("status content", () => {
  const timed = (extra: Record<string, unknown>): AccountStatus => ({
    kind: "restriction",
    restriction: { kind: "timedBan", reason: "SPAM", ...extra },
  });
  const later = Math.floor((now + 3_600_000) / 1000);
  const earlier = Math.floor((now - 3_600_000) / 1000);

  it.each<[string, AccountStatus, string | null]>([
    ["underage ban", { kind: "banned", info: { kind: "underage", message: "x" }, profileId: 1 }, "underage"],
    ["profile ban", { kind: "banned", info: { kind: "profile", message: "x", reason: "SPAM" }, profileId: 1 }, "banned"],
    ["age check", { kind: "restriction", restriction: { kind: "ageVerification", region: "uk" } }, "age_verification"],
    ["timed, agreed", timed({ expiresAt: later, agreementCompleted: true }), "timed_all_set"],
    ["timed, agreement open", timed({ expiresAt: later, agreementCompleted: false }), "timed_agreement"],
    ["timed, running, flag unknown", timed({ expiresAt: later }), "timed_running"],
    ["timed, ended, flag unknown", timed({ expiresAt: earlier }), "timed_agreement"],
    ["timed, no end, flag unknown", timed({}), "timed_agreement"],
    ["vendor", { kind: "restriction", restriction: { kind: "trustVendorRejected" } }, "restricted"],
    ["other", { kind: "restriction", restriction: { kind: "other", reason: "FRAUD_CHECK" } }, "restricted"],
    ["unknown kind", { kind: "restriction", restriction: { kind: "somethingElse" } }, null],
  ])("%s", (_, status, variant) => {
    expect(statusContent(status, now)?.variant ?? null).toBe(variant);
  });

  it("reads the underage reasons with UNDERAGE last and the age region or its reason", () => {
    const underage = statusContent({ kind: "banned", info: { kind: "underage", message: "", reason: "R", subReason: "S" }, profileId: 1 }, now);
    expect(underage?.ban?.reasons).toEqual(["S", "R", "UNDERAGE"]);
    const elsewhere = statusContent({ kind: "restriction", restriction: { kind: "ageVerification", region: "other", reason: "DE_CHECK" } }, now);
    expect([elsewhere?.region, elsewhere?.reason]).toEqual([null, "DE_CHECK"]);
  });

  it("takes a timed ban's end in seconds or milliseconds", () => {
    const inSeconds = statusContent(timed({ expiresAt: later }), now);
    const inMillis = statusContent(timed({ expiresAt: later * 1000 }), now);
    expect(inSeconds?.ban?.endsAt).toBe(later * 1000);
    expect(inMillis?.ban?.endsAt).toBe(later * 1000);
    expect(agreementNeeded({ kind: "timedBan", expiresAt: later }, later * 1000 + 1)).toBe(true);
  });

  it("looks again just after the end, and at least once a minute", () => {
    expect(nextRenderDelay(now + 10_000, now)).toBe(10_500);
    expect(nextRenderDelay(now + 3_600_000, now)).toBe(60_000);
    expect(nextRenderDelay(now, now)).toBe(500);
    // Once past, nothing more to wait for.
    expect(nextRenderDelay(now - 5, now)).toBeNull();
    expect(nextRenderDelay(null, now)).toBeNull();
  });

  it.each([
    [3 * 86_400_000 + 5 * 3_600_000 + 59_000, "3d 5h"],
    [2 * 3_600_000 + 7 * 60_000, "2h 7m"],
    [7 * 60_000 + 30_000, "7m"],
    [10_000, "1m"],
  ])("reads %d ms as %j", (ms, text) => {
    expect(remainingTime(ms, "en-US")).toBe(text);
  });
});

describe("legal versions", () => {
  it.each([
    [9, 10, true],
    ["9", "10", true],
    ["10", "9", false],
    ["10", "10", false],
    ["2024-01", "2024-02", true],
    ["2024-02", "2024-01", true],
    ["v2", "v2", false],
    [null, "1", true],
    ["", "1", true],
    ["1", null, false],
  ])("accepted %j against current %j: outdated %s", (accepted, current, outdated) => {
    expect(isOutdated(accepted, current)).toBe(outdated);
  });

  it("shows a single outdated document alone and both otherwise", () => {
    expect(legalRows(true, false)).toEqual({ terms: true, privacy: false });
    expect(legalRows(false, true)).toEqual({ terms: false, privacy: true });
    expect(legalRows(true, true)).toEqual({ terms: true, privacy: true });
    expect(legalRows(false, false)).toEqual({ terms: true, privacy: true });
  });
});
