// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getSetting } from "../../db";
import { profileHarness } from "../../db/testing/harness";
import { ApiFunctionError } from "../../net/errors";
import {
  adoptConversationChoices,
  changeConversationReceipts,
  compareWithService,
  defaultPrivacy,
  loadLocalPrivacy,
  localPrivacy,
  reconcileIncognito,
  sendsReceipt,
  setIncognito,
  syncReadReceipts,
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

describe("the conversation list's own choices at sign-in", () => {
  const local: LocalPrivacy = { ...defaultPrivacy, sync: "synced", exceptions: { a: true, b: false, p: false, off: true }, pendingConversations: ["p"] };
  it.each([
    // conversation, what the list says, the local exception afterwards
    ["a", false, false],
    ["b", undefined, undefined],
    ["b", null, undefined],
    ["new", true, true],
    ["p", true, false], // a local change on its way wins
  ] as const)("%s listed with %s ends %s", (id, listed, after) => {
    const next = adoptConversationChoices(local, [{ id, hideReadReceipts: listed }]);
    expect(next.exceptions[id]).toBe(after);
    // Chats the list does not carry (later pages) keep theirs.
    expect(next.exceptions.off).toBe(true);
  });
  it("answers the same state when the list agrees, so nothing is written", () => {
    expect(adoptConversationChoices(local, [{ id: "a", hideReadReceipts: true }, { id: "zz" }])).toBe(local);
  });
});

describe("per-conversation exceptions reach the service", () => {
  const settingsAnswer = () => Promise.resolve({});

  it("sends each change after the account values, null for a removed one, and forgets what was sent", async () => {
    const h = await signedIn();
    const calls: string[] = [];
    const deps = {
      db: h.db,
      updateMySettings: vi.fn(() => (calls.push("settings"), settingsAnswer())),
      setConversationReadReceipts: vi.fn((id: string, hide: boolean | null) => (calls.push(`${id}=${String(hide)}`), Promise.resolve())),
    };
    await changeConversationReceipts(deps, "1001:3002", true);
    await syncReadReceipts(deps);
    await changeConversationReceipts(deps, "1001:3002", null);
    await changeConversationReceipts(deps, "group:5001", false);
    await syncReadReceipts(deps);
    expect(calls.filter((c) => c !== "settings")).toEqual(["1001:3002=true", "1001:3002=null", "group:5001=false"]);
    expect(calls[0]).toBe("settings");
    const stored = await getSetting<LocalPrivacy>(h.db, "privacy");
    expect(stored).toMatchObject({ exceptions: { "group:5001": false }, pendingConversations: [], sync: "synced" });
  });

  it.each([
    // the service answers, the exception stays pending
    [404, false],
    [400, false],
    [401, true],
    [408, true],
    [429, true],
    [503, true],
    [0, true],
  ])("a call answered %s keeps the conversation pending: %s", async (status, pending) => {
    const h = await signedIn();
    const deps = {
      db: h.db,
      updateMySettings: vi.fn(settingsAnswer),
      setConversationReadReceipts: vi.fn(() => Promise.reject(new ApiFunctionError("refused", status))),
    };
    await changeConversationReceipts(deps, "1001:3002", true);
    await syncReadReceipts(deps);
    expect(localPrivacy.get().pendingConversations).toEqual(pending ? ["1001:3002"] : []);
    expect(localPrivacy.get().exceptions).toEqual({ "1001:3002": true });
  });

  it("a failed call stops the round and the next start sends the rest", async () => {
    const h = await signedIn();
    let up = false;
    const send = vi.fn(() => (up ? Promise.resolve() : Promise.reject(new ApiFunctionError("offline", 0))));
    const deps = { db: h.db, updateMySettings: vi.fn(settingsAnswer), setConversationReadReceipts: send };
    await changeConversationReceipts(deps, "a", true);
    await changeConversationReceipts(deps, "b", false);
    await syncReadReceipts(deps);
    expect(localPrivacy.get().pendingConversations).toEqual(["a", "b"]);
    // The next start: the stored state is read back and sent.
    localPrivacy.set(defaultPrivacy);
    await loadLocalPrivacy(h.db);
    up = true;
    send.mockClear();
    await syncReadReceipts(deps);
    expect(send.mock.calls).toEqual([
      ["a", true],
      ["b", false],
    ]);
    expect(localPrivacy.get().pendingConversations).toEqual([]);
  });
});

describe("whether marking read sends a receipt", () => {
  it.each([
    // incognito, account hides, exception, sends
    [false, false, undefined, true],
    [false, true, undefined, false],
    [false, true, false, true],
    [false, false, true, false],
    [true, false, false, false],
    [true, false, undefined, false],
  ] as const)("incognito %s, account hides %s, conversation %s: %s", (incognito, hide, exception, sends) => {
    const exceptions: Record<string, boolean> = exception === undefined ? {} : { c: exception };
    const p = { ...defaultPrivacy, incognito, hideReadReceipts: hide, exceptions };
    expect(sendsReceipt("c", p)).toBe(sends);
  });
});
