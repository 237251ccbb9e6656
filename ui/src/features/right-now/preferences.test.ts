// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { readNowPreferences, takeFromAppPreferences } from "./preferences";

describe("the own Now post's preferences", () => {
  beforeEach(() => localStorage.clear());

  it("moves the running post out of the device-wide preferences, leaving the rest", () => {
    localStorage.setItem("app_preferences", JSON.stringify({ activeRightNowId: 12, activeRightNowExpiresAt: 99, theme: "dark" }));
    expect(takeFromAppPreferences()).toEqual({ activeRightNowId: 12, activeRightNowExpiresAt: 99 });
    expect(JSON.parse(localStorage.getItem("app_preferences")!)).toEqual({ theme: "dark" });
    // Nothing left to move the next time.
    expect(takeFromAppPreferences()).toBeNull();
  });

  it.each([
    [null, { activeRightNowId: null, activeRightNowExpiresAt: null, activeRightNowHidden: false }],
    [{ activeRightNowId: "12", activeRightNowHidden: "yes" }, { activeRightNowId: null, activeRightNowExpiresAt: null, activeRightNowHidden: false }],
    [{ activeRightNowId: 12, activeRightNowExpiresAt: 5, activeRightNowHidden: true }, { activeRightNowId: 12, activeRightNowExpiresAt: 5, activeRightNowHidden: true }],
  ])("reads %j", (stored, read) => {
    expect(readNowPreferences(stored)).toEqual(read);
  });
});
