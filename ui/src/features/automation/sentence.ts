import type { Action, Condition, Rule, Trigger } from "../../domain/automation/rules";

// A rule read aloud: "When … and … then …".

type T = (key: string, options?: Record<string, unknown>) => string;

// "a, b or c": every item but the last joined with ", ", the last with the word.
export function joinWith(items: readonly string[], word: string): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} ${word} ${items[items.length - 1]}`;
}

const triggerKeys: Record<Trigger, string> = {
  new_chat: "settings_automation.sentence.new_chat",
  tap_received: "settings_automation.sentence.tap_received",
  message_received: "settings_automation.sentence.message_received",
};

const fieldKeys: Record<string, string> = {
  bio_contains_keyword: "bio",
  message_contains_keyword: "message",
  display_name_contains_keyword: "display_name",
  x_handle_contains_keyword: "x_handle",
  instagram_handle_contains_keyword: "instagram_handle",
  facebook_handle_contains_keyword: "facebook_handle",
  onlyfans_handle_contains_keyword: "onlyfans_handle",
  justforfans_handle_contains_keyword: "justforfans_handle",
};

const networkOf: Record<string, string> = {
  has_x_handle: "X",
  has_instagram_handle: "Instagram",
  has_facebook_handle: "Facebook",
  has_onlyfans_handle: "OnlyFans",
  has_justforfans_handle: "JustForFans",
};

export function conditionPhrase(c: Condition, t: T): string {
  switch (c.type) {
    case "profile_picture":
      return t(c.has ? "settings_automation.sentence.has_picture" : "settings_automation.sentence.no_picture");
    case "age_above":
      return t("settings_automation.sentence.older_than", { value: c.value });
    case "age_below":
      return t("settings_automation.sentence.younger_than", { value: c.value });
    case "has_x_handle":
    case "has_instagram_handle":
    case "has_facebook_handle":
    case "has_onlyfans_handle":
    case "has_justforfans_handle":
      return t(c.has ? "settings_automation.sentence.has_handle" : "settings_automation.sentence.no_handle", {
        network: networkOf[c.type],
      });
    default: {
      const field = fieldKeys[c.type];
      const prefix = t(`settings_automation.fields.${field}.${c.negate ? "negated" : "prefix"}`);
      const words = c.useForbiddenList ? t("settings_automation.forbidden_keywords") : `"${c.keywords}"`;
      const suffix = t(`settings_automation.fields.${field}.suffix`, { defaultValue: "" });
      return [prefix, words, suffix].filter((s) => s !== "").join(" ");
    }
  }
}

export function actionPhrase(a: Action, t: T): string {
  return t(`settings_automation.sentence.action_${a.type}`);
}

export function ruleSentence(rule: Rule, t: T): string {
  const parts = [`${t("settings_automation.when")} ${joinWith(rule.triggers.map((x) => t(triggerKeys[x])), t("settings_automation.sentence.or"))}`];
  if (rule.conditions.length > 0) {
    const word = t(rule.matchMode === "any" ? "settings_automation.sentence.or" : "settings_automation.sentence.and");
    parts.push(`${t("settings_automation.sentence.and")} ${joinWith(rule.conditions.map((c) => conditionPhrase(c, t)), word)}`);
  }
  if (rule.actions.length > 0)
    parts.push(
      `${t("settings_automation.sentence.then")} ${joinWith(rule.actions.map((a) => actionPhrase(a, t)), t("settings_automation.sentence.and"))}`,
    );
  return parts.join(", ");
}

// A delay as the chooser shows it: automatic, at once, whole minutes, else seconds.
export function delayLabel(seconds: number | null, t: T): string {
  if (seconds === null) return t("settings_automation.automatic");
  if (seconds === 0) return t("settings_automation.at_once");
  if (seconds % 60 === 0) return t("settings_automation.delay_minutes", { count: seconds / 60 });
  return t("settings_automation.delay_seconds", { count: seconds });
}
