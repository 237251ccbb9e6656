// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { localPushSettings, resolvedPush } from "./pushDefaults";

beforeEach(() => localStorage.clear());

describe("the push switches before the service answers", () => {
  it.each<[string, Record<string, string>, Partial<Record<string, boolean>>]>([
    ["nothing stored: all on", {}, { chat: true, tap: true, favorite: true, blocked: true }],
    ["only \"false\" turns chat and taps off", { notif_chat_enabled: "false", notif_taps_enabled: "0" }, { chat: false, tap: true }],
    ["an activity kind stored off", { notif_push_kinds: JSON.stringify({ favorite: false, tapped: true }) }, { favorite: false, tapped: true, viewedProfile: true }],
    ["a broken copy counts as nothing", { notif_push_kinds: "{not json" }, { favorite: true }],
    ["a copy that is no object counts as nothing", { notif_push_kinds: "[false]" }, { favorite: true }],
  ])("%s", (_, stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(localPushSettings()).toMatchObject(expected);
  });

  it("takes the service's values over the device's, and the device's for what the service left out", () => {
    localStorage.setItem("notif_chat_enabled", "false");
    localStorage.setItem("notif_push_kinds", JSON.stringify({ albumUpdates: false }));
    expect(resolvedPush({ chat: true, favorite: false, tap: null })).toMatchObject({
      chat: true,
      favorite: false,
      tap: true,
      albumUpdates: false,
    });
  });
});
