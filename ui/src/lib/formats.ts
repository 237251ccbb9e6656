// Numbers, distances and lists as the chosen language writes them ("6,7 km", "a, b und c"),
// with one formatter per language and set of options: building an Intl formatter costs far
// more than using one, and a grid draws a distance on every card.

const numberFormats = new Map<string, Intl.NumberFormat>();

export function numberFormat(locale: string, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
  const key = `${locale}|${JSON.stringify(options)}`;
  let f = numberFormats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale, options);
    numberFormats.set(key, f);
  }
  return f;
}

export function formatNumber(value: number, locale: string, options: Intl.NumberFormatOptions = {}): string {
  return numberFormat(locale, options).format(value);
}

export type Units = "world" | "uk" | "american";

function unit(value: number, name: "meter" | "kilometer" | "mile", decimals: number, locale: string): string {
  // Metres stay ungrouped: "1000 m" is the largest, and reads as one figure.
  return numberFormat(locale, {
    style: "unit",
    unit: name,
    unitDisplay: "short",
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
    useGrouping: name !== "meter",
  }).format(value);
}

// How far away someone is; null when the distance is hidden. Metres below 1000, kilometres
// with one decimal from there; the "american" preset in miles (one decimal below 10, whole
// above, "<0.1 mi" for less). "~" marks an approximate distance.
export function distanceText(meters: number | null | undefined, approximate: boolean, units: Units, locale: string): string | null {
  if (meters === null || meters === undefined || !Number.isFinite(meters)) return null;
  let out: string;
  if (units === "american") {
    const miles = meters / 1609.344;
    if (miles <= 0) out = unit(0, "mile", 0, locale);
    else if (miles < 0.1) out = `<${unit(0.1, "mile", 1, locale)}`;
    else if (miles < 10) out = unit(miles, "mile", 1, locale);
    else out = unit(Math.round(miles), "mile", 0, locale);
  } else {
    out = meters < 1000 ? unit(Math.round(meters), "meter", 0, locale) : unit(meters / 1000, "kilometer", 1, locale);
  }
  return approximate ? `~${out}` : out;
}

const listFormats = new Map<string, Intl.ListFormat>();

// "a, b and c" in the language's own words and commas.
export function formatList(items: readonly string[], locale: string, type: Intl.ListFormatType = "conjunction"): string {
  const key = `${locale}|${type}`;
  let f = listFormats.get(key);
  if (!f) {
    f = new Intl.ListFormat(locale, { type, style: "long" });
    listFormats.set(key, f);
  }
  return f.format(items);
}
