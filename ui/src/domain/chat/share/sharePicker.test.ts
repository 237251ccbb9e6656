import { describe, expect, it } from "vitest";
import type { StoredConversation } from "../../../db";
import { filterShareChats, shareCandidates, shareToChats } from "./sharePicker";

function stored(id: string, at: number, change: Partial<StoredConversation> & { official?: boolean; group?: Record<string, unknown>; favorite?: boolean } = {}): StoredConversation {
  const partner = id.startsWith("group:") ? null : id.split(":")[1];
  const { official, group, favorite, ...rest } = change;
  return {
    conversationId: id,
    otherProfileId: partner,
    entry: {
      id,
      type: partner ? "direct" : "group",
      name: partner ? "" : `Group ${id}`,
      participants: partner ? [{ profileId: "1" }, { profileId: partner, displayName: `P${partner}`, official: official ?? false }] : [],
      lastActivityAt: at,
      unreadCount: 0,
      readAt: null,
      lastMessage: null,
      muted: false,
      pinned: false,
      favorite: favorite ?? false,
      rightNow: null,
      group: group ?? null,
    },
    archived: false,
    archivedReason: null,
    archivedAt: null,
    hidden: false,
    blockState: null,
    lastSeenInInboxAt: null,
    messagesSyncedActivityTimestamp: null,
    createdAt: 0,
    updatedAt: 0,
    ...rest,
  };
}

describe("the share-profile picker", () => {
  it("offers the chats that may take a profile, newest activity first", () => {
    const list = shareCandidates(
      [
        stored("1:2", 10),
        stored("1:3", 30, { hidden: true }),
        stored("1:4", 40, { blockState: "blocked_by_me" }),
        stored("1:5", 50, { official: true }),
        stored("1:6", 60, { favorite: true }),
        stored("1:9", 70),
        stored("group:7", 20),
        stored("group:8", 80, { group: { invited: true } }),
        stored("1:10", 90, { archived: true, archivedReason: "not_found" }),
      ],
      "1",
      "9",
    );
    expect(list.map((c) => [c.id, c.name, c.target])).toEqual([
      ["1:6", "P6", { profileId: "6" }],
      ["group:7", "Group group:7", { groupId: "7" }],
      ["1:2", "P2", { profileId: "2" }],
    ]);
    expect(filterShareChats(list, "", true, {}).map((c) => c.id)).toEqual(["1:6"]);
    expect(filterShareChats(list, " grou ", false, {}).map((c) => c.id)).toEqual(["group:7"]);
    expect(filterShareChats(list, "bes", false, { 2: "Bestie" }).map((c) => c.id)).toEqual(["1:2"]);
  });

  it("sends to each chosen chat in turn, counting the ones that failed", async () => {
    const chats = shareCandidates([stored("1:2", 3), stored("1:3", 2), stored("1:4", 1)], "1", "9");
    const steps: string[] = [];
    const outcome = await shareToChats(
      chats,
      async (c) => {
        steps.push(`send ${c.id}`);
        if (c.id === "1:3") throw new Error("refused");
      },
      (done, total) => steps.push(`${done}/${total}`),
    );
    expect(steps).toEqual(["0/3", "send 1:2", "1/3", "send 1:3", "2/3", "send 1:4", "3/3"]);
    expect(outcome).toEqual({ sent: ["1:2", "1:4"], failed: ["1:3"] });
  });
});
