// The UI's locales and how any language tag is matched onto one of them.

declare const __SUPPORTED_LOCALES__: string[];

// The tags of the catalogues present when the UI was built.
export const supportedLocales: readonly string[] =
  typeof __SUPPORTED_LOCALES__ !== "undefined" && __SUPPORTED_LOCALES__.length > 0
    ? __SUPPORTED_LOCALES__
    : ["en-US", "de-DE"];

export const fallbackLocale = "en-US";

const aliases: Record<string, string> = { arz: "ar-EG" };
const preferred: Record<string, string> = { ar: "ar-SA", en: "en-US", es: "es-ES", pt: "pt-PT" };

export function normalizeLocale(tag: string | null | undefined, supported: readonly string[] = supportedLocales): string | null {
  if (typeof tag !== "string") return null;
  const cleaned = tag.trim().replace(/_/g, "-");
  if (cleaned === "") return null;
  const lower = cleaned.toLowerCase();
  const alias = aliases[lower];
  if (alias && supported.includes(alias)) return alias;

  const parts = cleaned.split("-");
  for (let n = parts.length; n >= 1; n--) {
    const prefix = parts.slice(0, n).join("-").toLowerCase();
    const exact = supported.find((s) => s.toLowerCase() === prefix);
    if (exact) return exact;
  }

  const language = parts[0].toLowerCase();
  const candidates = supported.filter((s) => s.split("-")[0].toLowerCase() === language);
  if (candidates.length === 0) return null;
  const region = parts.slice(1).find((p) => /^[A-Za-z]{2}$|^[0-9]{3}$/.test(p))?.toUpperCase();
  if (language === "es" && region && region !== "ES" && candidates.includes("es-419")) return "es-419";
  const best = preferred[language];
  return best && candidates.includes(best) ? best : candidates[0];
}

export function resolveLocale(tag: string | null | undefined, supported: readonly string[] = supportedLocales): string {
  return normalizeLocale(tag, supported) ?? (supported.includes(fallbackLocale) ? fallbackLocale : supported[0]);
}

// The first candidate that matches a supported locale.
export function firstSupported(candidates: readonly (string | null | undefined)[], supported = supportedLocales): string | null {
  for (const c of candidates) {
    const found = normalizeLocale(c, supported);
    if (found) return found;
  }
  return null;
}
