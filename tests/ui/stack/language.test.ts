import type { Page } from "playwright-core";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { flatten, keyPattern, sameAsEnglish, type Catalogue } from "../../../ui/src/i18n/check";
import { openApp, type RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { appUrl, locateInBerlin, passOnboarding, signIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// A person switches the app to German in the regional settings: every text on the main
// screens is German from then on, and after a restart the app starts in German. A screen is
// read whole (every visible text and every accessible name, placeholder and title) and any
// text that is the English catalogue's own wording fails it, unless German's glossary keeps
// that text as it is.

const i18nDir = join(import.meta.dirname, "../../../ui/src/i18n");
const locale = "de-DE";

function catalogue(tag: string): Map<string, string> {
  const dir = join(i18nDir, tag);
  if (!existsSync(dir)) return new Map();
  const areas: Catalogue = {};
  for (const file of readdirSync(dir).filter((f) => f.endsWith(".json"))) areas[file.slice(0, -5)] = JSON.parse(readFileSync(join(dir, file), "utf8")) as Catalogue;
  return flatten(areas);
}

const english = catalogue("en-US");
const glossary = (tag: string) => {
  const file = join(i18nDir, "glossary", `${tag}.md`);
  return existsSync(file) ? readFileSync(file, "utf8") : undefined;
};

// The English wordings a screen in `tag` must not show: whole texts, and texts with their
// placeholders as wildcards where enough words stand around them to tell them apart.
const normal = (text: string) => text.replace(/\s+/g, " ").trim();
function englishWordings(tag: string): { texts: Map<string, string>; patterns: [RegExp, string][] } {
  const own = catalogue(tag);
  const kept = sameAsEnglish(tag, glossary).map(keyPattern);
  const keptKey = (key: string) => kept.some((k) => k.test(key) || k.test(key.replace(/_(zero|one|two|few|many|other)$/, "")));
  const texts = new Map<string, string>();
  const patterns: [RegExp, string][] = [];
  // A wording that one key rightly keeps in English ("Tap" as the social tap) is no sign of
  // English when another key of the same wording shows it.
  const rightlyKept = new Set([...english].filter(([key, text]) => keptKey(key) || own.get(key) === text).map(([, text]) => text));
  for (const [key, text] of english) {
    if (rightlyKept.has(text)) continue;
    const fixed = text.replace(/\{\{[^}]*\}\}/g, "").replace(/<\/?\w+>/g, "");
    if (!/\p{L}{2}/u.test(fixed)) continue;
    if (!/\{\{/.test(text)) texts.set(normal(text.replace(/<\/?\w+>/g, "")), key);
    else if (fixed.replace(/[^\p{L}]/gu, "").length >= 8) {
      const parts = normal(text.replace(/<\/?\w+>/g, "")).split(/\{\{[^}]*\}\}/).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
      patterns.push([new RegExp(`^${parts.join(".+?")}$`), key]);
    }
  }
  return { texts, patterns };
}

const german = catalogue(locale);
const wordings = new Map([locale, "es-419", "pt-PT", "ar-EG"].map((tag) => [tag, englishWordings(tag)]));

// A German word the app shows, by its key, English where German lacks it (so the case can be
// driven while the catalogue is being written).
const de = (key: string) => german.get(key) ?? english.get(key)!;

// Every text a person can see or hear on the page.
async function shownTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const out: string[] = [];
    const shown = (el: Element) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = (node.textContent ?? "").replace(/\s+/g, " ").trim();
      if (text && node.parentElement && shown(node.parentElement)) out.push(text);
    }
    for (const el of document.querySelectorAll("[aria-label], [placeholder], [title], img[alt]")) {
      if (!shown(el)) continue;
      for (const name of ["aria-label", "placeholder", "title", "alt"]) {
        const value = el.getAttribute(name)?.replace(/\s+/g, " ").trim();
        if (value) out.push(value);
      }
    }
    return out;
  });
}

async function englishOn(page: Page, tag = locale): Promise<string[]> {
  await page.evaluate(() => document.fonts.ready);
  const { texts, patterns } = wordings.get(tag)!;
  const found = new Set<string>();
  for (const text of await shownTexts(page)) {
    const key = texts.get(text) ?? patterns.find(([pattern]) => pattern.test(text))?.[1];
    if (key) found.add(`"${text}" (${key})`);
  }
  return [...found];
}

let running: RunningApp;
let page: Page;

beforeAll(async () => {
  running = await openApp();
  page = running.page;
  await passOnboarding(page);
  await signIn(page, accounts.alex);
  await locateInBerlin(page);
}, 180_000);

afterEach(async (ctx) => {
  if (ctx.task.result?.state === "fail") await page.screenshot({ path: join(artefactDir(), `stack-language-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

afterAll(async () => {
  await running?.close();
});

// The main screens, each reached as a person would open it and ready when its content is.
const screens: { name: string; path: string; ready: (page: Page) => Promise<unknown> }[] = [
  { name: "settings", path: "/settings", ready: (p) => waitForScreen(p, "/settings") },
  { name: "browse", path: "/", ready: (p) => p.locator('[data-screen="/"] [role="listitem"]').first().waitFor() },
  { name: "a profile", path: "/profile/3000", ready: (p) => p.locator('[data-screen="/profile"] h1, [data-screen="/profile"] h2').first().waitFor() },
  { name: "the inbox", path: "/chat", ready: (p) => p.locator('[data-conversation="1001:1002"]').waitFor() },
  { name: "a conversation", path: "/chat/1001%3A1002", ready: (p) => p.locator(".thread-pane .thread-message").first().waitFor() },
  { name: "the account", path: "/settings/account", ready: (p) => waitForScreen(p, "/settings/account") },
  { name: "privacy", path: "/settings/privacy", ready: (p) => waitForScreen(p, "/settings/privacy") },
];

async function expectGerman(where: string, tag = locale): Promise<void> {
  expect(await page.evaluate(() => document.documentElement.lang)).toBe(tag);
  expect(await englishOn(page, tag), `English on ${where}`).toEqual([]);
}

describe("the app in German", () => {
  it("switches to German on the regional screen, and every main screen speaks it", async () => {
    await page.goto(appUrl("/settings/regional"));
    const screen = page.locator('[data-screen="/settings/regional"]');
    await screen.getByRole("combobox", { name: "Language" }).waitFor();
    // The reading finds the English screen's own texts, or it would find nothing later either.
    expect((await englishOn(page)).some((t) => t.startsWith('"Language" ('))).toBe(true);
    await screen.getByRole("combobox", { name: "Language" }).click();
    await page.getByRole("option", { name: "Deutsch (Deutschland)" }).click();
    await page.waitForFunction((tag) => document.documentElement.lang === tag, locale);
    await screen.getByRole("combobox", { name: de("settings.language") }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("i18nextLng"))).toBe(locale);
    await expectGerman("the regional settings");

    for (const { name, path, ready } of screens) {
      await page.goto(appUrl(path));
      await ready(page);
      await expectGerman(name);
    }
  });

  it("starts in German after a restart, the sign-in screen too", async () => {
    await running.restart();
    page = running.page;
    await page.goto(appUrl("/settings"));
    await waitForScreen(page, "/settings");
    await expectGerman("settings after the restart");

    await page.getByRole("button", { name: de("auth.logout"), exact: true }).click();
    await page.getByRole("alertdialog", { name: de("auth.log_out") }).getByRole("button", { name: de("auth.logout") }).click();
    await waitForScreen(page, "/auth/sign-in");
    await expectGerman("the sign-in screen");
  });
});

// Spanish for Latin America and European Portuguese: each its own catalogue, so every main
// screen reads in it with no English wording left.
describe("the app in Spanish and Portuguese", () => {
  beforeAll(async () => {
    // The German cases end signed out: back in, in English.
    await page.evaluate(() => localStorage.setItem("i18nextLng", "en-US"));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.lang === "en-US");
    await signIn(page, accounts.alex);
  }, 120_000);

  const ownNames = JSON.parse(readFileSync(join(i18nDir, "languages.json"), "utf8")) as Record<string, string>;
  let shown = "en-US";
  for (const tag of ["es-419", "pt-PT"]) {
    it(`switches to ${tag} on the regional screen, and every main screen speaks it`, async () => {
      await page.goto(appUrl("/settings/regional"));
      const screen = page.locator('[data-screen="/settings/regional"]');
      const label = catalogue(shown).get("settings.language") ?? "Language";
      await screen.getByRole("combobox", { name: label }).click();
      await page.getByRole("option", { name: ownNames[tag] }).click();
      await page.waitForFunction((lng) => document.documentElement.lang === lng, tag);
      shown = tag;
      for (const { name: where, path, ready } of screens) {
        await page.goto(appUrl(path));
        await ready(page);
        await expectGerman(where, tag);
      }
    });
  }
});

// Egyptian Arabic: the main screens read in Arabic, right to left, with no English wording
// left; a Latin name put into an Arabic sentence keeps its letters in their own order, and
// a count of unread messages is written in the Arabic-Indic digits Intl writes for Arabic.
describe("the app in Egyptian Arabic", () => {
  const tag = "ar-EG";
  const arabic = catalogue(tag);

  it("switches to Arabic on the regional screen, and every main screen speaks it", async () => {
    await page.goto(appUrl("/settings/regional"));
    const screen = page.locator('[data-screen="/settings/regional"]');
    const shownLanguage = await page.evaluate(() => document.documentElement.lang);
    await screen.getByRole("combobox", { name: catalogue(shownLanguage).get("settings.language") ?? "Language" }).click();
    await page.getByRole("option", { name: JSON.parse(readFileSync(join(i18nDir, "languages.json"), "utf8"))[tag] as string }).click();
    await page.waitForFunction((lng) => document.documentElement.lang === lng && document.documentElement.dir === "rtl", tag);
    for (const { name: where, path, ready } of screens) {
      await page.goto(appUrl(path));
      await ready(page);
      await expectGerman(where, tag);
    }
  }, 150_000);

  it("shows unread counts in Arabic digits, and a Latin name in an Arabic sentence in its own order", async () => {
    await page.goto(appUrl("/chat"));
    // Kai's three unread messages: no case here opens that chat.
    const kai = page.getByRole("listitem", { name: "Kai", exact: true });
    await kai.waitFor({ timeout: 20_000 });
    const badge = kai.locator(".k-badge");
    const three = await page.evaluate((lng) => new Intl.NumberFormat(lng).format(3), tag);
    expect(three).toBe("٣");
    await expect.poll(() => badge.textContent()).toBe(three);

    // Sam types in the open chat: "Sam is typing…" in Arabic, the name isolated inside it.
    await page.goto(appUrl("/chat/1001%3A1002"));
    await page.locator(".thread-pane .thread-message").first().waitFor();
    await running.service.control({ op: "chat-peer", from: "1002", action: "typing" });
    const sentence = arabic.get("chat.name_is_typing")!;
    const words = sentence.split("{{name}}").map((part) => part.trim()).sort((a, b) => b.length - a.length)[0];
    const line = page.locator(".thread-pane").getByText(new RegExp(escapeRegExp(words)));
    await line.first().waitFor({ timeout: 10_000 });
    const reading = await line.first().evaluate((el) => {
      const text = el.textContent ?? "";
      // Where the name's letters are drawn: left to right inside the right-to-left line.
      const node = [...el.querySelectorAll("*"), el].flatMap((e) => [...e.childNodes]).find((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.includes("Sam"))!;
      const at = node.textContent!.indexOf("Sam");
      const x = (i: number) => {
        const r = document.createRange();
        r.setStart(node, at + i);
        r.setEnd(node, at + i + 1);
        return r.getBoundingClientRect().left;
      };
      const isolated = text.includes("\u2068Sam\u2069") || node.parentElement?.closest("bdi") !== null;
      return { isolated, ordered: x(0) < x(1) && x(1) < x(2), direction: getComputedStyle(el).direction };
    });
    expect(reading).toEqual({ isolated: true, ordered: true, direction: "rtl" });
    await running.service.control({ op: "chat-peer", from: "1002", action: "typing", typing: false });
  }, 90_000);
});

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
