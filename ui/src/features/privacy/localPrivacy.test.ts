import { beforeEach, describe, expect, it, vi } from "vitest";
import { getSetting } from "../../db";
import { profileHarness } from "../../db/testing/harness";
import {
  compareWithService,
  defaultPrivacy,
  loadLocalPrivacy,
  localPrivacy,
  reconcileIncognito,
  sendsReceipts,
  setIncognito,
  setReceiptException,
  toggleIncognito,
  type LocalPrivacy,
} from "./localPrivacy";

async function signedIn() {
  const h = await profileHarness();
  await h.db.switchTo("1001");
  await loadLocalPrivacy(h.db);
  return h;
}

beforeEach(() => localPrivacy.set(defaultPrivacy));

describe("incognito against the service", () => {
  it.each([
    // local, service, service answers, sent, local afterwards
    [true, false, "refuses", true, false],
    [true, false, "accepts", true, true],
    [false, true, "refuses", false, false],
    [true, true, "refuses", null, true],
    [false, undefined, "refuses", null, false],
  ] as const)("local %s, service %s, the service %s: sends %s, local ends %s", async (local, service, answer, sent, after) => {
    const h = await signedIn();
    await setIncognito(h.db, local);
    const sendIncognito = vi.fn(() => (answer === "refuses" ? Promise.reject(new Error("forbidden")) : Promise.resolve()));
    await reconcileIncognito({ db: h.db, sendIncognito }, service);
    expect(sendIncognito.mock.calls).toEqual(sent === null ? [] : [[sent]]);
    expect(localPrivacy.get().incognito).toBe(after);
    expect((await getSetting<LocalPrivacy>(h.db, "privacy"))?.incognito).toBe(after);
  });

  it("a refused switch-on goes back off, a refused switch-off stays off", async () => {
    const h = await signedIn();
    const refuse = { db: h.db, sendIncognito: () => Promise.reject(new Error("forbidden")) };
    const seen: boolean[] = [];
    const stop = localPrivacy.subscribe((p) => seen.push(p.incognito));
    expect(await toggleIncognito(refuse, true)).toBe(false);
    stop();
    expect(seen).toEqual([true, false]);
    await setIncognito(h.db, true);
    expect(await toggleIncognito(refuse, false)).toBe(false);
    expect(localPrivacy.get().incognito).toBe(false);
  });
});

describe("read-receipt values at sign-in", () => {
  const service = { privacy: { hideReadReceipts: true, hideMyViews: false }, chat: { readReceiptToggle: false } };
  it("a profile never compared takes the stricter side and marks its exceptions pending", () => {
    const local = { ...defaultPrivacy, recordProfileViews: false, exceptions: { c1: true } };
    expect(compareWithService(local, service)).toMatchObject({
      hideReadReceipts: true,
      showReadReceiptToggle: false,
      recordProfileViews: false,
      pendingConversations: ["c1"],
      sync: "synced",
    });
  });
  it("a synced profile takes the service's values; a dirty one keeps its own", () => {
    const synced = { ...defaultPrivacy, sync: "synced" as const, recordProfileViews: false };
    expect(compareWithService(synced, service)).toMatchObject({ hideReadReceipts: true, showReadReceiptToggle: false, recordProfileViews: true });
    const dirty = { ...defaultPrivacy, sync: "dirty" as const };
    expect(compareWithService(dirty, service)).toBe(dirty);
  });
});

describe("one conversation's read receipts", () => {
  it("hides them for that chat only, removes the exception with null, and never sends them in incognito", async () => {
    const h = await signedIn();
    const patchConversation = vi.fn().mockResolvedValue(undefined);
    await setReceiptException({ db: h.db, patchConversation }, "c1", true);
    expect(patchConversation).toHaveBeenLastCalledWith("c1", true);
    expect([sendsReceipts(localPrivacy.get(), "c1"), sendsReceipts(localPrivacy.get(), "c2")]).toEqual([false, true]);
    expect((await getSetting<LocalPrivacy>(h.db, "privacy"))?.exceptions).toEqual({ c1: true });

    await setReceiptException({ db: h.db, patchConversation }, "c1", false);
    expect(patchConversation).toHaveBeenLastCalledWith("c1", null);
    expect(localPrivacy.get()).toMatchObject({ exceptions: {}, pendingConversations: [] });

    localPrivacy.set({ ...localPrivacy.get(), incognito: true });
    expect(sendsReceipts(localPrivacy.get(), "c2")).toBe(false);
  });

  it.each([
    [403, []],
    [429, ["c1"]],
    [401, ["c1"]],
    [0, ["c1"]],
  ])("a refusal with status %s leaves pending %j", async (status, pending) => {
    const h = await signedIn();
    const refused = Object.assign(new Error("no"), { status });
    await setReceiptException({ db: h.db, patchConversation: () => Promise.reject(refused) }, "c1", true);
    expect(localPrivacy.get().pendingConversations).toEqual(pending);
    expect(localPrivacy.get().exceptions).toEqual({ c1: true });
  });
});
