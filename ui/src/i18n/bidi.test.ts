// @vitest-environment node
import { createInstance } from "i18next";
import { describe, expect, it } from "vitest";
import { BidiFormatter, FSI, PDI, interpolatedValue } from "./bidi";

const iso = (s: string) => `${FSI}${s}${PDI}`;

describe("values put into a sentence", () => {
  it.each([
    // Latin name in English: nothing to isolate, the text stays as written.
    ["en-US", "Alex", "Alex"],
    ["de-DE", "Jörg", "Jörg"],
    // A right-to-left name inside a left-to-right sentence.
    ["en-US", "أحمد", iso("أحمد")],
    ["en-US", "Alex שלום", iso("Alex שלום")],
    // In Arabic every text is isolated, whatever its script.
    ["ar-EG", "Alex", iso("Alex")],
    ["ar-SA", "أحمد", iso("أحمد")],
    ["ar-EG", "alex@example.org", iso("alex@example.org")],
    // Nothing to isolate, and never twice.
    ["ar-EG", "", ""],
    ["ar-EG", iso("Alex"), iso("Alex")],
    // Numbers in the language's digits, never grouped, fractions kept.
    ["en-US", 2026, "2026"],
    ["en-US", 1.5, "1.5"],
    ["de-DE", 1.5, "1,5"],
    ["ar-EG", 2026, "٢٠٢٦"],
    ["ar-SA", 12, "١٢"],
    ["sr-Cyrl-RS", 3, "3"],
    // What is not a text or a number passes as it came.
    ["ar-EG", Number.NaN, Number.NaN],
    ["ar-EG", null, null],
    ["ar-EG", true, true],
  ])("%s: %j → %j", (lng, value, expected) => {
    expect(interpolatedValue(value, lng)).toEqual(expected);
  });
});

describe("through i18next", () => {
  async function translator(lng: string) {
    const i18n = createInstance();
    await i18n.use(BidiFormatter).init({
      lng,
      resources: {
        [lng]: {
          translation: {
            greet: "{{name}} wrote: {{text}}",
            count_one: "{{count}} photo",
            count_few: "{{count}} photos (few)",
            count_other: "{{count}} photos",
            size: "{{n, number(minimumFractionDigits: 2)}}",
            names: "{{who, list(type: conjunction)}}",
          },
        },
      },
      interpolation: { escapeValue: false, alwaysFormat: true },
    });
    return i18n;
  }

  it("isolates names and writes counts in the language's digits, the plural chosen from the number", async () => {
    const ar = await translator("ar-EG");
    expect(ar.t("greet", { name: "Alex", text: "hi!" })).toBe(`${iso("Alex")} wrote: ${iso("hi!")}`);
    expect(ar.t("count", { count: 5 })).toBe("٥ photos (few)");
    const en = await translator("en-US");
    expect(en.t("greet", { name: "Alex", text: "مرحبا" })).toBe(`Alex wrote: ${iso("مرحبا")}`);
    expect(en.t("count", { count: 1 })).toBe("1 photo");
  });

  it("still applies a format the sentence names", async () => {
    const en = await translator("en-US");
    expect(en.t("size", { n: 3 })).toBe("3.00");
    expect(en.t("names", { who: ["Ana", "Ivo", "Eva"] })).toBe("Ana, Ivo, and Eva");
    const ar = await translator("ar-EG");
    expect(ar.t("size", { n: 3 })).toBe("٣٫٠٠");
  });
});
