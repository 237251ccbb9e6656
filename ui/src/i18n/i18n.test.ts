// @vitest-environment jsdom
import i18next from "i18next";
import { describe, expect, it, vi } from "vitest";
import { normalizeLocale, resolveLocale, supportedLocales } from "./locales";
import { followLanguage, languageOptions } from "./setup";

describe("supportedLocales", () => {
  it("are the 14 catalogues of the build in locale order", () => {
    expect(supportedLocales).toEqual([
      "ar-EG", "ar-SA", "bs-BA", "de-DE", "en-US", "es-419", "es-ES",
      "fr-FR", "hr-HR", "nl-NL", "pt-BR", "pt-PT", "sl-SI", "sr-Cyrl-RS",
    ]);
  });
});

describe("normalizeLocale", () => {
  it.each([
    ["de-DE", "de-DE"],
    ["de-de-x", "de-DE"],
    ["sr-cyrl-rs", "sr-Cyrl-RS"],
    ["sr", "sr-Cyrl-RS"],
    ["es-MX", "es-419"],
    ["es-US", "es-419"],
    ["es-ES", "es-ES"],
    ["es", "es-ES"],
    ["pt_BR", "pt-BR"],
    ["pt-AO", "pt-PT"],
    ["ar-MA", "ar-SA"],
    ["arz", "ar-EG"],
    ["ARZ", "ar-EG"],
    ["hr", "hr-HR"],
    ["en", "en-US"],
    ["en-GB", "en-US"],
    ["  fr_ca ", "fr-FR"],
    ["ja-JP", null],
    ["", null],
    ["   ", null],
  ])("%j → %j", (tag, expected) => {
    expect(normalizeLocale(tag)).toBe(expected);
  });

  it("resolves unknown tags to en-US, or the first locale when en-US is missing", () => {
    expect(resolveLocale("ja-JP")).toBe("en-US");
    expect(resolveLocale("ja-JP", ["fr-FR", "de-DE"])).toBe("fr-FR");
    expect(normalizeLocale("arz", ["en-US"])).toBeNull();
  });
});

describe("plurals and direction", () => {
  const resources = Object.fromEntries(
    ["ar-SA", "sl-SI", "de-DE", "en-US"].map((lng) => [
      lng,
      {
        translation: {
          n_zero: "zero", n_one: "one", n_two: "two", n_few: "few", n_many: "many", n_other: "other",
          "too_many": "plain message",
        },
      },
    ]),
  );

  it.each([
    ["ar-SA", 2, "two"],
    ["ar-SA", 0, "zero"],
    ["ar-SA", 5, "few"],
    ["ar-SA", 11, "many"],
    ["sl-SI", 2, "two"],
    ["sl-SI", 3, "few"],
    ["de-DE", 2, "other"],
    ["de-DE", 1, "one"],
  ])("%s with count %d picks %j", async (lng, count, text) => {
    const i18n = i18next.createInstance();
    await i18n.init({ lng, resources, fallbackLng: "en-US" });
    expect(i18n.t("n", { count })).toBe(text);
    expect(i18n.t("too_many")).toBe("plain message");
  });

  it.each([
    ["ar-SA", "rtl"],
    ["ar-EG", "rtl"],
    ["sr-Cyrl-RS", "ltr"],
    ["de-DE", "ltr"],
  ])("%s sets the page direction %s and the service's locale", async (lng, dir) => {
    const i18n = i18next.createInstance();
    await i18n.init({ lng: "en-US", resources: {} });
    const invoke = vi.fn(() => Promise.resolve(null));
    Object.defineProperty(window, "__QARVO_SHELL__", { value: { invoke }, configurable: true, writable: true });
    followLanguage(i18n, lng);
    followLanguage(i18n, "cimode");
    expect(document.documentElement.dir).toBe(dir);
    expect(document.documentElement.lang).toBe(lng);
    expect(invoke.mock.calls).toEqual([["set_api_locale", { locale: lng }]]);
  });
});

describe("first start", () => {
  // The module reads the stored choice when it loads, so each case loads it afresh.
  async function start(stored: string | null, os: string | Error | null, browser: string[]) {
    vi.resetModules();
    if (stored) localStorage.setItem("i18nextLng", stored);
    vi.spyOn(navigator, "languages", "get").mockReturnValue(browser);
    vi.spyOn(navigator, "language", "get").mockReturnValue(browser[0] ?? "");
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "plugin:os|locale") {
        if (os instanceof Error) throw os;
        return os;
      }
      return null;
    });
    Object.defineProperty(window, "__QARVO_SHELL__", { value: { invoke }, configurable: true, writable: true });
    vi.stubGlobal("fetch", vi.fn(() => Promise.resolve(new Response("{}", { headers: { "content-type": "application/json" } }))));
    const setup = await import("./setup");
    const { default: instance } = await import("i18next");
    const i18n = instance.createInstance();
    await setup.initI18n(i18n);
    await setup.chooseFirstRunLanguage(i18n);
    vi.unstubAllGlobals();
    // What the first screen would draw once the set-up has resolved.
    return { language: i18n.language, invoke, browse: i18n.t("nav.browse") };
  }

  it.each([
    ["a stored choice wins over the system", "de-DE", "fr-FR", ["nl-NL"], "de-DE"],
    ["the system's es-MX", null, "es-MX", ["en-US"], "es-419"],
    ["the system's es-ES", null, "es-ES", [], "es-ES"],
    ["the system's pt_BR", null, "pt_BR", [], "pt-BR"],
    ["a browser language when the system fails", null, new Error("no os"), ["xx", "nl-BE"], "nl-NL"],
    ["en-US when nothing matches", null, "ja-JP", ["ja-JP", "ko"], "en-US"],
  ])("%s", async (_, stored, os, browser, expected) => {
    const { language, invoke, browse } = await start(stored, os, browser);
    expect(language).toBe(expected);
    // The texts, fetched as chunks of their own, are in before the first render: no keys shown.
    expect(browse).not.toBe("nav.browse");
    expect(document.documentElement.lang).toBe(expected);
    expect(invoke).toHaveBeenCalledWith("set_api_locale", { locale: expected });
    expect(localStorage.getItem("i18nextLng")).toBe(expected);
  });
});

describe("the language setting", () => {
  it("lists the 14 locales, each named in its own language", () => {
    const options = languageOptions();
    expect(options.map((o) => o.tag)).toEqual(supportedLocales);
    expect(options.find((o) => o.tag === "de-DE")?.name).toBe("Deutsch (Deutschland)");
    expect(options.find((o) => o.tag === "en-US")?.name).toBe("English (United States)");
    expect(options.find((o) => o.tag === "sr-Cyrl-RS")?.name).toBe("Српски (Србија)");
    expect(new Set(options.map((o) => o.name)).size).toBe(14);
  });
});
