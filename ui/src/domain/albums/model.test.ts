import { describe, expect, it } from "vitest";
import { albumMessageViewable, expirationOf, groupSharedAlbums, viewableUntilMs, type SharedAlbumItem, noLongerShared, ownerProfilesOf, unnamedOwnerBatches, withOwnerProfiles } from "./model";

describe("viewableUntil", () => {
  it.each([
    ["seconds below 10^11", 1_700_000_000, 1_700_000_000_000],
    ["just below the line is still seconds", 99_999_999_999, 99_999_999_999_000],
    ["at the line it is milliseconds", 100_000_000_000, 100_000_000_000],
    ["milliseconds stay", 1_700_000_000_000, 1_700_000_000_000],
    ["numeric text", "1700000000", 1_700_000_000_000],
    ["none", null, null],
    ["not a number", "soon", null],
  ])("%s", (_, value, ms) => {
    expect(viewableUntilMs(value)).toBe(ms);
  });
});

describe("whether an album message opens", () => {
  const now = 1_800_000_000_000;
  it.each([
    ["indefinite", { isViewable: true, expirationType: "INDEFINITE" }, true],
    ["indefinite with a past end", { isViewable: true, expirationType: 0, viewableUntil: 1 }, true],
    ["the service says no", { isViewable: false }, false],
    ["viewability missing", {}, false],
    ["once, not opened yet", { isViewable: true, expirationType: "ONCE", viewableUntil: null }, true],
    ["once, its end set (seconds)", { isViewable: true, expirationType: 1, viewableUntil: now / 1000 + 3600 }, false],
    ["an hour, still running (seconds)", { isViewable: true, expirationType: "ONE_HOUR", viewableUntil: now / 1000 + 60 }, true],
    ["an hour, passed (seconds)", { isViewable: true, expirationType: "ONE_HOUR", viewableUntil: now / 1000 - 60 }, false],
    ["a day, passed (ms)", { isViewable: true, expirationType: "ONE_DAY", viewableUntil: now - 1 }, false],
    ["a day, running (ms)", { isViewable: true, expirationType: "ONE_DAY", viewableUntil: now + 1 }, true],
  ])("%s", (_, body, viewable) => {
    expect(albumMessageViewable(body, now)).toBe(viewable);
  });

  it.each([
    [0, "INDEFINITE"],
    [1, "ONCE"],
    ["TEN_MINUTES", "TEN_MINUTES"],
    ["WEEKLY", "INDEFINITE"],
    [undefined, "INDEFINITE"],
  ])("expiration %j reads %s", (value, expected) => {
    expect(expirationOf(value)).toBe(expected);
  });
});

describe("albums shared with me", () => {
  const item = (owner: string, id: string, expiration: unknown = "INDEFINITE"): SharedAlbumItem => ({
    album: { id, name: `A${id}`, viewable: true, expiresAt: null, expiration, coverUrl: null, imageCount: 1, videoCount: 0 },
    owner: { profileId: owner, displayName: owner === "9" ? null : `P${owner}`, onlineUntil: null, distanceKm: 1.25 },
  });

  it("groups per owner, orders by album id as a number and numbers each owner's albums", () => {
    const groups = groupSharedAlbums(
      [item("2", "100"), item("3", "7"), item("2", "20"), item("2", "3")],
      new Map([["2", { conversationId: "1:2", name: "Sam" }]]),
    );
    expect(groups.map((g) => [g.profileId, g.entries.map((e) => [e.album.id, e.albumNumber, e.totalAlbumsShared])])).toEqual([
      [
        "2",
        [
          ["3", 1, 3],
          ["20", 2, 3],
          ["100", 3, 3],
        ],
      ],
      ["3", [["7", 1, 1]]],
    ]);
    expect(groups[0].entries[0]).toMatchObject({ conversationId: "1:2", profileName: "P2", distanceMetres: 1250 });
    expect(groups[1].entries[0].conversationId).toBeNull();
  });

  it("names an owner by the chat when the service gives no name, and prefers the cached expiration", () => {
    const [g] = groupSharedAlbums([item("9", "5", "ONE_DAY")], new Map([["9", { conversationId: "1:9", name: "Mira" }]]), new Map([["5", "ONCE"]]));
    expect(g.entries[0]).toMatchObject({ profileName: "Mira", expirationType: "ONCE" });
  });
});

describe("unnamed owners", () => {
  const item = (albumId: string, profileId: string, displayName: string | null) => ({
    album: { id: albumId, name: "", viewable: true, expiresAt: null, expiration: "INDEFINITE", coverUrl: null, imageCount: 1, videoCount: 0 },
    owner: { profileId, displayName, onlineUntil: null, distanceKm: null },
  });

  it("asks for each unnamed owner once, 50 at a time", () => {
    const items = [...Array.from({ length: 120 }, (_, i) => item(String(i), String(5000 + (i % 101)), null)), item("x", "9", "Named")];
    const batches = unnamedOwnerBatches(items);
    expect(batches.map((b) => b.length)).toEqual([50, 50, 1]);
    expect(batches.flat()).not.toContain("9");
  });

  it("fills in names, online time and distance the list left out", () => {
    const profiles = new Map(
      ownerProfilesOf({ items: [{ id: 7, displayName: "Ren", onlineUntil: 5, distanceMeters: 1500 }, { profileId: "9", displayName: "" }, null] }).map((p) => [p.profileId, p]),
    );
    const [filled, kept] = withOwnerProfiles([item("1", "7", null), item("2", "9", "Known")], profiles);
    expect(filled.owner).toEqual({ profileId: "7", displayName: "Ren", onlineUntil: 5, distanceKm: 1.5 });
    expect(kept.owner.displayName).toBe("Known");
  });
});

describe("no longer shared", () => {
  it("keeps, once each, the albums seen in chats that the service no longer lists, never my own", () => {
    const cached = [
      { albumId: "77", albumName: "Lake weekend", ownerProfileId: "1002", conversationId: "1001:1002" },
      { albumId: "80", albumName: "Old", ownerProfileId: "1002", conversationId: "1001:1002" },
      { albumId: "80", albumName: "Older copy", ownerProfileId: "1002", conversationId: "1001:1002" },
      { albumId: "201", albumName: "Mine", ownerProfileId: "1001", conversationId: "1001:1002" },
    ];
    const shared = [
      {
        album: { id: "77", name: "Lake weekend", viewable: true, expiresAt: null, expiration: "INDEFINITE", coverUrl: null, imageCount: 1, videoCount: 0 },
        owner: { profileId: "1002", displayName: "Sam", onlineUntil: null, distanceKm: null },
      },
    ];
    expect(noLongerShared(cached, shared, "1001").map((c) => [c.albumId, c.albumName])).toEqual([["80", "Old"]]);
  });
});
