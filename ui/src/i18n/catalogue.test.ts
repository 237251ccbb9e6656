import { describe, expect, it } from "vitest";
import { areaName, type Catalogue } from "./catalogue";
import { englishCatalogue } from "./english";
import { placeholderDefaults } from "./setup";

// The English catalogue against the code that reads it: every key the UI asks for by
// name exists, and every call passes exactly the values its message shows.

const sources = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!../test/**"], {
  eager: true,
  query: "?raw",
  import: "default",
});
const areaFiles = import.meta.glob<Catalogue>("./en-US/*.json", { eager: true, import: "default" });

function flatten(node: Catalogue, prefix = ""): [string, string, number][] {
  return Object.entries(node).flatMap(([k, v]): [string, string, number][] =>
    typeof v === "string" ? [[`${prefix}${k}`, v, prefix.split(".").length]] : flatten(v, `${prefix}${k}.`),
  );
}
const messages = new Map(flatten(englishCatalogue).map(([k, v]) => [k, v]));

const pluralSuffixes = ["_zero", "_one", "_two", "_few", "_many", "_other"];
// i18next's own options, not values of the message.
const callOptions = new Set(["count", "defaultValue", "context", "ns", "lng", "returnObjects", "replace", "ordinal"]);

// The message and its plural forms.
function forms(key: string): string[] {
  return [key, ...pluralSuffixes.map((s) => key + s)].flatMap((k) => (messages.has(k) ? [messages.get(k)!] : []));
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*([^},\s]+)[^}]*\}\}/g)].map((m) => m[1]);
}

// The names of an object literal's top-level members, from its opening brace.
function memberNames(text: string, open: number): string[] {
  const names: string[] = [];
  let depth = 0;
  let start = open + 1;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if ("{([".includes(c)) depth++;
    else if ("})]".includes(c)) depth--;
    if ((c === "," && depth === 1) || depth === 0) {
      const member = text.slice(start, i).trim();
      const name = /^(?:\.\.\.)?["']?([A-Za-z_$][\w$]*)/.exec(member);
      if (name && !member.startsWith("...")) names.push(name[1]);
      start = i + 1;
    }
    if (depth === 0) break;
  }
  return names;
}

interface Use {
  file: string;
  key: string;
  values: string[] | null;
}

// Literal keys passed to t(…) or given as a translation component's i18nKey.
export function keyUses(file: string, text: string): Use[] {
  const uses: Use[] = [];
  for (const m of text.matchAll(/(?<![\w$.])(?:i18n(?:ext)?\.)?t\(\s*(["'`])([\w.-]+)\1\s*(,\s*(?:(["'`])(?:(?!\4).)*\4\s*,\s*)?\{)?/g)) {
    const values = m[3] ? memberNames(text, m.index + m[0].length - 1) : null;
    uses.push({ file, key: m[2], values });
  }
  for (const m of text.matchAll(/i18nKey=["']([\w.-]+)["']/g)) uses.push({ file, key: m[1], values: null });
  // Keys kept as data (tables of labels) by their "label" member.
  for (const m of text.matchAll(/\blabel:\s*"([a-z][\w]*(?:\.[\w]+)+)"/g)) uses.push({ file, key: m[1], values: null });
  return uses;
}

const uses = Object.entries(sources).flatMap(([file, text]) => keyUses(file, text));

describe("the English catalogue", () => {
  it("finds the keys of a call in each form the code writes", () => {
    const sample = [
      't("a.b")',
      "i18n.t('c.d', { x, y: 1, ...rest })",
      't("e.f", "Fallback", { z })',
      't(`g.h`, { nested: { inner: 1 }, w: f(a, b) })',
      'x.t("not.this") + format("not.this.either")',
      '<Trans i18nKey="i.j" />',
      '{ id: "k", label: "nav.k" }',
    ].join("\n");
    expect(keyUses("sample", sample).map(({ key, values }) => [key, values])).toEqual([
      ["a.b", null],
      ["c.d", ["x", "y"]],
      ["e.f", ["z"]],
      ["g.h", ["nested", "w"]],
      ["i.j", null],
      ["nav.k", null],
    ]);
    expect(uses.length).toBeGreaterThan(20);
  });

  it("holds every key the UI asks for", () => {
    const missing = uses.filter((u) => forms(u.key).length === 0).map((u) => `${u.file}: ${u.key}`);
    expect(missing).toEqual([]);
  });

  it("is given exactly the values each message shows", () => {
    const defaults = new Set(Object.keys(placeholderDefaults));
    const mismatched = uses.flatMap((u) => {
      const shown = new Set(forms(u.key).flatMap(placeholders));
      const given = new Set((u.values ?? []).filter((v) => !callOptions.has(v)));
      const unfilled = [...shown].filter((n) => n !== "count" && !defaults.has(n) && !given.has(n));
      const unused = [...given].filter((n) => !shown.has(n));
      return unfilled.length || unused.length ? [`${u.file}: ${u.key} unfilled [${unfilled}] unused [${unused}]`] : [];
    });
    expect(mismatched).toEqual([]);
  });

  it("keeps its messages well formed", () => {
    const problems = flatten(englishCatalogue).flatMap(([key, text, depth]) => {
      const found: string[] = [];
      if (text.trim() === "") found.push("empty");
      if (depth > 6) found.push("nested deeper than six levels");
      if ((text.match(/\{\{/g) ?? []).length !== (text.match(/\}\}/g) ?? []).length) found.push("unbalanced placeholder");
      if (placeholders(text).some((n) => !/^[A-Za-z_]\w*$/.test(n))) found.push("placeholder is not a name");
      const plural = /_(zero|one|two|few)$/.exec(key);
      if (plural && !messages.has(key.slice(0, -plural[0].length) + "_other")) found.push("plural without _other");
      return found.map((f) => `${key}: ${f}`);
    });
    expect(problems).toEqual([]);
  });

  it("merges one area file per top-level group", () => {
    const names = Object.keys(areaFiles).map(areaName);
    expect(names.length).toBeGreaterThan(40);
    for (const name of names) {
      expect(name).toMatch(/^[A-Za-z][A-Za-z_]*$/);
      expect(englishCatalogue[name]).toBe(areaFiles[`./en-US/${name}.json`]);
    }
    expect(englishCatalogue.language_name).toBe("English (United States)");
    expect(messages.get("nav.settings")).toBe("Settings");
    expect(messages.get("offline.request_failed")).toBe("You're offline.");
  });
});
