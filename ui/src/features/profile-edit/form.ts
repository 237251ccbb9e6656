// The editor's rules, free of React: the form read from the own profile, its limits, and
// the PATCH that carries only what the person changed.

import { z } from "zod";
import { visibleLength } from "../../lib/visibleLength";

export type Units = "world" | "uk" | "american";

export const limits = {
  displayName: 15,
  about: 255,
  ageMin: 18,
  ageMax: 99,
  tags: 10,
  genders: 3,
  pronouns: 3,
  tribes: 3,
  tribesImInto: 3,
  media: 5,
  songs: 5,
  trips: 3,
} as const;

const poundsPerKilogram = 2.2046226218;
const centimetresPerInch = 2.54;

export const singleChoices = [
  "ethnicity",
  "smoking",
  "genitals",
  "circumcised",
  "dickSize",
  "bodyType",
  "sexualPosition",
  "relationshipStatus",
  "nsfw",
  "hivStatus",
] as const;
export type SingleChoice = (typeof singleChoices)[number];

export const idLists = [
  "tribes",
  "tribesImInto",
  "lookingFor",
  "orientations",
  "interestedInGenders",
  "meetAt",
  "genders",
  "pronouns",
  "sexualHealth",
  "vaccines",
] as const;
export type IdList = (typeof idLists)[number];

export const socialHandles = ["instagram", "twitter", "facebook", "onlyfans", "justforfans"] as const;
export type SocialHandle = (typeof socialHandles)[number];

export const visibilitySwitches = ["showAge", "showPosition", "showTribes", "showOrientation"] as const;
export type VisibilitySwitch = (typeof visibilitySwitches)[number];

export type EditorForm = {
  displayName: string;
  aboutMe: string;
  profileTagsText: string;
  age: string;
  height: string;
  weight: string;
  interestedInCouples: boolean;
  lastTestedDate: string; // "YYYY-MM", or "" when not given
} & Record<SingleChoice, string> &
  Record<IdList, string[]> &
  Record<VisibilitySwitch, boolean> &
  Record<SocialHandle, string>;

// The service's name of each single choice inside `attributes`.
const choiceAttribute: Record<SingleChoice, string> = {
  ethnicity: "ethnicity",
  smoking: "smoking",
  genitals: "genitals",
  circumcised: "circumcised",
  dickSize: "dickSize",
  bodyType: "bodyType",
  sexualPosition: "sexualPosition",
  relationshipStatus: "relationshipStatus",
  nsfw: "acceptsNsfw",
  hivStatus: "hivStatus",
};

const listAttribute: Record<Exclude<IdList, "interestedInGenders">, string> = {
  tribes: "tribes",
  tribesImInto: "tribesInto",
  lookingFor: "lookingFor",
  orientations: "orientations",
  meetAt: "meetAt",
  genders: "genders",
  pronouns: "pronouns",
  sexualHealth: "sexualHealth",
  vaccines: "vaccines",
};

const visibilityDefaults: Record<VisibilitySwitch, boolean> = {
  showAge: true,
  showPosition: false,
  showTribes: false,
  showOrientation: true,
};

type Json = Record<string, unknown>;

function objectOf(value: unknown): Json {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : {};
}

function numberOf(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value))) return Number(value);
  return null;
}

function idsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v) => typeof v === "string" || typeof v === "number").map(String) : [];
}

const inchesUsed = (units: Units) => units !== "world";
const poundsUsed = (units: Units) => units === "american";

export function heightForDisplay(cm: number | null, units: Units): string {
  if (cm === null) return "";
  return String(Math.round(inchesUsed(units) ? cm / centimetresPerInch : cm));
}

export function weightForDisplay(grams: number | null, units: Units): string {
  if (grams === null) return "";
  const kg = grams / 1000;
  return String(Math.round(poundsUsed(units) ? kg * poundsPerKilogram : kg));
}

export function heightToCm(text: string, units: Units): number | null {
  const value = numberOf(text);
  if (value === null) return null;
  return Math.round(inchesUsed(units) ? value * centimetresPerInch : value);
}

export function weightToGrams(text: string, units: Units): number | null {
  const value = numberOf(text);
  if (value === null) return null;
  return Math.round(poundsUsed(units) ? (value / poundsPerKilogram) * 1000 : value * 1000);
}

// Times that may come in seconds are read as milliseconds below 10^12.
function millisOf(value: unknown): number | null {
  const n = numberOf(value);
  if (n === null) return null;
  return n < 1e12 ? n * 1000 : n;
}

export function monthOf(ms: number | null): string {
  if (ms === null) return "";
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
}

// The first day of the chosen month at 00:00 UTC.
export function lastTestedAt(month: string): number | null {
  const m = /^(\d{4})-(\d{2})$/.exec(month);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, 1) : null;
}

export function tagsOf(text: string): string[] {
  return text
    .split(",")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

export function formFromProfile(profile: Json | null | undefined, units: Units): EditorForm {
  const p = objectOf(profile);
  const a = objectOf(p.attributes);
  const v = objectOf(p.visibility);
  const s = objectOf(p.social);
  const interested = objectOf(a.interestedIn);
  const form = {
    displayName: typeof p.displayName === "string" ? p.displayName : "",
    aboutMe: typeof p.about === "string" ? p.about : typeof p.aboutMe === "string" ? p.aboutMe : "",
    profileTagsText: idsOf(a.tags).join(", "),
    age: numberOf(p.age) === null ? "" : String(numberOf(p.age)),
    height: heightForDisplay(numberOf(a.heightCm), units),
    weight: weightForDisplay(numberOf(a.weightGrams), units),
    interestedInCouples: interested.couples === true,
    interestedInGenders: idsOf(interested.genders),
    lastTestedDate: monthOf(millisOf(a.lastTestedAt)),
  } as EditorForm;
  for (const field of singleChoices) {
    const n = numberOf(a[choiceAttribute[field]]);
    form[field] = n === null ? "" : String(n);
  }
  for (const [field, attribute] of Object.entries(listAttribute) as [keyof typeof listAttribute, string][])
    form[field] = idsOf(a[attribute]);
  for (const field of visibilitySwitches) form[field] = typeof v[field] === "boolean" ? v[field] : visibilityDefaults[field];
  for (const field of socialHandles) form[field] = typeof s[field] === "string" ? s[field] : "";
  return form;
}

// Choosing genitals 2 clears what only applies to 1.
export function withGenitals(form: EditorForm, genitals: string): EditorForm {
  return genitals === "2" ? { ...form, genitals, circumcised: "", dickSize: "" } : { ...form, genitals };
}

// A list id as the service knows it: numbers stay numbers.
function serviceIds(ids: readonly string[]): (string | number)[] {
  return ids.map((id) => (/^\d+$/.test(id) ? Number(id) : id));
}

const choiceValue = (text: string): number | null => (text.trim() === "" ? null : numberOf(text));
const ageValue = (text: string): number | null => (text.trim() === "" ? null : numberOf(text));
const socialValue = (text: string): string | null => (text.trim() === "" ? null : text.trim());

// Each field as the service would store it; two forms differ where these differ.
function serviceForm(form: EditorForm, units: Units) {
  const attributes: Json = {
    heightCm: heightToCm(form.height, units),
    weightGrams: weightToGrams(form.weight, units),
    lastTestedAt: lastTestedAt(form.lastTestedDate),
    tags: tagsOf(form.profileTagsText),
    interestedIn: { genders: serviceIds(form.interestedInGenders), couples: form.interestedInCouples },
  };
  for (const field of singleChoices) attributes[choiceAttribute[field]] = choiceValue(form[field]);
  for (const [field, attribute] of Object.entries(listAttribute) as [keyof typeof listAttribute, string][])
    attributes[attribute] = serviceIds(form[field]);
  const visibility: Json = {};
  for (const field of visibilitySwitches) visibility[field] = form[field];
  const social: Json = {};
  for (const field of socialHandles) social[field] = socialValue(form[field]);
  return {
    top: { displayName: form.displayName.trim(), about: form.aboutMe, age: ageValue(form.age) } as Json,
    attributes,
    visibility,
    social,
  };
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// The PATCH body: only the changed parts, compared after the same conversion on both
// sides, so a height shown rounded in inches is not sent back unless it was edited.
export function profileChange(form: EditorForm, loaded: EditorForm, units: Units): Json {
  const now = serviceForm(form, units);
  const before = serviceForm(loaded, units);
  const change: Json = {};
  for (const [key, value] of Object.entries(now.top)) if (!same(value, before.top[key])) change[key] = value;
  for (const group of ["attributes", "visibility", "social"] as const) {
    const part: Json = {};
    for (const [key, value] of Object.entries(now[group])) if (!same(value, before[group][key])) part[key] = value;
    if (Object.keys(part).length > 0) change[group] = part;
  }
  return change;
}

// What the service refused for banned terms, per text field; a field stays marked for
// as long as it holds the refused text.
export interface BannedMemory {
  displayName?: { text: string; terms: string[] };
  aboutMe?: { text: string; terms: string[] };
}

export function rememberBanned(form: EditorForm, fields: Record<string, string[]>): BannedMemory {
  const memory: BannedMemory = {};
  if (fields.displayName) memory.displayName = { text: form.displayName, terms: fields.displayName };
  if (fields.about) memory.aboutMe = { text: form.aboutMe, terms: fields.about };
  return memory;
}

export interface FieldError {
  key: string;
  values?: Record<string, string | number>;
}

export type FormErrors = Partial<Record<keyof EditorForm, FieldError>>;

function bannedError(terms: string[]): FieldError {
  return terms.length > 0
    ? { key: "profile_editor.contains_words_that_arent_allowed_terms", values: { terms: terms.join(", ") } }
    : { key: "profile_editor.contains_words_that_arent_allowed" };
}

// Characters the about text may still take; below zero, how far over the limit it is.
export function aboutLeft(about: string): number {
  return limits.about - visibleLength(about);
}

export function formErrors(form: EditorForm, banned: BannedMemory = {}): FormErrors {
  const errors: FormErrors = {};
  if (visibleLength(form.displayName.trim()) > limits.displayName)
    errors.displayName = { key: "profile_editor.display_name_cannot_exceed_15_characters" };
  else if (banned.displayName && banned.displayName.text === form.displayName) errors.displayName = bannedError(banned.displayName.terms);
  if (aboutLeft(form.aboutMe) < 0) errors.aboutMe = { key: "profile_editor.about_me_must_stay_under_255" };
  else if (banned.aboutMe && banned.aboutMe.text === form.aboutMe) errors.aboutMe = bannedError(banned.aboutMe.terms);
  if (form.age.trim() !== "") {
    const age = Number(form.age.trim());
    if (!/^\d+$/.test(form.age.trim()) || age < limits.ageMin || age > limits.ageMax)
      errors.age = { key: "profile_editor.age_must_be_between_18_and" };
  }
  if (tagsOf(form.profileTagsText).length > limits.tags)
    errors.profileTagsText = { key: "profile_editor.you_can_select_up_to_count", values: { count: limits.tags } };
  return errors;
}

// The form's schema for react-hook-form: each rule's issue carries the catalogue key of its
// text as the message, and `fieldErrors` turns the form's errors back into texts with their
// values. `banned` holds the texts the service refused, each marked while its field holds it.
export function editorSchema(banned: BannedMemory) {
  return z.custom<EditorForm>((value) => typeof value === "object" && value !== null).superRefine((form, ctx) => {
    for (const [field, error] of Object.entries(formErrors(form, banned)))
      ctx.addIssue({ code: "custom", path: [field], message: error.key });
  });
}

export function fieldErrors(errors: Partial<Record<string, { message?: unknown }>>, banned: BannedMemory): FormErrors {
  const out: FormErrors = {};
  for (const [field, error] of Object.entries(errors)) {
    if (typeof error?.message !== "string") continue;
    const key = error.message;
    const values: Record<string, string | number> | undefined =
      key === "profile_editor.you_can_select_up_to_count"
        ? { count: limits.tags }
        : key === "profile_editor.contains_words_that_arent_allowed_terms"
          ? { terms: (banned[field as keyof BannedMemory]?.terms ?? []).join(", ") }
          : undefined;
    out[field as keyof EditorForm] = values ? { key, values } : { key };
  }
  return out;
}

// Health values need the profile-health consent before they are set; clearing needs none.
export const healthFields = ["hivStatus", "lastTestedDate", "sexualHealth", "vaccines"] as const;
export type HealthField = (typeof healthFields)[number];

export function hasValue(value: string | string[]): boolean {
  return Array.isArray(value) ? value.length > 0 : value.trim() !== "";
}

export function needsHealthConsent(next: string | string[], previous: string | string[], consented: boolean): boolean {
  if (consented || !hasValue(next)) return false;
  // Taking one item out of a list is a clearing step too.
  if (Array.isArray(next) && Array.isArray(previous) && next.every((id) => previous.includes(id))) return false;
  return true;
}

export function holdsHealthValues(form: EditorForm): boolean {
  return healthFields.some((f) => hasValue(form[f]));
}

const dayMs = 86_400_000;

// Three or more months (of 30.44 days) since the first day of the chosen month.
export function testIsDue(month: string, now: number): boolean {
  const at = lastTestedAt(month);
  return at !== null && (now - at) / (30.44 * dayMs) >= 3;
}
