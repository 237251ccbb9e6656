import { zodResolver } from "@hookform/resolvers/zod";
import { describe, expect, it } from "vitest";
import { editorSchema, fieldErrors, formErrors, formFromProfile, needsHealthConsent, profileChange, rememberBanned, testIsDue, withGenitals, type Units } from "./form";

const profile = {
  displayName: "Alex",
  about: "Hiking and coffee.",
  age: 31,
  attributes: {
    heightCm: 180,
    weightGrams: 72000,
    ethnicity: 7,
    tribes: [6, 5],
    tags: ["hiking", "coffee"],
    genitals: 1,
    circumcised: 2,
    dickSize: 3,
    lastTestedAt: Date.UTC(2026, 8, 1),
    interestedIn: { genders: [1], couples: false },
  },
  visibility: { showAge: true },
  social: { instagram: "alex.hikes" },
};

const loaded = (units: Units) => formFromProfile(profile, units);

describe("the form read from the own profile", () => {
  it.each([
    ["world", "180", "72"],
    ["uk", "71", "72"],
    ["american", "71", "159"],
  ] as const)("shows height and weight in the %s preset", (units, height, weight) => {
    const form = loaded(units);
    expect([form.height, form.weight]).toEqual([height, weight]);
  });

  it("fills defaults for what the profile leaves out", () => {
    const form = formFromProfile({}, "world");
    expect(form).toMatchObject({ displayName: "", age: "", height: "", showAge: true, showPosition: false, showTribes: false, showOrientation: true });
    expect(form.tribes).toEqual([]);
  });

  it("reads times in seconds as well as milliseconds", () => {
    const seconds = formFromProfile({ attributes: { lastTestedAt: Date.UTC(2026, 2, 15) / 1000 } }, "world");
    expect(seconds.lastTestedDate).toBe("2026-03");
  });
});

describe("the change a save sends", () => {
  it.each(["world", "uk", "american"] as const)("is empty for an untouched form in the %s preset", (units) => {
    expect(profileChange(loaded(units), loaded(units), units)).toEqual({});
  });

  it("leaves 180 cm alone in the uk preset although it shows 71 in", () => {
    const form = loaded("uk");
    // Touching another field sends only that one.
    expect(profileChange({ ...form, ethnicity: "3" }, form, "uk")).toEqual({ attributes: { ethnicity: 3 } });
  });

  it.each([
    ["american", "weight", "154", { weightGrams: 69853 }],
    ["world", "weight", "70", { weightGrams: 70000 }],
    ["uk", "height", "72", { heightCm: 183 }],
    ["world", "height", "", { heightCm: null }],
    ["world", "ethnicity", "", { ethnicity: null }],
    ["world", "profileTagsText", " hiking, , dogs ,", { tags: ["hiking", "dogs"] }],
    ["world", "lastTestedDate", "2026-11", { lastTestedAt: Date.UTC(2026, 10, 1) }],
  ] as const)("in the %s preset, %s %j sends %j", (units, field, value, attributes) => {
    const form = loaded(units);
    expect(profileChange({ ...form, [field]: value }, form, units)).toEqual({ attributes });
  });

  it("sends top-level, visibility and social parts by their own names", () => {
    const form = loaded("world");
    const next = { ...form, displayName: "  Alexa ", aboutMe: "New", age: "32", showAge: false, instagram: " ", twitter: " @alex " };
    expect(profileChange(next, form, "world")).toEqual({
      displayName: "Alexa",
      about: "New",
      age: 32,
      visibility: { showAge: false },
      social: { instagram: null, twitter: "@alex" },
    });
  });

  it("sends interested-in whole when one half changes", () => {
    const form = loaded("world");
    expect(profileChange({ ...form, interestedInCouples: true }, form, "world")).toEqual({
      attributes: { interestedIn: { genders: [1], couples: true } },
    });
  });

  it("clears circumcision and size when genitals 2 is chosen", () => {
    const form = withGenitals(loaded("world"), "2");
    expect(profileChange(form, loaded("world"), "world")).toEqual({ attributes: { genitals: 2, circumcised: null, dickSize: null } });
  });
});

describe("the limits", () => {
  const base = loaded("world");
  it.each([
    ["displayName", "x".repeat(15), undefined],
    ["displayName", ` ${"x".repeat(15)} `, undefined],
    ["displayName", "x".repeat(16), "profile_editor.display_name_cannot_exceed_15_characters"],
    // Counted as the person sees them: a flag of four code points is one character.
    ["displayName", "River 🌊🏳️‍🌈 نهر", undefined],
    ["displayName", "🏳️‍🌈".repeat(15), undefined],
    ["displayName", "🏳️‍🌈".repeat(16), "profile_editor.display_name_cannot_exceed_15_characters"],
    ["aboutMe", "🌊".repeat(255), undefined],
    ["aboutMe", "🌊".repeat(256), "profile_editor.about_me_must_stay_under_255"],
    ["aboutMe", "a".repeat(255), undefined],
    ["aboutMe", "a".repeat(256), "profile_editor.about_me_must_stay_under_255"],
    ["age", "18", undefined],
    ["age", "99", undefined],
    ["age", "17", "profile_editor.age_must_be_between_18_and"],
    ["age", "100", "profile_editor.age_must_be_between_18_and"],
    ["age", "30.5", "profile_editor.age_must_be_between_18_and"],
    ["age", "", undefined],
    ["profileTagsText", Array.from({ length: 10 }, (_, i) => `t${i}`).join(","), undefined],
    ["profileTagsText", Array.from({ length: 11 }, (_, i) => `t${i}`).join(","), "profile_editor.you_can_select_up_to_count"],
  ] as const)("%s %j gives %s", (field, value, key) => {
    expect(formErrors({ ...base, [field]: value })[field]?.key).toBe(key);
  });

  it("keeps a name refused for banned terms marked until it is edited", () => {
    const refused = { ...base, displayName: "spamword" };
    const memory = rememberBanned(refused, { displayName: ["spamword"] });
    expect(formErrors(refused, memory).displayName).toEqual({
      key: "profile_editor.contains_words_that_arent_allowed_terms",
      values: { terms: "spamword" },
    });
    expect(formErrors({ ...refused, displayName: "spamword!" }, memory).displayName).toBeUndefined();
    const noTerms = rememberBanned(refused, { displayName: [] });
    expect(formErrors(refused, noTerms).displayName?.key).toBe("profile_editor.contains_words_that_arent_allowed");
  });

  // What the form shows comes through react-hook-form's resolver: each error keeps its text's values.
  it("gives the same errors through the form's resolver, values included", async () => {
    const form = { ...base, displayName: "spamword", age: "17", profileTagsText: Array.from({ length: 11 }, (_, i) => `t${i}`).join(",") };
    const memory = rememberBanned(form, { displayName: ["spam", "word"] });
    const resolve = zodResolver(editorSchema(memory));
    const { errors } = await resolve(form, undefined, { fields: {}, shouldUseNativeValidation: false });
    expect(fieldErrors(errors, memory)).toEqual(formErrors(form, memory));
    expect((await resolve(base, undefined, { fields: {}, shouldUseNativeValidation: false })).errors).toEqual({});
  });
});

describe("health details", () => {
  it.each([
    ["a value without consent", "1", "", false, true],
    ["a value with consent", "1", "", true, false],
    ["clearing", "", "1", false, false],
    ["an added list item", ["1", "2"], ["1"], false, true],
    ["a removed list item", ["1"], ["1", "2"], false, false],
  ] as const)("%s", (_name, next, previous, consented, asks) => {
    expect(needsHealthConsent(next as string | string[], previous as string | string[], consented)).toBe(asks);
  });

  it("reminds about a test three months (of 30.44 days) back", () => {
    const now = Date.UTC(2026, 11, 15);
    expect(testIsDue("2026-09", now)).toBe(true);
    expect(testIsDue("2026-10", now)).toBe(false);
    expect(testIsDue("", now)).toBe(false);
  });
});
