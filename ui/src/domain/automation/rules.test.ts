import { createInstance, type TFunction } from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import {
  appendKeyword,
  deleteRule,
  editorProblem,
  keywordCount,
  mergeFirstSync,
  mergeKeywords,
  normaliseRule,
  normaliseRules,
  withTriggers,
  type Rule,
} from "./rules";
import { delayLabel, ruleSentence } from "../../features/automation/sentence";

let tf: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  tf = i18n.t;
});
const t = (key: string, options?: Record<string, unknown>) => String(tf(key, options));
const message = (text: string, delaySeconds?: unknown) => ({ type: "send_message", text, delaySeconds });

describe("normalising a rule", () => {
  it("keeps the first ten actions and clamps delays into 0–600 seconds", () => {
    const rule = normaliseRule({
      id: "r1",
      name: "Greeter",
      actions: Array.from({ length: 12 }, (_, i) => message(`hello ${i}`, i === 0 ? 900 : i === 1 ? -5 : i === 2 ? 12.6 : undefined)),
    });
    expect(rule.actions).toHaveLength(10);
    expect(rule.actions.map((a) => (a.type === "send_message" ? a.text : ""))).toEqual(Array.from({ length: 10 }, (_, i) => `hello ${i}`));
    expect(rule.actions.slice(0, 4).map((a) => (a.type === "send_message" ? a.delaySeconds : "?"))).toEqual([600, 0, 13, null]);
  });

  it.each([
    ["unknown triggers dropped, an empty set defaults to a new chat", { triggers: ["lunar_eclipse"] }, (r: Rule) => r.triggers, ["new_chat"]],
    ["triggers kept in their own order", { triggers: ["message_received", "tap_received"] }, (r: Rule) => r.triggers, ["tap_received", "message_received"]],
    ["unknown actions dropped", { actions: [{ type: "launch" }, { type: "block" }] }, (r: Rule) => r.actions, [{ type: "block" }]],
    ["a match mode other than any is all", { matchMode: "some" }, (r: Rule) => r.matchMode, "all"],
    ["an age without a number defaults to 25", { conditions: [{ type: "age_above" }] }, (r: Rule) => r.conditions, [{ type: "age_above", value: 25 }]],
    ["typing is off only when false", { actions: [message("a"), { ...message("b"), typing: false }] }, (r: Rule) => r.actions.map((a) => "typing" in a && a.typing), [true, false]],
    ["names cut to 200 characters", { name: "n".repeat(250) }, (r: Rule) => r.name.length, 200],
    ["conditions capped at 30", { conditions: Array.from({ length: 40 }, () => ({ type: "profile_picture", has: true })) }, (r: Rule) => r.conditions.length, 30],
  ])("%s", (_, raw, pick, expected) => {
    expect(pick(normaliseRule({ id: "x", ...raw }))).toEqual(expected);
  });

  it("gives a rule without an id a fresh one and keeps at most 100 rules", () => {
    const rules = normaliseRules(Array.from({ length: 120 }, () => ({ name: "r" })));
    expect(rules).toHaveLength(100);
    expect(new Set(rules.map((r) => r.id)).size).toBe(100);
  });

  it("drops message keyword conditions when no remaining trigger carries a message", () => {
    const rule = normaliseRule({
      id: "kw",
      triggers: ["new_chat", "message_received"],
      conditions: [
        { type: "message_contains_keyword", keywords: "crypto" },
        { type: "bio_contains_keyword", keywords: "bot" },
      ],
    });
    expect(withTriggers(rule, ["message_received"]).conditions).toHaveLength(2);
    expect(withTriggers(rule, ["tap_received"]).conditions.map((c) => c.type)).toEqual(["bio_contains_keyword"]);
  });
});

describe("keywords", () => {
  it("merges the local and the service's lists once each, whatever the case", () => {
    expect(mergeKeywords("snapchat\ncrypto", "Snapchat, bot")).toBe("snapchat, crypto, bot");
    const merged = mergeFirstSync(
      { rules: [], forbiddenWords: "Snapchat, bot" },
      { rules: [], forbiddenWords: "snapchat\ncrypto" },
    ).forbiddenWords;
    expect(keywordCount(merged)).toBe(3);
    expect(merged.toLowerCase().split(", ").sort()).toEqual(["bot", "crypto", "snapchat"]);
    expect(mergeKeywords(merged, merged)).toBe(merged);
  });

  it.each([
    ["", "lake", "lake"],
    ["  \n", "lake", "lake"],
    ["snapchat\ncrypto", "lake", "snapchat\ncrypto, lake"],
  ])("the list %j with %j added reads %j", (list, word, result) => {
    expect(appendKeyword(list, word)).toBe(result);
  });

  it("keeps a full list within its limit when a word is added", () => {
    expect(appendKeyword("x".repeat(20_000), "lake")).toHaveLength(20_000);
  });

  it("counts the non-empty trimmed pieces", () => {
    expect(keywordCount(" a ,, b\n\n c,")).toBe(3);
    expect(keywordCount("")).toBe(0);
  });
});

describe("the rule list", () => {
  const rules = normaliseRules([
    { id: "builtin", locked: true, name: "Spam guard" },
    { id: "mine", name: "Mine" },
  ]);

  it("never deletes a built-in rule", () => {
    expect(deleteRule(rules, "builtin").map((r) => r.id)).toEqual(["builtin", "mine"]);
    expect(deleteRule(rules, "mine").map((r) => r.id)).toEqual(["builtin"]);
  });

  it("merges at first sync: the service's rules, then local custom rules it lacks", () => {
    const local = normaliseRules([{ id: "builtin", locked: true }, { id: "shared", name: "old" }, { id: "local-only" }]);
    const remote = normaliseRules([{ id: "shared", name: "new" }, { id: "remote-only" }]);
    const merged = mergeFirstSync({ rules: local, forbiddenWords: "" }, { rules: remote, forbiddenWords: "" });
    expect(merged.rules.map((r) => `${r.id}:${r.name}`)).toEqual(["shared:new", "remote-only:", "local-only:"]);
  });

  it("refuses to save a rule without a name, an action or a message text", () => {
    const base = normaliseRule({ id: "e", name: "Name", actions: [{ type: "block" }] });
    expect(editorProblem(base)).toBeNull();
    expect(editorProblem({ ...base, name: "  " })).toBe("settings_automation.give_this_automation_a_name_before");
    expect(editorProblem({ ...base, actions: [] })).toBe("settings_automation.add_at_least_one_action_before");
    expect(editorProblem(normaliseRule({ ...base, actions: [message(" ")] }))).toBe("settings_automation.enter_a_message_to_send_before");
  });
});

describe("the rule's sentence", () => {
  it("reads triggers, conditions and actions with their joining words", () => {
    const rule = normaliseRule({
      id: "s",
      triggers: ["new_chat", "tap_received", "message_received"],
      matchMode: "any",
      conditions: [
        { type: "profile_picture", has: false },
        { type: "age_below", value: 21 },
        { type: "bio_contains_keyword", negate: true, useForbiddenList: true },
      ],
      actions: [{ type: "block" }, message("hi")],
    });
    expect(ruleSentence(rule, t)).toBe(
      "When a new chat starts, a tap is received or a message is received, and sender has no profile picture, sender is younger than 21 or sender's bio doesn't contain Forbidden Keywords, then block sender and send sender a message",
    );
  });

  it.each([
    [null, "Automatic"],
    [0, "At once"],
    [30, "30 seconds"],
    [300, "5 minutes"],
    [90, "90 seconds"],
  ])("labels a delay of %s as %s", (seconds, label) => {
    expect(delayLabel(seconds, t)).toBe(label);
  });
});
