import { describe, expect, it } from "vitest";
import { ContactStatusDb, getSetting } from "../../db";
import { profileHarness, recordingLog } from "../../db/testing/harness";
import { SqlAdapter } from "../../db/testing/sqlAdapter";
import { NicknameSync, knownKey, parseNicknames } from "./nicknames";

async function setup(remote: Record<string, unknown>[], refuse = false) {
  const h = await profileHarness();
  await h.db.switchTo("1");
  const contacts = new ContactStatusDb({ sql: await SqlAdapter.create(), log: recordingLog(), now: () => 5000, sleep: async () => {} });
  const sent: [string, string][] = [];
  const api = {
    getNicknames: async () => remote,
    putNickname: async (id: string, nickname: string) => {
      if (refuse) throw new Error("refused");
      sent.push([id, nickname]);
    },
  };
  const sync = new NicknameSync({ me: "1", contacts, db: h.db, api });
  return { h, contacts, sent, sync };
}

describe("nicknames with the service", () => {
  it("reads the service's list leniently", () => {
    expect(
      parseNicknames([
        { profileId: 7, nickname: " Max ", updatedAt: 3 },
        { profileId: "8", nickname: "   " },
        { nickname: "no id" },
        { profileId: "9", nickname: "Bo", updatedAt: "soon" },
      ]),
    ).toEqual([
      { profileId: "7", nickname: "Max", updatedAt: 3 },
      { profileId: "9", nickname: "Bo", updatedAt: 0 },
    ]);
  });

  it("stores a nickname from another device at start, then sends the user's changes cut to 100 characters", async () => {
    const s = await setup([{ profileId: "3005", nickname: "Nono", updatedAt: 10 }]);
    s.sync.start();
    await s.sync.run();
    expect(await s.contacts.nicknamesOf(["3005"])).toEqual({ 3005: "Nono" });
    expect(await getSetting(s.h.db, knownKey)).toEqual(["3005"]);

    await s.contacts.setNickname("3002", "M".repeat(120));
    await s.sync.settled();
    await s.contacts.setNickname("3005", "  ");
    await s.sync.settled();
    expect(s.sent).toEqual([
      ["3002", "M".repeat(100)],
      ["3005", ""],
    ]);
    expect(await getSetting(s.h.db, knownKey)).toEqual(["3002"]);
    s.sync.stop();
    expect(s.contacts.onNicknameChanged).toBeNull();
  });

  it("lets the prompt hear that the service refused a change", async () => {
    const s = await setup([], true);
    s.sync.start();
    await s.contacts.setNickname("3002", "Mimi");
    await expect(s.sync.settled()).rejects.toThrow("refused");
    // The chain goes on after a failure.
    await s.sync.run();
  });
});
