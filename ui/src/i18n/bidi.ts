import type { FormatterModule } from "i18next";

// What a translated sentence does with the values put into it.
//
// A name, a message or a place the user typed can be in any script. Dropped raw into a
// sentence of the other direction, the bidirectional algorithm runs it together with its
// neighbours: "Alex" inside Arabic text drags the punctuation after it to the wrong side,
// an Arabic name inside English does the same. First-strong isolates (FSI … PDI) give the
// value its own direction and keep it a single block in the sentence. They are invisible,
// and only needed where the value may run the other way from the sentence: so every text
// in a right-to-left language, and in a left-to-right one the texts that carry
// right-to-left letters. English text with a Latin name stays byte for byte as written.
//
// Numbers are written with the language's own digits and separators, as Intl writes them
// (Arabic-Indic in Arabic), without grouping so that a year or a code reads as it is.

export const FSI = "\u2068";
export const PDI = "\u2069";

const rightToLeftLanguages = new Set(["ar", "arc", "ckb", "dv", "fa", "he", "iw", "ps", "sd", "ug", "ur", "yi"]);
const rightToLeftLetter = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Adlam}]/u;

export function languageIsRightToLeft(lng: string | undefined): boolean {
  if (!lng) return false;
  return rightToLeftLanguages.has(lng.split(/[-_]/)[0].toLowerCase());
}

// The value in isolates where it might run the other way from a sentence in lng.
export function isolate(value: string, lng: string | undefined): string {
  if (value === "" || value.startsWith(FSI)) return value;
  return languageIsRightToLeft(lng) || rightToLeftLetter.test(value) ? `${FSI}${value}${PDI}` : value;
}

const numberFormats = new Map<string, Intl.NumberFormat>();

export function localNumber(value: number, lng: string | undefined): string {
  const key = lng ?? "";
  let f = numberFormats.get(key);
  if (!f) {
    try {
      f = new Intl.NumberFormat(lng, { useGrouping: false, maximumFractionDigits: 20 });
    } catch {
      f = new Intl.NumberFormat(undefined, { useGrouping: false, maximumFractionDigits: 20 });
    }
    numberFormats.set(key, f);
  }
  return f.format(value);
}

// A value interpolated with no format named: numbers in the language's digits, texts isolated.
export function interpolatedValue(value: unknown, lng: string | undefined): unknown {
  if (typeof value === "number" && Number.isFinite(value)) return localNumber(value, lng);
  if (typeof value === "string") return isolate(value, lng);
  return value;
}

type Format = (value: unknown, lng: string | undefined, options: Record<string, unknown>) => string;

// i18next's formatter, with the above for values that name no format ("alwaysFormat") and
// the usual Intl formats for those that do ("{{n, number}}", "{{d, datetime}}", …).
export class BidiFormatter implements FormatterModule {
  static type = "formatter" as const;
  type = "formatter" as const;
  private formats = new Map<string, Format>([
    ["number", (v, l, o) => new Intl.NumberFormat(l, o).format(v as number)],
    ["currency", (v, l, o) => new Intl.NumberFormat(l, { ...o, style: "currency" }).format(v as number)],
    ["datetime", (v, l, o) => new Intl.DateTimeFormat(l, o).format(v as Date)],
    [
      "relativetime",
      (v, l, o) => new Intl.RelativeTimeFormat(l, o).format(v as number, (o.range as Intl.RelativeTimeFormatUnit) ?? "day"),
    ],
    ["list", (v, l, o) => new Intl.ListFormat(l, o).format(v as string[])],
  ]);

  init(): void {}

  add(name: string, fc: Format): void {
    this.formats.set(name.toLowerCase().trim(), fc);
  }

  addCached(name: string, fc: (lng: string | undefined, options: Record<string, unknown>) => (value: unknown) => string): void {
    this.add(name, (v, l, o) => fc(l, o)(v));
  }

  format(value: unknown, format: string | undefined, lng: string | undefined): string {
    if (!format) return interpolatedValue(value, lng) as string;
    if (value == null) return value as unknown as string;
    let out = value;
    for (const spec of format.split(",").map((s) => s.trim())) {
      const m = /^(\w+)(?:\((.*)\))?$/.exec(spec);
      const fc = m && this.formats.get(m[1].toLowerCase());
      if (!fc) continue;
      const options = Object.fromEntries(
        (m[2] ?? "")
          .split(";")
          .map((o) => o.split(":").map((s) => s.trim()))
          .filter(([k, v]) => k && v !== undefined)
          .map(([k, v]) => [k, v === "true" ? true : v === "false" ? false : Number.isNaN(Number(v)) ? v : Number(v)]),
      );
      try {
        out = fc(out, lng, options);
      } catch {
        // A value the format cannot take shows as it came.
      }
    }
    return out as string;
  }
}
