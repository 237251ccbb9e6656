import { describe, expect, it } from "vitest";
import { areaName, type Catalogue } from "./catalogue";
import { englishCatalogue } from "./english";
import { checkCatalogue, flatten, sameAsEnglish, type Finding } from "./check";
import { supportedLocales } from "./locales";

// Every language's catalogue against the English one (see check.ts). The languages that are
// done must pass whole; the others are counted, so their progress shows in the run's output.

const complete = ["de-DE", "fr-FR", "nl-NL"];

const areaFiles = import.meta.glob<Catalogue>(["./*/*.json", "!./en-US/*.json"], { eager: true, import: "default" });
const glossaries = import.meta.glob<string>("./glossary/*.md", { eager: true, query: "?raw", import: "default" });

function catalogueOf(locale: string): Catalogue {
  return Object.fromEntries(
    Object.entries(areaFiles)
      .filter(([path]) => path.startsWith(`./${locale}/`))
      .map(([path, texts]) => [areaName(path), texts]),
  );
}

const englishTexts = (() => {
  const all = flatten(englishCatalogue);
  all.delete("language_name");
  return all;
})();

function summary(findings: Finding[]): string {
  const counts = new Map<string, number>();
  for (const f of findings) counts.set(f.problem, (counts.get(f.problem) ?? 0) + 1);
  return [...counts].map(([p, n]) => `${n} ${p}`).join(", ");
}

describe("the catalogue check", () => {
  const english = flatten({
    greeting: "Hello {{name}}",
    messages_one: "{{count}} new message",
    messages_other: "{{count}} new messages",
    too_many: "Too many",
    terms: "Read the <terms>terms</terms>",
    nested: { ok: "OK", save: "Save", product: "Qarvo", units: "{{distance}} · {{time}}" },
  });

  it("passes a whole catalogue, French plurals in their three forms", () => {
    const french = flatten({
      greeting: "Bonjour {{name}}",
      messages_one: "{{count}} nouveau message",
      messages_many: "{{count}} de nouveaux messages",
      messages_other: "{{count}} nouveaux messages",
      too_many: "Trop",
      terms: "Lis les <terms>conditions</terms>",
      nested: { ok: "OK", save: "Enregistrer", product: "Qarvo", units: "{{time}} · {{distance}}" },
    });
    expect(checkCatalogue("fr-FR", english, french, ["nested.ok", "nested.product"])).toEqual({ findings: [], translated: 8, total: 8 });
  });

  it("finds each fault planted in a German catalogue", () => {
    const german = flatten({
      greeting: "Hallo {{nom}}",
      messages_one: "Eine Nachricht",
      messages_many: "{{count}} Nachrichten",
      too_many: "Zu viele",
      terms: "Lies die <terms>Bedingungen",
      nested: { ok: "OK", save: "Save", product: "Qarvo", units: "{{distance}} {{time}" },
      stale: "Alt",
    });
    const { findings, translated, total } = checkCatalogue("de-DE", english, german, ["nested.ok", "nested.p*"]);
    expect(findings.map((f) => [f.key, f.problem])).toEqual([
      ["greeting", "placeholders differ"],
      ["messages_other", "missing plural form"],
      ["terms", "malformed"],
      ["nested.save", "untranslated"],
      ["nested.units", "malformed"],
      ["messages_many", "extra plural form"],
      ["stale", "unknown key"],
    ]);
    expect(findings.find((f) => f.key === "terms")?.detail).toBe("markup <terms> left open");
    expect([translated, total]).toEqual([3, 8]);
  });

  it("finds a missing key, changed markup and a text i18next cannot render", () => {
    const dutch = flatten({
      greeting: "Hallo {{name}}",
      messages_one: "{{count}} bericht",
      messages_other: "{{count}} berichten",
      terms: "Lees de <b>voorwaarden</b>",
      nested: { ok: "OK", save: "Opslaan", product: "Qarvo", units: "{{distance}} · $t(other" },
    });
    expect(checkCatalogue("nl-NL", english, dutch, ["nested.ok", "nested.product"]).findings.map((f) => [f.key, f.problem])).toEqual([
      ["too_many", "missing"],
      ["terms", "markup differs"],
      ["nested.units", "malformed"],
    ]);
  });

  it("reads the keys that stay English from a glossary's own section, and from the one it refers to", () => {
    const files: Record<string, string> = {
      "xx-XX":
        "# Glossary\n`not.this`\n## Same as English\n(keys as `area.key`)\n| `common.ok` | \"OK\" | used |\n- **Labels** — `profile_details.labels.…`, `profile_editor.options.<list>.x`, `…tribes.1/3`, `…dickSize.1–3`, `cruising.category.park/sauna`, `chat.count_one/_other`\n## Terms\n`nor.this`\n",
      "yy-YY": "## Same as English\nThe same list as xx-XX.md, and `auth.apple_2`.\n",
    };
        expect(sameAsEnglish("yy-YY", (l) => files[l])).toEqual([
      "auth.apple_2",
      "area.key",
      "common.ok",
      "profile_details.labels.*",
      "profile_editor.options.*.x",
      "**.tribes.1",
      "**.tribes.3",
      "**.dickSize.1",
      "**.dickSize.2",
      "**.dickSize.3",
      "cruising.category.park",
      "cruising.category.sauna",
      "chat.count_one",
      "chat.count_other",
    ]);
    const english = flatten({ profile_details: { labels: { tribes: { 1: "Bear", 2: "Cub" } } }, chat: { count_one: "{{count}} item", count_other: "{{count}} items" } });
    const dutch = flatten({ profile_details: { labels: { tribes: { 1: "Bear", 2: "Cub" } } }, chat: { count_one: "{{count}} item", count_other: "{{count}} items" } });
    expect(checkCatalogue("nl-NL", english, dutch, sameAsEnglish("yy-YY", (l) => files[l])).findings).toEqual([
      { key: "profile_details.labels.tribes.2", problem: "untranslated", detail: "Cub" },
    ]);
  });
});

describe("the catalogues", () => {
  const locales = supportedLocales.filter((l) => l !== "en-US");
  const reports = new Map(
    locales.map((locale) => {
      const same = sameAsEnglish(locale, (l) => glossaries[`./glossary/${l}.md`]);
      return [locale, checkCatalogue(locale, englishTexts, flatten(catalogueOf(locale)), same)] as const;
    }),
  );

  it("counts, for each language, its translated keys against English", () => {
    const lines = [...reports].map(([locale, r]) => {
      const share = ((100 * r.translated) / r.total).toFixed(1);
      return `${locale.padEnd(10)} ${String(r.translated).padStart(5)} / ${r.total} translated (${share} %)${r.findings.length ? `: ${summary(r.findings)}` : ""}`;
    });
    console.log(`Catalogues against English:\n${lines.join("\n")}`);
    expect(reports.size).toBe(13);
  });

  it.each(complete)("%s is whole", (locale) => {
    const { findings } = reports.get(locale)!;
    const shown = findings.slice(0, 40).map((f) => `${f.key}: ${f.problem}${f.detail ? ` (${f.detail})` : ""}`);
    expect(shown, `${findings.length} problems in ${locale}: ${summary(findings)}`).toEqual([]);
  });

  it("lists only English keys as staying English", () => {
    for (const locale of complete) {
      const areas = new Set(Object.keys(englishCatalogue));
      const stale = sameAsEnglish(locale, (l) => glossaries[`./glossary/${l}.md`]).filter(
        (k) => !k.includes("*") && areas.has(k.split(".")[0]) && !englishTexts.has(k) && ![...englishTexts.keys()].some((e) => e.startsWith(`${k}_`)),
      );
      expect(stale, locale).toEqual([]);
    }
  });
});

describe("the texts a user reads", () => {
  const everyArea = import.meta.glob<Catalogue>("./*/*.json", { eager: true, import: "default" });
  // A Linux build names its own program and folders; Windows names would send the user
  // looking for files that are not there.
  const windowsNames: [string, RegExp][] = [
    ["a Windows program", /\b[\w-]+\.exe\b/i],
    ["a Windows environment variable", /%[A-Za-z_]+%/],
    ["a drive letter", /\b[A-Za-z]:\\/],
    ["a backslash path", /\\[A-Za-z0-9_.-]+\\/],
  ];

  it("name no Windows program or path, in any language", () => {
    const found = Object.entries(everyArea).flatMap(([path, texts]) =>
      [...flatten(texts)].flatMap(([key, text]) =>
        windowsNames.filter(([, re]) => re.test(text)).map(([what]) => `${path.slice(2, -5)}:${key}: ${what}`),
      ),
    );
    expect(found).toEqual([]);
  });

  it.each([
    ["launching child.exe", true],
    ["%APPDATA%\\Qarvo", true],
    ["C:\\Users\\me", true],
    ["Qarvo\\logs\\today", true],
    ["run qarvo --instance=<label>", false],
    ["~/.local/share/qarvo", false],
    ["100% of 4 %", false],
  ])("tells %j apart (%s)", (text, windows) => {
    expect(windowsNames.some(([, re]) => re.test(text))).toBe(windows);
  });
});
