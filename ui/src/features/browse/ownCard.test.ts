import { describe, expect, it } from "vitest";
import { readCard } from "../../domain/browse/card";
import { ownCard, ownNowMarker, withOwnCard } from "./ownCard";

describe("the own card", () => {
  const others = [readCard({ id: "2" }), readCard({ id: "7" }), readCard({ id: "3" })];

  it("comes first, once, and only beside others", () => {
    const own = ownCard(null, "7", null, 1000);
    expect(withOwnCard(others, own).map((c) => c.id)).toEqual(["7", "2", "3"]);
    expect(withOwnCard([], own)).toEqual([]);
    expect(withOwnCard(others, null).map((c) => c.id)).toEqual(["2", "7", "3"]);
  });

  it("is the service's own card when sent, else online for an hour at distance 0, with the own name and photo", () => {
    expect(ownCard(null, "7", null, 1000)).toMatchObject({ id: "7", onlineUntil: 1000 + 3_600_000, distanceMeters: 0, displayName: null });
    const self = readCard({ id: "7", displayName: "Old", primaryMediaHash: "h1", distanceMeters: 0, onlineUntil: 5 });
    expect(ownCard(self, "7", { displayName: "Alex", primaryMediaHash: null }, 1000)).toMatchObject({ displayName: "Alex", primaryMediaHash: "h1", onlineUntil: 5 });
    // A card sent without any presence time still shows the person browsing as online.
    expect(ownCard(readCard({ id: "7", onlineUntil: null }), "7", null, 1000)).toMatchObject({ onlineUntil: 1000 + 3_600_000 });
    expect(ownCard(readCard({ id: "7", lastSeenAt: 900 }), "7", null, 1000)).toMatchObject({ onlineUntil: null, lastSeenAt: 900 });
  });
});

describe("the own card's Now marker", () => {
  const at = 10_000;
  const post = { expiresAt: at + 60_000, startedAt: at - 1_000, status: "ACTIVE" };
  it.each([
    ["a running post", post, "not_hosting"],
    ["a running post that hosts", { ...post, hosting: true }, "hosting"],
    ["no post", null, null],
    ["a discreet post", { ...post, discreet: true }, null],
    ["a planned post before its start", { ...post, startsAt: at + 5_000 }, null],
    ["a planned post once started", { ...post, startsAt: at - 5_000, hosting: true }, "hosting"],
    ["a hidden post", { ...post, status: "HIDDEN" }, null],
    ["an ended post", { ...post, expiresAt: at }, null],
  ] as const)("%s", (_name, nowPost, marker) => {
    expect(ownNowMarker(nowPost, at)).toBe(marker);
    expect(ownCard(null, "7", null, at, nowPost).rightNow).toBe(marker);
  });
});
