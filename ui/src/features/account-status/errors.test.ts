import { createInstance, type TFunction } from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { appealError, appealOutcomeText } from "./errors";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

describe("the ban appeal's texts", () => {
  it.each([
    ["sent", "Your appeal was sent. A moderator will review it. If it's granted, you can sign in again."],
    ["not_banned", "This account isn't banned. You can sign in."],
    ["pending", "You already appealed this ban. It's still being reviewed."],
    ["granted", "Your appeal was granted. You can sign in again."],
    ["rejected", "Your appeal for this ban was reviewed and rejected."],
    ["something_new", "Your appeal was sent. A moderator will review it. If it's granted, you can sign in again."],
  ])("outcome %j", (outcome, text) => {
    expect(appealOutcomeText(t, outcome)).toBe(text);
  });

  it.each<[unknown, string]>([
    [{ kind: "Unauthorized", message: { status: 401, code: "invalid_credentials", message: "no" } }, "Wrong e-mail or password."],
    [{ kind: "RateLimited" }, "Too many attempts. Please wait a while and try again."],
    [{ kind: "Api", message: { status: 500, code: "boom", message: "The service broke" } }, "The service broke"],
    ["a plain text", "The appeal couldn't be sent. Please try again."],
  ])("failure %j", (error, text) => {
    expect(appealError(t, error)).toBe(text);
  });
});
