// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { getSetting } from "../../../db";
import { profileHarness } from "../../../db/testing/harness";
import { cleanPhrases, loadPhrases, orderPhrases, phraseOrderKey, phrasesUpdatedEvent, planPhraseSave, savePhrases, type Phrase } from "./phrases";

const p = (id: string, text: string): Phrase => ({ id, text });

function service(initial: Phrase[], fail: { add?: string; remove?: string } = {}) {
  let list = [...initial];
  let next = 900;
  const calls: string[] = [];
  return {
    calls,
    list: () => list,
    getSavedPhrases: vi.fn(async () => list.map((x) => ({ ...x }))),
    addSavedPhrase: async (text: string) => {
      calls.push(`add ${text}`);
      if (text === fail.add) throw new Error("refused");
      const made = { id: String(next++), text };
      list = [...list, made];
      return made;
    },
    deleteSavedPhrase: async (id: string) => {
      calls.push(`delete ${id}`);
      if (id === fail.remove) throw new Error("refused");
      list = list.filter((x) => x.id !== id);
    },
  };
}

describe("saved phrases", () => {
  it.each([
    ["nothing changed", ["a", "b"], [], [], ["a", "b"]],
    ["a text removed", ["b"], ["1"], [], ["b"]],
    ["a text added, blanks and repeats dropped", [" a ", "", "b", "c", "c"], [], ["c"], ["a", "b", "c"]],
    ["reordered only", ["b", "a"], [], [], ["b", "a"]],
    ["a text edited: the old one goes, the new one comes", ["a", "bee"], ["2"], ["bee"], ["a", "bee"]],
  ])("plans a save with %s", (_name, edited, removed, added, texts) => {
    const plan = planPhraseSave([p("1", "a"), p("2", "b")], edited);
    expect(plan.remove.map((x) => x.id)).toEqual(removed);
    expect(plan.add).toEqual(added);
    expect(plan.texts).toEqual(texts);
  });

  it("orders by the stored ids, the others after in the service's order, without blank or repeated texts", () => {
    const list = cleanPhrases([
      { id: 1, text: "one" },
      { id: 2, text: " two " },
      { id: 3, text: "" },
      { id: 4, text: "one" },
      { id: 5, text: "five" },
    ]);
    expect(list).toEqual([p("1", "one"), p("2", "two"), p("5", "five")]);
    expect(orderPhrases(list, ["5", "gone", "1"]).map((x) => x.id)).toEqual(["5", "1", "2"]);
    expect(orderPhrases(list, "not a list").map((x) => x.id)).toEqual(["1", "2", "5"]);
  });

  it("saves the diff, keeps ids, stores the order and goes on past a single failure", async () => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    const api = service([p("1", "a"), p("2", "b"), p("3", "c")], { remove: "3", add: "bad" });
    const heard: unknown[] = [];
    const listener = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener(phrasesUpdatedEvent, listener);
    const warn = vi.fn();
    const saved = await savePhrases({ api, db: h.db, log: { warn } }, api.list(), ["new", "bad", "b", "a"]);
    window.removeEventListener(phrasesUpdatedEvent, listener);
    expect(api.calls).toEqual(["delete 3", "add new", "add bad"]);
    expect(saved).toEqual([p("900", "new"), p("2", "b"), p("1", "a")]);
    expect(await getSetting(h.db, phraseOrderKey)).toEqual(["900", "2", "1"]);
    expect(heard).toEqual([["new", "b", "a"]]);
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("moves the legacy table's phrases once, and falls back to the last list when the service fails", async () => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    await h.db.write("seed", async (c) => {
      await c.execute("INSERT INTO saved_phrases (phrase, created_at) VALUES ('old one', 1), ('a', 2)");
    });
    const api = service([p("1", "a")]);
    expect((await loadPhrases("1", api, h.db)).map((x) => x.text)).toEqual(["a", "old one"]);
    expect(api.calls).toEqual(["add old one"]);
    expect(await h.db.select("SELECT * FROM saved_phrases")).toEqual([]);
    api.getSavedPhrases.mockRejectedValueOnce(new Error("down"));
    expect((await loadPhrases("1", api, h.db)).map((x) => x.text)).toEqual(["a", "old one"]);
    api.getSavedPhrases.mockRejectedValueOnce(new Error("down"));
    await expect(loadPhrases("other", api, h.db)).rejects.toThrow("down");
    expect(api.calls).toEqual(["add old one"]);
  });
});
