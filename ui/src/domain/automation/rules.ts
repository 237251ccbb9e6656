// The automation rule model: what a rule may hold, the defaults and caps applied on every
// load and save, the keyword list's arithmetic and the sign-in merge. No React here.

export const triggerTypes = ["new_chat", "tap_received", "message_received"] as const;
export type Trigger = (typeof triggerTypes)[number];

export const keywordConditionTypes = [
  "bio_contains_keyword",
  "message_contains_keyword",
  "display_name_contains_keyword",
  "x_handle_contains_keyword",
  "instagram_handle_contains_keyword",
  "facebook_handle_contains_keyword",
  "onlyfans_handle_contains_keyword",
  "justforfans_handle_contains_keyword",
] as const;
export type KeywordConditionType = (typeof keywordConditionTypes)[number];

export const handleConditionTypes = [
  "has_x_handle",
  "has_instagram_handle",
  "has_facebook_handle",
  "has_onlyfans_handle",
  "has_justforfans_handle",
] as const;
export type HandleConditionType = (typeof handleConditionTypes)[number];

export type Condition =
  | { type: "profile_picture"; has: boolean }
  | { type: "age_above" | "age_below"; value: number }
  | { type: KeywordConditionType; keywords: string; negate: boolean; useForbiddenList: boolean }
  | { type: HandleConditionType; has: boolean };
export type ConditionType = Condition["type"];

export type Action =
  | { type: "block" }
  | { type: "send_message"; text: string; delaySeconds: number | null; typing: boolean }
  | { type: "share_album"; albumId: string; albumName: string };
export type ActionType = Action["type"];

export interface Rule {
  id: string;
  enabled: boolean;
  name: string;
  nameKey?: string;
  names?: Record<string, string>;
  locked: boolean;
  triggers: Trigger[];
  matchMode: "all" | "any";
  conditions: Condition[];
  actions: Action[];
}

export const limits = {
  rules: 100,
  idLength: 64,
  nameLength: 200,
  conditions: 30,
  actions: 10,
  keywordsLength: 5000,
  textLength: 5000,
  albumNameLength: 200,
  maxDelaySeconds: 600,
  forbiddenWordsLength: 20_000,
} as const;

export const delayChoices = [null, 0, 10, 30, 60, 300] as const;
export const defaultAge = 25;

type Loose = Record<string, unknown>;
const isObject = (v: unknown): v is Loose => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown, max: number) => (typeof v === "string" ? v.slice(0, max) : "");

function uuid(): string {
  if (typeof crypto !== "undefined" && "randomUUID" in crypto) return crypto.randomUUID();
  return `rule-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

// The triggers under which the message text exists to be matched.
export const offersMessageKeyword = (triggers: readonly Trigger[]) =>
  triggers.includes("new_chat") || triggers.includes("message_received");

function normaliseCondition(raw: unknown): Condition | null {
  if (!isObject(raw)) return null;
  const type = raw.type;
  if (type === "profile_picture") return { type, has: raw.has !== false };
  if (type === "age_above" || type === "age_below") {
    const n = typeof raw.value === "number" && Number.isFinite(raw.value) ? Math.round(raw.value) : defaultAge;
    return { type, value: n };
  }
  if ((keywordConditionTypes as readonly unknown[]).includes(type))
    return {
      type: type as KeywordConditionType,
      keywords: text(raw.keywords, limits.keywordsLength),
      negate: raw.negate === true,
      useForbiddenList: raw.useForbiddenList === true,
    };
  if ((handleConditionTypes as readonly unknown[]).includes(type)) return { type: type as HandleConditionType, has: raw.has !== false };
  return null;
}

// None means automatic; anything else is whole seconds within the allowed range.
export function clampDelay(raw: unknown): number | null {
  if (typeof raw !== "number" || !Number.isFinite(raw)) return null;
  return Math.min(limits.maxDelaySeconds, Math.max(0, Math.round(raw)));
}

function normaliseAction(raw: unknown): Action | null {
  if (!isObject(raw)) return null;
  if (raw.type === "block") return { type: "block" };
  if (raw.type === "send_message")
    return { type: "send_message", text: text(raw.text, limits.textLength), delaySeconds: clampDelay(raw.delaySeconds), typing: raw.typing !== false };
  if (raw.type === "share_album")
    return {
      type: "share_album",
      albumId: typeof raw.albumId === "number" ? String(raw.albumId) : text(raw.albumId, 200),
      albumName: text(raw.albumName, limits.albumNameLength),
    };
  return null;
}

export function normaliseRule(raw: unknown): Rule {
  const r = isObject(raw) ? raw : {};
  const triggers = Array.isArray(r.triggers)
    ? triggerTypes.filter((t) => (r.triggers as unknown[]).includes(t))
    : [];
  const finalTriggers: Trigger[] = triggers.length > 0 ? triggers : ["new_chat"];
  const conditions = (Array.isArray(r.conditions) ? r.conditions : [])
    .map(normaliseCondition)
    .filter((c): c is Condition => c !== null)
    .filter((c) => c.type !== "message_contains_keyword" || offersMessageKeyword(finalTriggers))
    .slice(0, limits.conditions);
  const actions = (Array.isArray(r.actions) ? r.actions : [])
    .map(normaliseAction)
    .filter((a): a is Action => a !== null)
    .slice(0, limits.actions);
  const id = text(r.id, limits.idLength).trim();
  const rule: Rule = {
    id: id || uuid(),
    enabled: r.enabled !== false,
    name: text(r.name, limits.nameLength),
    locked: r.locked === true,
    triggers: finalTriggers,
    matchMode: r.matchMode === "any" ? "any" : "all",
    conditions,
    actions,
  };
  if (typeof r.nameKey === "string" && r.nameKey) rule.nameKey = r.nameKey;
  if (isObject(r.names)) {
    const names = Object.fromEntries(Object.entries(r.names).filter(([, v]) => typeof v === "string")) as Record<string, string>;
    if (Object.keys(names).length > 0) rule.names = names;
  }
  return rule;
}

export function normaliseRules(raw: unknown): Rule[] {
  return (Array.isArray(raw) ? raw : []).slice(0, limits.rules).map(normaliseRule);
}

// A new trigger set; message-keyword conditions go when no remaining trigger carries a message.
export function withTriggers(rule: Rule, triggers: readonly Trigger[]): Rule {
  return normaliseRule({ ...rule, triggers: [...triggers] });
}

// The name shown for a rule: a built-in's names in the UI language (full tag, then its
// first part), its catalogue key, else its own name.
export function ruleName(rule: Rule, language: string, translate: (key: string) => string | null): string {
  const names = rule.names;
  if (names) {
    const hit = names[language] ?? names[language.split("-")[0]];
    if (hit) return hit;
  }
  if (rule.nameKey) {
    const fromCatalogue = translate(rule.nameKey);
    if (fromCatalogue) return fromCatalogue;
  }
  return rule.name;
}

// --- forbidden keywords

export const keywordPieces = (list: string) =>
  list
    .split(/[,\n\r]/)
    .map((p) => p.trim())
    .filter((p) => p !== "");

export const keywordCount = (list: string) => keywordPieces(list).length;

// Both lists' keywords once each, whatever their case (the first spelling wins).
export function mergeKeywords(...lists: string[]): string {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const word of lists.flatMap(keywordPieces)) {
    const folded = word.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    out.push(word);
  }
  return out.join(", ").slice(0, limits.forbiddenWordsLength);
}

// Appends a word to the list as the user typed it.
export const appendKeyword = (list: string, word: string) => (list.trim() ? `${list}, ${word}` : word).slice(0, limits.forbiddenWordsLength);

// --- the whole state

export interface AutomationState {
  rules: Rule[];
  forbiddenWords: string;
}

export function normaliseState(raw: { rules?: unknown; forbiddenWords?: unknown }): AutomationState {
  return { rules: normaliseRules(raw.rules), forbiddenWords: text(raw.forbiddenWords, limits.forbiddenWordsLength) };
}

export const sameState = (a: AutomationState, b: AutomationState) =>
  a.forbiddenWords === b.forbiddenWords && JSON.stringify(a.rules) === JSON.stringify(b.rules);

// First sign-in on a device that has never synced: the service's rules, then the local
// custom rules it does not know; the two keyword lists as one.
export function mergeFirstSync(local: AutomationState, remote: AutomationState): AutomationState {
  const known = new Set(remote.rules.map((r) => r.id));
  const extra = local.rules.filter((r) => !r.locked && !known.has(r.id));
  return {
    rules: [...remote.rules, ...extra].slice(0, limits.rules),
    forbiddenWords: mergeKeywords(remote.forbiddenWords, local.forbiddenWords),
  };
}

// Replaces the rule with the same id, or appends it.
export function saveRule(rules: readonly Rule[], rule: Rule): Rule[] {
  const at = rules.findIndex((r) => r.id === rule.id);
  return at < 0 ? [...rules, rule].slice(0, limits.rules) : rules.map((r, i) => (i === at ? rule : r));
}

// Built-in rules stay; they can only be switched off.
export function deleteRule(rules: readonly Rule[], id: string): Rule[] {
  return rules.filter((r) => r.id !== id || r.locked);
}

export const rulesUsingForbiddenList = (rules: readonly Rule[]) =>
  rules.filter((r) => r.conditions.some((c) => "useForbiddenList" in c && c.useForbiddenList));

// --- the editor's validation: the first problem as a catalogue key, or null

export function editorProblem(rule: Rule): string | null {
  if (!rule.name.trim()) return "settings_automation.give_this_automation_a_name_before";
  if (rule.actions.length === 0) return "settings_automation.add_at_least_one_action_before";
  if (rule.actions.some((a) => a.type === "send_message" && !a.text.trim())) return "settings_automation.enter_a_message_to_send_before";
  return null;
}
