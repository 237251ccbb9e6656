// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { asAppError, asBanned, mediaErrorText, problemCode } from "./errors";

describe("asAppError", () => {
  it.each([
    [{ kind: "NotInitialized" }, "The app failed to start correctly. Please restart the app and try again."],
    [{ kind: "SignUpLimitReached" }, "This app can't create any more accounts."],
    [{ kind: "RateLimited" }, "Too many requests — please wait a moment and try again."],
    [{ kind: "RequestBlocked" }, "The request was blocked. Please try again later."],
    [{ kind: "NetworkBlocked" }, "The request was blocked. Please try again later."],
    [{ kind: "NotSignedIn" }, "You're not signed in."],
    [{ kind: "SessionStale" }, "Couldn't refresh your session. Check your connection and try again."],
    [{ kind: "SessionCleared" }, "Signed out while the request was in flight."],
    [{ kind: "Connect" }, "An unknown error occurred"],
    [{ kind: "Http", message: "timed out" }, "timed out"],
    [{ kind: "Api", message: { status: 409, code: "email_taken", message: "Taken" } }, "Taken"],
    [{ kind: "Banned", message: { kind: "profile", message: "X" } }, "Banned (profile): X"],
    [{ kind: "Api", message: { code: "x" } }, "An unknown error occurred"],
  ])("%j reads %j", (value, text) => {
    expect(asAppError(value)?.prettyMessage).toBe(text);
  });

  it.each([
    ["a plain text", "Command not found"],
    ["an upload kind", { kind: "MediaRejected", message: "x" }],
    ["a backup kind", { kind: "Backup", message: "x" }],
    ["extra keys", { kind: "Api", message: "x", stack: "y" }],
    ["a numeric message", { kind: "Http", message: 5 }],
    ["an Error", new Error("boom")],
    ["null", null],
  ])("is null for %s", (_, value) => {
    expect(asAppError(value)).toBeNull();
  });

  it("tells the session layer of an expired token once per look", () => {
    const seen = vi.fn();
    window.addEventListener("tz:token-expired", seen);
    const error = asAppError({ kind: "TokenExpired" });
    asAppError({ kind: "TokenExpired" });
    asAppError({ kind: "Auth" });
    window.removeEventListener("tz:token-expired", seen);
    expect(error?.prettyMessage).toBe("Your login token has expired. Please sign in again.");
    expect(seen).toHaveBeenCalledTimes(2);
  });
});

describe("asBanned and problemCode", () => {
  it("yield the ban record and the problem code only for their kinds", () => {
    const ban = { kind: "underage", message: "M", automated: true };
    expect(asBanned({ kind: "Banned", message: ban })).toEqual(ban);
    expect(asBanned({ kind: "Banned", message: "text" })).toBeNull();
    expect(asBanned({ kind: "Api", message: ban })).toBeNull();
    expect(problemCode({ kind: "Api", message: { code: "email_taken", message: "" } })).toBe("email_taken");
    expect(problemCode({ kind: "Unauthorized", message: { code: "invalid_credentials", message: "" } })).toBe(
      "invalid_credentials",
    );
    expect(problemCode({ kind: "Http", message: { code: "x", message: "" } })).toBeUndefined();
    expect(problemCode({ kind: "Api", message: "text" })).toBeUndefined();
  });
});

describe("mediaErrorText", () => {
  it.each([
    ["Command sanitize_upload_media not found", "api.errors.media_app_outdated"],
    [{ kind: "Media", message: "heic_unsupported" }, "api.errors.media_heic_unsupported"],
    [{ kind: "Media", message: "video_too_long" }, "api.errors.media_video_too_long"],
    [{ kind: "Media", message: "something_else" }, "Media"],
    [new Error("disk full"), "disk full"],
    [{ code: 1 }, '{"code":1}'],
  ])("%j → %j", (value, text) => {
    expect(mediaErrorText(value)).toBe(text);
  });
});
