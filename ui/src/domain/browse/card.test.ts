import { describe, expect, it } from "vitest";
import { keepUnchanged, onlineState, readCard, tapMark, tapTimesOf } from "./card";

describe("online state", () => {
  const now = 1_000_000_000;
  const min = 60_000;
  it.each([
    [{ onlineUntil: now + 10 * min, lastSeenAt: null }, { kind: "online", endingSoon: false }],
    [{ onlineUntil: now + 5 * min, lastSeenAt: null }, { kind: "online", endingSoon: true }],
    [{ onlineUntil: null, lastSeenAt: now - 10_000 }, { kind: "ago", unit: "minutes", count: 1 }],
    [{ onlineUntil: null, lastSeenAt: now - 59 * min }, { kind: "ago", unit: "minutes", count: 59 }],
    [{ onlineUntil: now - 3 * 60 * min, lastSeenAt: null }, { kind: "ago", unit: "hours", count: 3 }],
    [{ onlineUntil: null, lastSeenAt: now - 49 * 60 * min }, { kind: "ago", unit: "days", count: 2 }],
    [{ onlineUntil: null, lastSeenAt: null }, { kind: "offline" }],
  ])("%j", (card, expected) => {
    expect(onlineState(card, now)).toEqual(expected);
  });
});

it("reads an absent field as its default", () => {
  const card = readCard({ id: 7, media: [{ hash: "h" }, { nope: 1 }], mapPosition: { lat: 1 } });
  expect(card).toMatchObject({ id: "7", displayName: null, age: null, verified: false, unreadCount: 0, media: [{ hash: "h" }], mapPosition: null });
});

it("keeps the held card where a new list sends it unchanged, and only there", () => {
  const raw = { id: "1", displayName: "A", media: [{ hash: "h" }], mapPosition: { lat: 1, lon: 2 } };
  const held = [readCard(raw), readCard({ ...raw, id: "2" }), readCard({ ...raw, id: "3" })];
  const next = [
    readCard({ ...raw, id: "3" }),
    readCard({ ...raw, id: "2", media: [{ hash: "other" }] }),
    readCard({ ...raw, mapPosition: { lat: 1, lon: 3 } }),
    readCard({ ...raw, id: "4" }),
  ];
  const kept = keepUnchanged(held, next);
  expect(kept.map((c) => held.includes(c))).toEqual([true, false, false, false]);
  expect(kept).toEqual(next);
  expect(kept[0]).toBe(held[2]);
});

describe("tap marks", () => {
  const now = Date.UTC(2026, 5, 1, 12);
  const hour = 3_600_000;
  const tap = (id: string, hoursAgo: number, mutual = false) => ({ profile: { id }, at: now - hoursAgo * hour, type: 1, mutual });
  // Received and sent as "GET /me/taps" answers them, for each of the profiles below.
  const taps = tapTimesOf(
    [tap("7", 1), tap("8", 2), tap("9", 30), tap("10", 3, true), { profile: { profileId: 11 }, at: now - hour }, { at: now }, tap("12", 25), tap("12", 1)],
    [tap("8", 5), tap("13", 23), tap("14", 25), tap("9", 1)],
  );
  it.each([
    ["received within the day", "7", "received"],
    ["both ways within the day", "8", "mutual"],
    ["received too long ago, sent lately", "9", "sent"],
    ["a received tap the service calls mutual", "10", "mutual"],
    ["a numeric profile id", "11", "received"],
    ["the newest of two received taps counts", "12", "received"],
    ["sent 23 hours ago", "13", "sent"],
    ["sent 25 hours ago", "14", null],
    ["no tap at all", "99", null],
  ])("%s", (_, id, mark) => {
    expect(tapMark(id, taps, now)).toBe(mark);
  });
  it("a tap just sent from the grid counts though the clock the grid reads is a little behind", () => {
    expect(tapMark("5", { sent: new Map([["5", now + 30_000]]), received: new Map() }, now)).toBe("sent");
  });
});
