import { describe, expect, it } from "vitest";
import { PreviewRebuilder, needsRebuild, type MessageLike } from "./previews";

const row = (lastMessage: Record<string, unknown> | null, lastActivityAt = 5) => ({ id: "1:2", lastActivityAt, lastMessage });

describe("a preview that needs rebuilding", () => {
  it.each([
    ["text present", { type: "Text", text: "hi" }, false],
    ["blank text", { type: "Text", text: "  " }, true],
    ["no text, no kind", { messageId: "m1", text: null }, true],
    ["an unknown kind without text", { type: "Poll" }, true],
    ["a picture", { type: "Image", text: null }, false],
    ["a group event", { type: "GroupEvent" }, false],
    ["an invitation row", { type: "GroupInvite", messageId: "invite:7" }, false],
    ["a local marker", { type: "SystemGroupLeft" }, false],
  ])("%s", (_, preview, expected) => {
    expect(needsRebuild(row(preview))).toBe(expected);
  });

  it("none at all only when the chat has had activity", () => {
    expect(needsRebuild(row(null, 5))).toBe(true);
    expect(needsRebuild(row(null, 0))).toBe(false);
  });
});

describe("rebuilding previews", () => {
  const message = (id: string, sentAt: number, text: string | null, type = "Text"): MessageLike => ({
    id,
    senderId: "2",
    type,
    body: text === null ? null : { text },
    sentAt,
  });

  function sources(stored: Record<string, MessageLike | null>, service: Record<string, MessageLike[]>) {
    const asked: string[] = [];
    return {
      asked,
      rebuilder: new PreviewRebuilder({
        newestStored: async (id) => stored[id] ?? null,
        firstPage: async (id) => {
          asked.push(id);
          if (!(id in service)) throw new Error("offline");
          return service[id];
        },
        log: () => {},
      }),
    };
  }
  const blank = (id: string, at = 5, messageId: string | null = null) => ({ id, lastActivityAt: at, lastMessage: { messageId, type: "Text", text: "" } });

  it("takes the newest stored message when it is the row's, else the service's newest, and leaves rows that need nothing", async () => {
    const page = [message("a", 1, "older"), message("b", 3, "newest"), message("c", 2, "middle")];
    const { rebuilder, asked } = sources(
      { "1:2": message("s1", 9, "stored text"), "1:5": message("s1", 9, "stored text"), "1:6": message("old", 2, "stale") },
      { "1:3": page, "1:5": page, "1:6": page },
    );
    const fine = { id: "1:4", lastActivityAt: 5, lastMessage: { type: "Text", text: "fine" } };
    const out = await rebuilder.rebuild([blank("1:2", 9, "s1"), blank("1:3"), fine, blank("1:5", 9, "b"), blank("1:6", 5)]);
    expect(Object.fromEntries([...out].map(([id, p]) => [id, [p.messageId, p.text]]))).toEqual({
      "1:2": ["s1", "stored text"],
      "1:3": ["b", "newest"],
      // The device does not hold the message the row names, or holds only older ones.
      "1:5": ["b", "newest"],
      "1:6": ["b", "newest"],
    });
    expect(asked.sort()).toEqual(["1:3", "1:5", "1:6"]);
  });

  it("asks the service once per conversation and activity time, again after a failure or new activity", async () => {
    const service: Record<string, MessageLike[]> = { "1:3": [message("b", 3, "newest")] };
    const { rebuilder, asked } = sources({}, service);
    await rebuilder.rebuild([blank("1:3")]);
    await rebuilder.rebuild([blank("1:3")]);
    expect(asked).toEqual(["1:3"]);
    await rebuilder.rebuild([blank("1:3", 6)]);
    expect(asked).toEqual(["1:3", "1:3"]);

    const out = await rebuilder.rebuild([blank("1:9"), blank("1:3", 6)]);
    expect([...out.keys()]).toEqual(["1:3"]);
    await rebuilder.rebuild([blank("1:9")]);
    expect(asked.filter((id) => id === "1:9")).toHaveLength(2);
  });

  it("keeps a group event's body for its sentence", async () => {
    const { rebuilder } = sources({ "group:4": { id: "g", senderId: "0", type: "GroupEvent", body: { kind: "renamed" }, sentAt: 1 } }, {});
    // No preview at all: the stored message counts when it is as new as the row's activity.
    const out = await rebuilder.rebuild([{ id: "group:4", lastActivityAt: 1, lastMessage: null }]);
    expect(out.get("group:4")).toMatchObject({ type: "GroupEvent", groupEvent: { kind: "renamed" }, text: null });
  });
});
