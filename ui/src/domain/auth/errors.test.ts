import { createInstance, type TFunction } from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { ApiProblem } from "../../net/errors";
import { externalError, externalSignUpError, resetError, signInError, signUpError, verifyCodeError } from "./errors";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

const api = (code: string) => ({ kind: "Api", message: { status: 400, code, message: "refused" } });

describe("sign-in and sign-up texts", () => {
  it.each<[unknown, { message: string; detail?: string }]>([
    [api("invalid_credentials"), { message: "Invalid email or password. Please check your credentials and try again." }],
    [
      { kind: "Connect", message: "dns lookup failed" },
      { message: "Couldn't connect. Check your internet connection and try again.", detail: "dns lookup failed" },
    ],
    [{ kind: "Http", message: "HTTP 502" }, { message: "Sign-in failed. Please try again.", detail: "HTTP 502" }],
    [{ kind: "SessionStale" }, { message: "Couldn't refresh your session. Check your connection and try again." }],
    ["a plain text", { message: "Sign-in failed. Please try again." }],
  ])("sign-in %j", (error, expected) => {
    expect(signInError(t, error)).toEqual(expected);
  });

  it.each<[unknown, { message: string; detail?: string }]>([
    [api("validation_failed"), { message: "Please check your email address and date of birth. You must be at least 18 years old." }],
    [api("email_taken"), { message: "An account with this email address already exists." }],
    [api("password_too_weak"), { message: "This password doesn't meet the requirements yet." }],
    [api("invite_required"), { message: "Registration is currently by invitation only. Please enter an invite code." }],
    [api("invite_invalid"), { message: "This invite code is invalid, expired or already used." }],
    [{ kind: "Http", message: "HTTP 500" }, { message: "Sign-up failed. Please try again.", detail: "HTTP 500" }],
    [api("invalid_credentials"), { message: "Invalid email or password. Please check your credentials and try again." }],
    [42, { message: "Sign-up failed. Please try again." }],
  ])("sign-up %j", (error, expected) => {
    expect(signUpError(t, error)).toEqual(expected);
  });
});

describe("external sign-in texts", () => {
  it.each<["google" | "apple", string, string | null]>([
    ["google", "cancelled", null],
    ["apple", "cancelled", null],
    ["google", "expired", "That took too long. Please sign in with Google again."],
    ["apple", "expired", "That took too long. Please sign in with Apple again."],
    ["google", "access_denied", "Signing in with Google didn't work. Please try again."],
    ["apple", "state_mismatch", "Signing in with Apple didn't work. Please try again."],
  ])("%s returns %j", (provider, word, expected) => {
    expect(externalError(t, provider, word)?.message ?? null).toBe(expected);
  });

  it("reads an expired pending sign-in at account creation as the provider's time-out", () => {
    expect(externalSignUpError(t, "apple", api("invalid_credentials")).message).toBe(
      "That took too long. Please sign in with Apple again.",
    );
    expect(externalSignUpError(t, "google", api("invite_invalid")).message).toBe(
      "This invite code is invalid, expired or already used.",
    );
  });
});

describe("code texts", () => {
  it.each<[unknown, string]>([
    [api("code_invalid"), "This code is wrong, expired or was already used. Check the e-mail or request a new code."],
    [api("password_too_weak"), "This password doesn't meet the requirements yet."],
    [{ kind: "Connect", message: "Failed to connect to 127.0.0.1 port 41185" }, "Can't reach Qarvo right now. Check your connection and try again."],
    [{}, "Couldn't change the password. Please try again."],
  ])("reset %j", (error, expected) => {
    expect(resetError(t, error).message).toBe(expected);
  });

  const problem = (code: string) => new ApiProblem("refused", 400, { code });
  it.each<[unknown, string]>([
    [problem("action_not_allowed"), "This code has expired. Request a new one."],
    [problem("rate_limited"), "Too many requests. Please wait a moment."],
    [problem("code_invalid"), "Wrong code. Check the e-mail and try again."],
    [{ kind: "Connect", message: "You're offline." }, "You're offline."],
    [null, "Something went wrong. Please try again."],
  ])("e-mail confirmation %j", (error, expected) => {
    expect(verifyCodeError(t, error).message).toBe(expected);
  });
});
