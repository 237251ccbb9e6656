import i18next, { type BackendModule, type i18n as I18n, type LanguageDetectorModule } from "i18next";
import { initReactI18next } from "react-i18next";
import { insideShell, invoke } from "../bridge/shell";
import { keys, readKey, writeKey } from "../storage/local";
import { BidiFormatter } from "./bidi";
import { loadCatalogue, loadEnglish, ownNames } from "./catalogue";
import { fallbackLocale, firstSupported, normalizeLocale, resolveLocale, supportedLocales } from "./locales";

// Whether a language was stored when this module loaded: the first run has none.
export const firstRun = readKey(keys.language) === null;

const detector: LanguageDetectorModule = {
  type: "languageDetector",
  detect() {
    const candidates = [readKey(keys.language), ...(navigator.languages ?? []), navigator.language];
    for (const c of candidates) {
      const found = normalizeLocale(c);
      if (found) return found;
    }
    return undefined;
  },
  cacheUserLanguage(lng: string) {
    writeKey(keys.language, lng);
  },
};

// English, the fallback, is fetched at start-up and the set-up waits for it, so the first
// screen has its texts; another language's chunk is fetched when that language is chosen,
// a failure leaving the English fallback in place.
const backend: BackendModule = {
  type: "backend",
  init() {},
  read(language, namespace, callback) {
    if (language !== fallbackLocale && namespace !== "translation") {
      callback(null, {});
      return;
    }
    (language === fallbackLocale ? loadEnglish() : loadCatalogue(language)).then(
      (data) => callback(null, data),
      (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), false),
    );
  },
};

export const placeholderDefaults = { appName: "Qarvo", appFolder: "Qarvo", forge: "GitHub", ci: "GitHub Actions" };

function ignored(lng: string | undefined): boolean {
  return !lng || lng === "cimode";
}

// Document language and direction, then the service's locale, on every change.
export function followLanguage(instance: I18n, lng: string | undefined): void {
  if (ignored(lng)) return;
  const tag = lng as string;
  document.documentElement.lang = tag;
  document.documentElement.dir = instance.dir(tag);
  if (insideShell())
    invoke("set_api_locale", { locale: tag }).catch((error: unknown) => console.warn("[api-locale] failed to set:", error));
}

export function initI18n(instance: I18n = i18next): Promise<unknown> {
  instance.on("languageChanged", (lng) => followLanguage(instance, lng));
  return instance
    .use(backend)
    .use(detector)
    .use(initReactI18next)
    .use(BidiFormatter)
    .init({
      fallbackLng: [fallbackLocale],
      supportedLngs: [...supportedLocales],
      load: "currentOnly",
      ns: ["translation"],
      defaultNS: "translation",
      returnEmptyString: false,
      // Every value goes through the formatter (bidi.ts): names isolated, numbers in the language's digits.
      interpolation: { escapeValue: false, defaultVariables: placeholderDefaults, alwaysFormat: true },
      react: { useSuspense: false },
    })
    .then(() => followLanguage(instance, instance.language));
}

async function systemLocale(): Promise<string | null> {
  if (!insideShell()) return null;
  try {
    const tag = await invoke("plugin:os|locale");
    return typeof tag === "string" ? tag : null;
  } catch {
    return null;
  }
}

// On the first run only: the system's locale, then the browser's, else the fallback.
export async function chooseFirstRunLanguage(instance: I18n = i18next): Promise<void> {
  if (!firstRun) return;
  const chosen =
    firstSupported([await systemLocale(), ...(navigator.languages ?? []), navigator.language]) ?? resolveLocale(fallbackLocale);
  document.documentElement.lang = chosen;
  if (instance.language !== chosen) await instance.changeLanguage(chosen);
}

// The language setting's choice.
export async function chooseLanguage(tag: string, instance: I18n = i18next): Promise<void> {
  const resolved = resolveLocale(tag);
  await instance.changeLanguage(resolved);
  document.documentElement.lang = resolved;
}

// Each supported locale with its own name (the tag where it has none).
export function languageOptions(): { tag: string; name: string }[] {
  return supportedLocales.map((tag) => {
    const name = ownNames[tag];
    return { tag, name: typeof name === "string" && name !== "" ? name : tag };
  });
}
