import { createInstance, type TFunction } from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { ApiProblem } from "../../net/errors";
import { deletionError, emailChangeConfirmError, emailChangeRequestError, passwordChangeError } from "../../domain/account/errors";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

const problem = (code: string) => new ApiProblem("refused", 400, { code });
const native = (code: string) => ({ kind: "Api", message: { status: 400, code, message: "refused" } });

describe("the account page's failure texts", () => {
  it.each([
    ["invalid_credentials", "The password is wrong."],
    ["email_taken", "This e-mail address already belongs to another account."],
    ["action_not_allowed", "This is already your e-mail address."],
    ["validation_failed", "Enter a valid e-mail address."],
    ["rate_limited", "Too many attempts. Please wait a while and try again."],
    ["other", "The e-mail couldn't be sent. Please try again later."],
  ])("asking for an address change: %s", (code, text) => {
    expect(emailChangeRequestError(t, problem(code))).toBe(text);
  });

  it.each([
    ["code_invalid", "This code is wrong, expired or was already used. Check the e-mail or request a new code."],
    ["email_taken", "This e-mail address already belongs to another account."],
    ["other", "Couldn't change the e-mail address. Please try again."],
  ])("confirming an address change: %s", (code, text) => {
    expect(emailChangeConfirmError(t, problem(code))).toBe(text);
  });

  it.each<[unknown, string]>([
    [native("invalid_credentials"), "The current password is wrong."],
    [native("password_too_weak"), "This password doesn't meet the requirements yet."],
    [native("validation_failed"), "This password doesn't meet the requirements yet."],
    [{ kind: "RateLimited" }, "Too many attempts. Please wait a while and try again."],
    ["a plain text", "Couldn't change the password. Please try again."],
  ])("changing the password: %j", (error, text) => {
    expect(passwordChangeError(t, error)).toBe(text);
  });

  it("deleting the account", () => {
    expect(deletionError(t, problem("code_invalid"))).toMatch(/^This code is wrong/);
    expect(deletionError(t, problem("other"))).toBe("Couldn't delete the account. Please try again.");
  });
});
