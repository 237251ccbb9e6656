import { describe, expect, it } from "vitest";
import type { InboxRow } from "../../domain/chat/inboxModel";
import { conversationPath, directRowWith, provisionalRow, readChatTarget } from "./target";

const row = (id: string, partner: string | number, archivedReason: string | null = null): InboxRow => ({
  ...provisionalRow(String(partner), { displayName: "P" }),
  id,
  participants: [{ profileId: "1001" }, { profileId: partner as string }],
  archivedReason,
});

describe("the chat opened for a person", () => {
  it.each([
    ["?targetProfileId=1002&returnTo=%2Fprofile%2F1002", { profileId: "1002", returnTo: "/profile/1002" }],
    ["?targetProfileId=1002", { profileId: "1002", returnTo: null }],
    ["?targetProfileId=12ab&returnTo=%2F%2Fevil.example", { profileId: null, returnTo: null }],
    ["?targetProfileId=&returnTo=https%3A%2F%2Fevil.example", { profileId: null, returnTo: null }],
    ["", { profileId: null, returnTo: null }],
  ])("reads %j", (search, expected) => expect(readChatTarget(search)).toEqual(expected));

  it("finds the person's direct conversation, an active one before an archived one, never a group", () => {
    const rows = [row("group:5001", "1002"), row("1001:1002", "1002", "not_found"), row("1001:3002", 3002), row("1002:1001", "1002")];
    expect(directRowWith(rows, "1001", "1002")?.id).toBe("1002:1001");
    expect(directRowWith(rows.slice(0, 2), "1001", "1002")?.id).toBe("1001:1002");
    // Ids the service sends as numbers still match.
    expect(directRowWith(rows, "1001", "3002")?.id).toBe("1001:3002");
    expect(directRowWith(rows, "1001", "4000")).toBeNull();
  });

  it("keeps where it came from in the conversation's address", () => {
    expect(conversationPath("1001:1002", "/profile/1002")).toBe("/chat/1001%3A1002?returnTo=%2Fprofile%2F1002");
    expect(conversationPath("1001:1002", null)).toBe("/chat/1001%3A1002");
  });
});
