import { describe, expect, it } from "vitest";
import { fillCode } from "../../kit";
import { returnTarget } from "../../features/auth/ExternalReturnScreen";
import { resetLink } from "../../features/auth/PasswordResetScreen";
import { bannedProfileId } from "./session";
import {
  isBanChangeFrame,
  checkBirthday,
  defaultPasswordPolicy,
  inviteCodeToSend,
  latestBirthday,
  passwordRules,
  typedInviteCode,
  type PasswordPolicy,
} from "./rules";

const strict: PasswordPolicy = { minLength: 8, mixedCase: true, digit: true, symbol: true };

describe("password rules", () => {
  it.each<[string, PasswordPolicy, Record<string, boolean>]>([
    ["seven77", defaultPasswordPolicy, { min_length: false }],
    ["eight888", defaultPasswordPolicy, { min_length: true }],
    // Emoji and other astral characters count once each, not as two UTF-16 units.
    ["😀😀😀😀😀😀😀", defaultPasswordPolicy, { min_length: false }],
    ["😀😀😀😀😀😀😀😀", defaultPasswordPolicy, { min_length: true }],
    ["abcdefgh", strict, { min_length: true, mixed_case: false, digit: false, symbol: false }],
    ["Abcdefg1!", strict, { min_length: true, mixed_case: true, digit: true, symbol: true }],
    // Letters, digits and symbols in the Unicode sense.
    ["Ärger٣ßx", strict, { min_length: true, mixed_case: true, digit: true, symbol: false }],
    ["Ab1 Ab1 ", strict, { min_length: true, mixed_case: true, digit: true, symbol: false }],
    ["ab1€defg", strict, { min_length: true, mixed_case: false, digit: true, symbol: true }],
  ])("%j", (password, policy, expected) => {
    const rules = passwordRules(password, policy);
    expect(Object.fromEntries(rules.map((r) => [r.rule, r.met]))).toEqual(expected);
    expect(rules.map((r) => r.rule)).toEqual(Object.keys(expected));
  });
});

describe("birthday", () => {
  const today = new Date(2026, 11, 15, 9, 30);
  it.each<[string, ReturnType<typeof checkBirthday>]>([
    ["2008-12-15", { ok: true, utcMs: Date.UTC(2008, 11, 15) }],
    ["2008-12-16", { ok: false, reason: "too_young" }],
    ["1900-01-01", { ok: true, utcMs: Date.UTC(1900, 0, 1) }],
    ["1899-12-31", { ok: false, reason: "too_early" }],
    ["2001-02-29", { ok: false, reason: "invalid" }],
    ["15.12.2008", { ok: false, reason: "invalid" }],
    ["", { ok: false, reason: "empty" }],
  ])("%s", (value, expected) => {
    expect(checkBirthday(value, today)).toEqual(expected);
  });

  it("is at least 18 on a 29 February too", () => {
    expect(latestBirthday(new Date(2028, 1, 29))).toBe("2010-02-28");
  });
});

describe("invite code", () => {
  it.each([
    ["abcde-fghij", "ABCDE-FGHIJ", "ABCDE-FGHIJ"],
    ["  spaced  ", "  SPACED  ", "SPACED"],
    ["   ", "   ", null],
    ["x".repeat(45), "X".repeat(40), "X".repeat(40)],
  ])("%j is held as %j and sent as %j", (typed, held, sent) => {
    expect(typedInviteCode(typed)).toBe(held);
    expect(inviteCodeToSend(typed)).toBe(sent);
  });
});

describe("code boxes", () => {
  it.each<[string, number, string, { code: string; focus: number }]>([
    ["", 0, "4", { code: "4", focus: 1 }],
    ["12", 2, "a3", { code: "123", focus: 3 }],
    ["123456", 2, "9", { code: "129456", focus: 3 }],
    ["1", 1, "23 45", { code: "12345", focus: 5 }],
    ["", 3, "987654321", { code: "987654", focus: 5 }],
    ["12", 5, "78", { code: "12   7", focus: 5 }],
    ["12", 1, "x", { code: "12", focus: 1 }],
  ])("%j from box %i with %j", (current, at, typed, expected) => {
    expect(fillCode(current, at, typed)).toEqual(expected);
  });
});

describe("links into the app", () => {
  it.each([
    ["#email=a%40b.c&code=123456", { email: "a@b.c", code: "123456" }],
    ["#email=a%40b.c&code=12345", null],
    ["#code=123456", null],
    ["", null],
  ])("reset link %j", (hash, expected) => {
    expect(resetLink(hash)).toEqual(expected);
  });

  it.each([
    ["#code=c0de&to=desktop", { desktop: true }],
    ["#code=c0de", { state: { provider: "apple", googleCode: "c0de" } }],
    ["#error=expired", { state: { provider: "apple", googleError: "expired" } }],
    ["#error=cancelled", { state: null }],
    ["", { state: null }],
  ])("browser return %j", (hash, expected) => {
    expect(returnTarget("apple", hash)).toEqual(expected);
  });
});

describe("the banned profile", () => {
  it.each([
    [{ profileId: 1001 }, null, 1001],
    [{ profileId: "1001" }, null, "1001"],
    [{ profileId: "1001" }, "77", "77"],
    [{ profileId: 0 }, null, null],
    [{ profileId: 1.5 }, null, null],
    [{ profileId: "0" }, null, null],
    [{ profileId: "12a" }, null, null],
    [{ profileId: "" }, null, null],
    [{}, null, null],
  ])("%j named %s is %s", (ban, named, expected) => {
    expect(bannedProfileId({ kind: "profile", message: "m", ...ban } as Parameters<typeof bannedProfileId>[0], named)).toBe(expected);
  });
});

describe("a realtime frame about the ban", () => {
  const frame = (f: unknown) => ({ kind: "message", data: JSON.stringify(f) });
  it.each([
    ["the ban changed", frame({ type: "account.changed", data: { change: "ban" } }), true],
    ["a warning changed", frame({ type: "account.changed", data: { change: "warning" } }), false],
    ["another frame", frame({ type: "chat.message", data: { change: "ban" } }), false],
    ["no body", frame({ type: "account.changed" }), false],
    ["not JSON", { kind: "message", data: "{type" }, false],
    ["a status, not a frame", { kind: "open" }, false],
    ["nothing", null, false],
  ])("%s", (_, payload, ban) => {
    expect(isBanChangeFrame(payload)).toBe(ban);
  });
});
