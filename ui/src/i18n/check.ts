import i18next from "i18next";

// A language's catalogue against the English one: the same keys, the plural forms the
// language has, the same placeholders and markup in each text, nothing left in English that
// is not meant to be, and every text one i18next can read. Used by the unit suite's
// catalogue check and by the full-stack language case; nothing of the page imports it.

// The shape of catalogue.ts's catalogues, restated: the full-stack suites load this module
// without the page's build-time imports.
export type Catalogue = { [key: string]: string | Catalogue };

const pluralSuffixes = ["zero", "one", "two", "few", "many", "other"] as const;

export type Problem =
  | "missing"
  | "unknown key"
  | "missing plural form"
  | "extra plural form"
  | "placeholders differ"
  | "markup differs"
  | "untranslated"
  | "malformed";

export interface Finding {
  key: string;
  problem: Problem;
  detail?: string;
}

export function flatten(node: Catalogue, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(node)) {
    if (typeof v === "string") out.set(`${prefix}${k}`, v);
    else for (const [kk, vv] of flatten(v, `${prefix}${k}.`)) out.set(kk, vv);
  }
  return out;
}

// A key's plural base when it is one of a set whose "_other" form English has; keys that
// merely end in "_many" or "_one" are ordinary messages.
function pluralBase(key: string, english: Map<string, string>): string | null {
  const m = /^(.*)_(zero|one|two|few|many|other)$/.exec(key);
  return m && english.has(`${m[1]}_other`) ? m[1] : null;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([^},\s]+)[^}]*\}\}/g)].map((m) => m[1]).sort();
}

function nestings(text: string): string[] {
  return [...text.matchAll(/\$t\(([^),]+)/g)].map((m) => m[1].trim()).sort();
}

function tags(text: string): string[] {
  return [...text.matchAll(/<(\/?)([A-Za-z0-9]+)\s*(\/?)>/g)].map((m) => `<${m[1]}${m[2]}${m[3]}>`).sort();
}

// What stops a text from being read as i18next text with markup for the translation component.
export function malformed(text: string): string | null {
  if (text.trim() === "") return "empty";
  const open = (text.match(/\{\{/g) ?? []).length;
  if (open !== (text.match(/\}\}/g) ?? []).length) return "unbalanced {{ }}";
  if (/\{\{[^}]*\{\{/.test(text)) return "nested {{";
  if (placeholders(text).some((n) => !/^[A-Za-z_][\w.]*$/.test(n))) return "placeholder is not a name";
  if ((text.match(/\$t\(/g) ?? []).length !== (text.match(/\$t\([^)]*\)/g) ?? []).length) return "unclosed $t(";
  const stack: string[] = [];
  for (const m of text.matchAll(/<(\/?)([A-Za-z0-9]+)\s*(\/?)>/g)) {
    if (m[3]) continue;
    if (!m[1]) stack.push(m[2]);
    else if (stack.pop() !== m[2]) return `markup </${m[2]}> closes nothing open`;
  }
  if (stack.length) return `markup <${stack.at(-1)}> left open`;
  return null;
}

// i18next itself, on every text with its placeholders filled: it must neither throw nor
// leave a placeholder behind.
function renders(texts: Map<string, string>): Map<string, string> {
  const instance = i18next.createInstance();
  const resources: Catalogue = {};
  const keyOf = new Map<string, string>();
  let n = 0;
  for (const key of texts.keys()) {
    const id = `k${n++}`;
    resources[id] = texts.get(key)!;
    keyOf.set(id, key);
  }
  void instance.init({ lng: "xx", resources: { xx: { translation: resources } }, initAsync: false, interpolation: { escapeValue: false } });
  const failed = new Map<string, string>();
  for (const [id, key] of keyOf) {
    const text = resources[id] as string;
    const values = Object.fromEntries(placeholders(text).map((p) => [p.split(".")[0], "x"]));
    try {
      const out = instance.t(id, { ...values, count: 2, interpolation: { skipOnVariables: true } });
      if (/\{\{|\}\}/.test(String(out))) failed.set(key, "a placeholder is left in the output");
    } catch (e) {
      failed.set(key, String(e));
    }
  }
  return failed;
}

// A text with no letters outside its placeholders and markup has nothing to translate.
function nothingToTranslate(text: string): boolean {
  return !/\p{L}/u.test(text.replace(/\{\{[^}]*\}\}/g, "").replace(/<\/?[A-Za-z0-9]+\s*\/?>/g, "").replace(/\$t\([^)]*\)/g, ""));
}

export interface Report {
  findings: Finding[];
  translated: number;
  total: number;
}

// A pattern of the "Same as English" list as a regular expression over keys: "*" for one
// segment, a leading "**." for any prefix.
export function keyPattern(k: string): RegExp {
  const any = k.startsWith("**.");
  const rest = (any ? k.slice(3) : k).split("*").map((part) => part.replace(/[.+?^${}()|[\]\\]/g, "\\$&")).join("[^.]*");
  return new RegExp(`^${any ? "(?:.*\\.)?" : ""}${rest}$`);
}

// One locale's catalogue against English. `same` holds the keys that may equal English (a
// pattern may end a segment with "*").
export function checkCatalogue(locale: string, english: Map<string, string>, texts: Map<string, string>, same: readonly string[]): Report {
  const categories = new Intl.PluralRules(locale).resolvedOptions().pluralCategories as readonly string[];
  const findings: Finding[] = [];
  const allowed = same.map(keyPattern);
  const mayStayEnglish = (key: string) => allowed.some((a) => a.test(key) || (pluralBase(key, english) !== null && a.test(pluralBase(key, english)!)));

  // What this locale must hold: every English key, plural sets in this language's forms.
  const expected = new Map<string, string>(); // locale key → English text it stands for
  const groups = new Map<string, string[]>(); // English key (plural base) → locale keys
  for (const [key, text] of english) {
    const base = pluralBase(key, english);
    if (base === null) {
      expected.set(key, text);
      groups.set(key, [key]);
    } else if (!groups.has(`${base}_*`)) {
      // (English may also hold the base key itself, the text i18next falls back to.)
      const forms = pluralSuffixes.filter((s) => categories.includes(s)).map((s) => `${base}_${s}`);
      for (const f of forms) expected.set(f, english.get(f) ?? english.get(`${base}_other`)!);
      groups.set(`${base}_*`, forms);
    }
  }

  const broken = renders(new Map([...texts].filter(([k]) => expected.has(k) && malformed(texts.get(k)!) === null)));
  const bad = new Set<string>();
  for (const [key, englishText] of expected) {
    const text = texts.get(key);
    const base = pluralBase(key, english);
    if (text === undefined || text === "") {
      findings.push({ key, problem: base !== null && groups.get(`${base}_*`)!.some((k) => texts.has(k)) ? "missing plural form" : "missing" });
      bad.add(key);
      continue;
    }
    // English's own oddities (a literal "<label>" in a developer's hint) are no fault of the language's.
    const wrong = (malformed(text) !== malformed(englishText) ? malformed(text) : null) ?? broken.get(key) ?? null;
    if (wrong) {
      findings.push({ key, problem: "malformed", detail: wrong });
      bad.add(key);
      continue;
    }
    // A plural form may leave the number out ("Eine Nachricht"); every other value it shows, it shows.
    const wanted = placeholders(englishText).filter((p) => base === null || p !== "count");
    const given = placeholders(text).filter((p) => base === null || p !== "count");
    if (wanted.join() !== given.join() || nestings(englishText).join() !== nestings(text).join()) {
      findings.push({ key, problem: "placeholders differ", detail: `[${placeholders(englishText)}] → [${placeholders(text)}]` });
      bad.add(key);
    }
    if (tags(englishText).join() !== tags(text).join()) {
      findings.push({ key, problem: "markup differs", detail: `${tags(englishText).join("")} → ${tags(text).join("")}` });
      bad.add(key);
    }
    if (text === englishText && !nothingToTranslate(text) && !mayStayEnglish(key)) {
      findings.push({ key, problem: "untranslated", detail: text });
      bad.add(key);
    }
  }
  for (const key of texts.keys()) {
    if (expected.has(key) || key === "language_name") continue;
    const base = /^(.*)_(zero|one|two|few|many|other)$/.exec(key)?.[1];
    findings.push({ key, problem: base !== undefined && groups.has(`${base}_*`) ? "extra plural form" : "unknown key" });
  }
  const translated = [...groups.values()].filter((forms) => forms.every((f) => texts.has(f) && !bad.has(f))).length;
  return { findings, translated, total: groups.size };
}

// The keys a glossary's "Same as English" section names, as its writers shorten them:
// `area.key`, a leading `…` for any prefix, `<list>` or `…` for one segment, alternatives of
// the last segment (`cruising.category.park/sauna`, `count_one/_other`) and ranges (`1–5`);
// with those of another glossary the section refers to ("the same list as ar-SA.md").
export function sameAsEnglish(locale: string, read: (locale: string) => string | undefined, seen = new Set<string>()): string[] {
  const text = read(locale);
  if (text === undefined || seen.has(locale)) return [];
  seen.add(locale);
  const section = /^##+\s*Same as English\s*$([\s\S]*?)(?=^##?\s|(?![\s\S]))/m.exec(text)?.[1] ?? "";
  const keys = [...section.matchAll(/`(…?[A-Za-z_][^`\s]*)`/g)].flatMap((m) => expand(m[1]));
  const referred = [...section.matchAll(/\b([a-z]{2,3}(?:-[A-Za-z0-9]+)+)\.md\b/g)].flatMap((m) => sameAsEnglish(m[1], read, seen));
  return [...keys, ...referred].filter((k) => /^(\*\*|[A-Za-z_]\w*)\./.test(k));
}

function expand(token: string): string[] {
  const key = token.replace(/^…/, "**.").replace(/\.(…|<[^>]+>)(?=\.|$)/g, ".*");
  const dot = key.lastIndexOf(".");
  const head = key.slice(0, dot + 1);
  const [first, ...others] = key.slice(dot + 1).split("/");
  const lasts = [first, ...others.map((o) => (o.startsWith("_") ? first.replace(/_[^_]*$/, "") + o : o))];
  return lasts.flatMap((last) => {
    const range = /^(\d+)[–-](\d+)$/.exec(last);
    if (!range) return [head + last];
    return Array.from({ length: Number(range[2]) - Number(range[1]) + 1 }, (_, i) => head + String(Number(range[1]) + i));
  });
}
