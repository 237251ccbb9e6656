// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { conversationMessages, getConversation, getMessage, saveConversation, setConversationField, type ContactStatusDb } from "../../db";
import { profileHarness } from "../../db/testing/harness";
import { RealtimeClient } from "../../realtime/client";
import type { ChatApi } from "../../domain/chat/api";
import { ChatSession } from "./chatSession";
import { clearGroups, storeGroup } from "../../domain/groups/store";
import type { Group } from "../../domain/groups/api";

async function session(blocked: { byMe?: string[]; byThem?: string[] } = {}) {
  const { db } = await profileHarness();
  await db.switchTo("1001");
  const acks: string[] = [];
  const events: { name: string; detail: unknown }[] = [];
  for (const name of [
    "tz:chat-system-message",
    "tz:chat-archive-state",
    "tz:chat-hide-state",
    "tz:chat-realtime-event",
    "tz:chat-reaction-received",
    "tz:group-invitation-received",
  ])
    window.addEventListener(name, (e) => events.push({ name, detail: (e as CustomEvent).detail }));
  const s = new ChatSession({
    me: "1001",
    db,
    contacts: { clearUnread: async () => {}, countReceived: async () => {} } as unknown as ContactStatusDb,
    api: { acknowledgeEvent: async (id: string) => void acks.push(id) } as unknown as ChatApi,
    safety: { getBlockedProfileIds: async () => blocked.byMe ?? [], getBlockedByProfileIds: async () => blocked.byThem ?? [] },
    client: new RealtimeClient({ bridge: { invoke: async () => null, listen: async () => () => {} } }),
    lifecycle: null,
  });
  await saveConversation(db, {
    id: "1001:2002",
    name: "Sam",
    participants: [{ profileId: "1001" }, { profileId: "2002" }],
    lastActivityAt: 10,
    unreadCount: 0,
    lastMessage: { messageId: "m0", text: "hi" },
  }, "2002");
  return { s, db, acks, events };
}

const message = (id: string, senderId = "2002") => ({
  type: "message",
  id: `ev-${id}`,
  seq: 1,
  data: { id, conversationId: "1001:2002", senderId, type: "Text", body: { text: id }, sentAt: 50 },
});

describe("the chat session's events", () => {
  it("stores a live message, acknowledges it and tells the screens only afterwards", async () => {
    const { s, db, acks, events } = await session();
    await s.handle(message("m1"), false);
    expect(acks).toEqual(["ev-m1"]);
    expect(await getMessage(db, "m1")).not.toBeNull();
    expect((await getConversation(db, "1001:2002"))?.entry.lastMessage).toMatchObject({ messageId: "m1", text: "m1" });
    expect(events.at(-1)?.name).toBe("tz:chat-realtime-event");
    // A replay from the log is neither acknowledged nor announced.
    await s.handle(message("m2"), true);
    expect(acks).toEqual(["ev-m1"]);
    expect(events.filter((e) => e.name === "tz:chat-realtime-event")).toHaveLength(1);
  });

  it("unhides a hidden conversation when someone else writes", async () => {
    const { s, db, events } = await session();
    await setConversationField(db, "1001:2002", "hidden", true);
    await s.handle(message("m1", "1001"), false);
    expect((await getConversation(db, "1001:2002"))?.hidden).toBe(true);
    await s.handle(message("m2"), false);
    expect((await getConversation(db, "1001:2002"))?.hidden).toBe(false);
    expect(events.find((e) => e.name === "tz:chat-hide-state")?.detail).toEqual({ conversationId: "1001:2002", hidden: false });
  });

  it("does not bring back a deleted message when a late copy arrives", async () => {
    const { s, db } = await session();
    await s.handle(message("m1"), false);
    await s.handle({ type: "message.deleted", data: { messageId: "m1" } }, false);
    await s.handle(message("m1"), true);
    expect(await getMessage(db, "m1")).toBeNull();
  });

  it("archives on a block with one marker for a repeat within 5 s, and unarchives when it ends", async () => {
    const { s, db } = await session();
    const block = { type: "block.changed", data: { profileId: "2002", blockedByMe: true, conversationId: "1001:2002" } };
    await s.handle(block, false);
    await s.handle(block, false);
    let stored = await getConversation(db, "1001:2002");
    expect([stored?.archived, stored?.archivedReason, stored?.blockState]).toEqual([true, "ws_delete", "blocked_by_me"]);
    await s.handle({ type: "block.changed", data: { profileId: "2002", conversationId: "1001:2002" } }, false);
    stored = await getConversation(db, "1001:2002");
    expect([stored?.archived, stored?.blockState]).toEqual([false, null]);
    const markers = (await conversationMessages(db, "1001:2002")).map((m) => m.type);
    expect(markers).toEqual(["SystemBlockedBySelf", "SystemUnblockedBySelf"]);
  });

  it("finds blocks made elsewhere in the full check and announces the markers together", async () => {
    const { s, db, events } = await session({ byThem: ["2002"] });
    await s.fullBlockCheck();
    expect((await getConversation(db, "1001:2002"))?.archivedReason).toBe("ws_delete");
    const announced = events.filter((e) => e.name === "tz:chat-system-message");
    expect(announced).toHaveLength(1);
    expect((announced[0].detail as { type: string }[]).map((m) => m.type)).toEqual(["SystemBlocked"]);
  });

  it("announces a reaction of someone else to my message once, live only", async () => {
    const { s, events } = await session();
    const mine = (reactions: { profileId: string; type: number }[]) => {
      const m = message("m1", "1001");
      return { ...m, data: { ...m.data, reactions } };
    };
    await s.handle(mine([]), false);
    await s.handle(mine([{ profileId: "1001", type: 1 }]), false);
    await s.handle(mine([{ profileId: "1001", type: 1 }, { profileId: "2002", type: 1 }]), true);
    await s.handle(mine([{ profileId: "1001", type: 1 }, { profileId: "2002", type: 1 }]), false);
    const reacted = () => events.filter((e) => e.name === "tz:chat-reaction-received").map((e) => e.detail);
    // The replay stored the reaction: the live copy brings nothing new.
    expect(reacted()).toEqual([]);
    await s.handle(mine([{ profileId: "1001", type: 1 }, { profileId: "2002", type: 1 }, { profileId: "3003", type: 1 }]), false);
    expect(reacted()).toEqual([{ conversationId: "1001:2002", messageId: "m1", profileId: "3003" }]);
  });

  it("announces a live invitation only for a group this device does not know", async () => {
    const { s, events } = await session();
    clearGroups();
    const invited = (id: string) => ({ type: "group.invited", data: { group: { id, name: "Book club", members: [] } } });
    await s.handle(invited("6001"), false);
    await s.handle(invited("6002"), true);
    storeGroup({ id: "6003", conversationId: "group:6003", myStatus: "INVITED" } as Group, null);
    await s.handle(invited("6003"), false);
    clearGroups();
    expect(events.filter((e) => e.name === "tz:group-invitation-received").map((e) => e.detail)).toEqual([
      { id: "6001", conversationId: "group:6001", name: "Book club", members: [] },
    ]);
  });
});
