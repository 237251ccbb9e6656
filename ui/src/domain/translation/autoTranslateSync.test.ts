// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { profileHarness } from "../../db/testing/harness";
import { isEnabled } from "./autoTranslate";
import { adoptAutoTranslate, loadAutoTranslate, toggleAutoTranslate } from "./autoTranslateSync";

// The switch between the profile database and the service, on a real profile database.

async function harness() {
  const h = await profileHarness();
  await h.db.switchTo("1001");
  const sent: [string, boolean][] = [];
  let refuse = false;
  const send = async (id: string, on: boolean) => {
    sent.push([id, on]);
    if (refuse) throw new Error("offline");
  };
  return { db: h.db, sent, send, refuse: (r: boolean) => (refuse = r) };
}

describe("the auto-translate switch and the service", () => {
  it("stores the flip before the service answers, and records the service's copy once it has it", async () => {
    const h = await harness();
    const { maps, sent } = await toggleAutoTranslate(h.db, "1001:1002", h.send);
    expect(isEnabled(maps, "1001:1002")).toBe(true);
    await sent;
    expect(h.sent).toEqual([["1001:1002", true]]);
    expect(await loadAutoTranslate(h.db)).toEqual({ enabledConversations: { "1001:1002": true }, syncedConversations: { "1001:1002": true } });
  });

  it("keeps a choice the service did not take, and sends it again when the list disagrees", async () => {
    const h = await harness();
    h.refuse(true);
    await (await toggleAutoTranslate(h.db, "1001:1002", h.send)).sent;
    expect(await loadAutoTranslate(h.db)).toEqual({ enabledConversations: { "1001:1002": true }, syncedConversations: {} });

    h.refuse(false);
    await adoptAutoTranslate(h.db, [{ id: "1001:1002", autoTranslate: false }], h.send);
    expect(h.sent).toEqual([
      ["1001:1002", true],
      ["1001:1002", true],
    ]);
    expect(await loadAutoTranslate(h.db)).toEqual({ enabledConversations: { "1001:1002": true }, syncedConversations: { "1001:1002": true } });
  });

  it("lets the service's values win where this device has not changed them, and ignores chats it says nothing of", async () => {
    const h = await harness();
    await (await toggleAutoTranslate(h.db, "a", h.send)).sent;
    await adoptAutoTranslate(
      h.db,
      [
        { id: "a", autoTranslate: false },
        { id: "b", autoTranslate: true },
        { id: "c", autoTranslate: null },
        { id: "d" },
      ],
      h.send,
    );
    expect(await loadAutoTranslate(h.db)).toEqual({ enabledConversations: { b: true }, syncedConversations: { b: true } });
    expect(h.sent).toEqual([["a", true]]);
  });

  it("does not record an answer the user has already changed again", async () => {
    const h = await harness();
    let answer: () => void = () => {};
    const slow = (id: string, on: boolean) => {
      h.sent.push([id, on]);
      return on ? new Promise<void>((r) => (answer = r)) : Promise.resolve();
    };
    const first = await toggleAutoTranslate(h.db, "a", slow);
    await (await toggleAutoTranslate(h.db, "a", slow)).sent;
    answer();
    await first.sent;
    expect(await loadAutoTranslate(h.db)).toEqual({ enabledConversations: {}, syncedConversations: {} });
    expect(h.sent).toEqual([
      ["a", true],
      ["a", false],
    ]);
  });
});
