import { describe, expect, it, vi } from "vitest";
import { normaliseRules, type AutomationState } from "./rules";
import { AutomationSync, automationStore, changedEvent, keys } from "./sync";

function world(stored: Record<string, unknown>, remote: AutomationState, patch?: (s: AutomationState) => Promise<AutomationState["rules"] | null>) {
  const storage = new Map(Object.entries(stored));
  const patches: AutomationState[] = [];
  const events: string[] = [];
  const sync = new AutomationSync({
    profileId: "1001",
    storage: { get: async (k) => storage.get(k) ?? null, set: async (k, v) => void storage.set(k, v) },
    remote: {
      getAutomation: async () => remote,
      patchAutomation: async (s) => {
        patches.push(s);
        return patch ? patch(s) : s.rules;
      },
    },
    emit: (e) => events.push(e),
  });
  return { sync, storage, patches, events };
}

const builtin = normaliseRules([{ id: "b", locked: true, name: "Guard" }])[0];
const mine = normaliseRules([{ id: "m", name: "Mine" }])[0];
const theirs = normaliseRules([{ id: "t", name: "Theirs" }])[0];

describe("keeping the rules in step with the service", () => {
  it("merges on the first sign-in and sends the merge", async () => {
    const w = world({ [keys.rules]: [builtin, mine], [keys.keywords]: { forbiddenWords: "Snapchat, bot" } }, { rules: [theirs], forbiddenWords: "snapchat\ncrypto" });
    await w.sync.signIn();
    expect(w.patches).toHaveLength(1);
    expect(w.patches[0].rules.map((r) => r.id)).toEqual(["t", "m"]);
    expect(w.patches[0].forbiddenWords).toBe("snapchat, crypto, bot");
    expect(w.storage.get(keys.mark)).toBe("synced");
    expect(w.events).toContain(changedEvent);
  });

  it("takes the service's copy after an earlier sync, and sends a dirty copy instead of reading", async () => {
    const synced = world({ [keys.rules]: [mine], [keys.mark]: "synced" }, { rules: [theirs], forbiddenWords: "" });
    await synced.sync.signIn();
    expect(synced.patches).toHaveLength(0);
    expect(automationStore.get().rules.map((r) => r.id)).toEqual(["t"]);

    const dirty = world({ [keys.rules]: [mine], [keys.mark]: "dirty" }, { rules: [theirs], forbiddenWords: "" });
    await dirty.sync.signIn();
    expect(dirty.patches.map((p) => p.rules.map((r) => r.id))).toEqual([["m"]]);
    expect(dirty.storage.get(keys.mark)).toBe("synced");
  });

  it("keeps a change made while the sign-in step reads the service's copy, and sends it", async () => {
    for (const mark of ["synced", null] as const) {
      let answer: ((s: AutomationState) => void) | null = null;
      const w = world({ [keys.rules]: [builtin], ...(mark ? { [keys.mark]: mark } : {}) }, { rules: [builtin], forbiddenWords: "" });
      w.sync["deps"].remote.getAutomation = () => new Promise<AutomationState>((r) => (answer = r));
      const signingIn = w.sync.signIn();
      // The service is being asked.
      await vi.waitFor(() => expect(answer).not.toBeNull());
      await w.sync.change({ rules: [{ ...builtin, enabled: !builtin.enabled }], forbiddenWords: "" });
      answer!({ rules: [builtin], forbiddenWords: "" });
      await signingIn;
      expect(w.patches.at(-1)?.rules[0].enabled).toBe(!builtin.enabled);
      expect(w.storage.get(keys.mark)).toBe("synced");
    }
  });

  it("keeps a change dirty when the service refuses it", async () => {
    const w = world({}, { rules: [], forbiddenWords: "" }, () => Promise.reject(new Error("offline")));
    await w.sync.load();
    await w.sync.change({ rules: [mine], forbiddenWords: "bot" });
    expect(w.storage.get(keys.mark)).toBe("dirty");
    expect(w.storage.get(keys.rules)).toEqual([mine]);
  });

  it("switching a built-in rule off marks the state dirty and syncs it", async () => {
    const w = world({ [keys.rules]: [builtin], [keys.mark]: "synced" }, { rules: [builtin], forbiddenWords: "" });
    await w.sync.load();
    const send = vi.fn();
    const stop = automationStore.subscribe((v) => send(v.mark));
    await w.sync.change({ rules: [{ ...builtin, enabled: false }], forbiddenWords: "" });
    stop();
    expect(send.mock.calls.map((c) => c[0])).toEqual(["dirty", "synced"]);
    expect(w.patches[0].rules[0].enabled).toBe(false);
  });
});
