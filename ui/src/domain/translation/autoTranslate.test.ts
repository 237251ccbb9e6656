import { describe, expect, it } from "vitest";
import { isEnabled, noAutoTranslate, reconcile, synced, toggled, type AutoTranslateMaps } from "./autoTranslate";

const maps = (enabled: string[], syncedOn: string[]): AutoTranslateMaps => ({
  enabledConversations: Object.fromEntries(enabled.map((id) => [id, true as const])),
  syncedConversations: Object.fromEntries(syncedOn.map((id) => [id, true as const])),
});

describe("the per-conversation switch against the service's values", () => {
  it.each<[string, AutoTranslateMaps, boolean, { enabled: boolean; synced: boolean; resend?: boolean }]>([
    ["agreeing on: only the synced map learns it", maps(["c"], []), true, { enabled: true, synced: true }],
    ["agreeing off: the synced map forgets it", maps([], ["c"]), false, { enabled: false, synced: false }],
    ["on there, never synced on here: turned on here", maps([], []), true, { enabled: true, synced: true }],
    ["on there, turned off here since: the off is sent again", maps([], ["c"]), true, { enabled: false, synced: true, resend: false }],
    ["off there after being on: turned off here", maps(["c"], ["c"]), false, { enabled: false, synced: false }],
    ["off there, turned on here before it arrived: the on is sent again", maps(["c"], []), false, { enabled: true, synced: false, resend: true }],
  ])("%s", (_, before, remote, expected) => {
    const { maps: after, resend } = reconcile(before, { c: remote });
    expect(isEnabled(after, "c")).toBe(expected.enabled);
    expect(after.syncedConversations.c === true).toBe(expected.synced);
    expect(resend.c).toBe(expected.resend);
  });

  it("flips only the local choice; the synced map follows the service's answer", () => {
    let m = toggled(noAutoTranslate(), "a");
    expect(isEnabled(m, "a")).toBe(true);
    expect(m.syncedConversations).toEqual({});
    m = synced(m, "a", true);
    m = toggled(m, "a");
    expect(m).toEqual({ enabledConversations: {}, syncedConversations: { a: true } });
  });
});
