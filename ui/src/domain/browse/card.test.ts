import { describe, expect, it } from "vitest";
import { keepUnchanged, onlineState, readCard } from "./card";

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
