import type { Units } from "../browse/card";

// The profile enumerations as the service sends them: each field's ids in display order,
// with the catalogue key of its label. The filters, the editor and the profile page all
// read these tables, so a new id is added here once.

export interface EnumOption {
  id: number;
  label: string;
}

export const profileEnums = {
  tribes: [{ id: 1, label: "profile_details.labels.tribes.1" }, { id: 2, label: "profile_details.labels.tribes.2" }, { id: 3, label: "profile_details.labels.tribes.3" }, { id: 4, label: "profile_details.labels.tribes.4" }, { id: 5, label: "profile_details.labels.tribes.5" }, { id: 6, label: "profile_details.labels.tribes.6" }, { id: 7, label: "profile_details.labels.tribes.7" }, { id: 8, label: "profile_details.labels.tribes.8" }, { id: 9, label: "profile_details.labels.tribes.9" }, { id: 10, label: "profile_details.labels.tribes.10" }, { id: 11, label: "profile_details.labels.tribes.11" }, { id: 12, label: "profile_details.labels.tribes.12" }, { id: 13, label: "profile_details.labels.tribes.13" }],
  lookingFor: [{ id: 2, label: "profile_details.labels.looking_for.2" }, { id: 3, label: "profile_details.labels.looking_for.3" }, { id: 4, label: "profile_details.labels.looking_for.4" }, { id: 5, label: "profile_details.labels.looking_for.5" }, { id: 6, label: "profile_details.labels.looking_for.6" }, { id: 7, label: "profile_details.labels.looking_for.7" }],
  relationshipStatus: [{ id: 1, label: "profile_details.labels.relationship_status.1" }, { id: 2, label: "profile_details.labels.relationship_status.2" }, { id: 3, label: "profile_details.labels.relationship_status.3" }, { id: 4, label: "profile_details.labels.relationship_status.4" }, { id: 5, label: "profile_details.labels.relationship_status.5" }, { id: 6, label: "profile_details.labels.relationship_status.6" }, { id: 7, label: "profile_details.labels.relationship_status.7" }, { id: 8, label: "profile_details.labels.relationship_status.8" }],
  bodyType: [{ id: 5, label: "profile_details.labels.body_type.5" }, { id: 1, label: "profile_details.labels.body_type.1" }, { id: 2, label: "profile_details.labels.body_type.2" }, { id: 4, label: "profile_details.labels.body_type.4" }, { id: 8, label: "profile_details.labels.body_type.8" }, { id: 6, label: "profile_details.labels.body_type.6" }, { id: 3, label: "profile_details.labels.body_type.3" }, { id: 7, label: "profile_details.labels.body_type.7" }],
  ethnicity: [{ id: 1, label: "profile_details.labels.ethnicity.1" }, { id: 2, label: "profile_details.labels.ethnicity.2" }, { id: 3, label: "profile_details.labels.ethnicity.3" }, { id: 4, label: "profile_details.labels.ethnicity.4" }, { id: 5, label: "profile_details.labels.ethnicity.5" }, { id: 6, label: "profile_details.labels.ethnicity.6" }, { id: 7, label: "profile_details.labels.ethnicity.7" }, { id: 8, label: "profile_details.labels.ethnicity.8" }, { id: 9, label: "profile_details.labels.ethnicity.9" }],
  orientations: [{ id: 1, label: "profile_details.labels.orientations.1" }, { id: 2, label: "profile_details.labels.orientations.2" }, { id: 3, label: "profile_details.labels.orientations.3" }, { id: 4, label: "profile_details.labels.orientations.4" }, { id: 5, label: "profile_details.labels.orientations.5" }, { id: 6, label: "profile_details.labels.orientations.6" }, { id: 7, label: "profile_details.labels.orientations.7" }, { id: 8, label: "profile_details.labels.orientations.8" }],
  sexualPosition: [{ id: 1, label: "profile_details.labels.sexual_position.1" }, { id: 2, label: "profile_details.labels.sexual_position.2" }, { id: 3, label: "profile_details.labels.sexual_position.3" }, { id: 4, label: "profile_details.labels.sexual_position.4" }, { id: 5, label: "profile_details.labels.sexual_position.5" }, { id: 6, label: "profile_details.labels.sexual_position.6" }],
  meetAt: [{ id: 1, label: "profile_details.labels.meet_at.1" }, { id: 2, label: "profile_details.labels.meet_at.2" }, { id: 3, label: "profile_details.labels.meet_at.3" }, { id: 4, label: "profile_details.labels.meet_at.4" }, { id: 5, label: "profile_details.labels.meet_at.5" }, { id: 6, label: "profile_details.labels.meet_at.6" }, { id: 7, label: "profile_details.labels.meet_at.7" }],
  smoking: [{ id: 3, label: "profile_details.labels.smoking.3" }, { id: 2, label: "profile_details.labels.smoking.2" }, { id: 1, label: "profile_details.labels.smoking.1" }],
  dickSize: [{ id: 1, label: "profile_details.labels.dick_size.1" }, { id: 2, label: "profile_details.labels.dick_size.2" }, { id: 3, label: "profile_details.labels.dick_size.3" }, { id: 4, label: "profile_details.labels.dick_size.4" }, { id: 5, label: "profile_details.labels.dick_size.5" }],
  genitals: [{ id: 1, label: "profile_details.labels.genitals.1" }, { id: 2, label: "profile_details.labels.genitals.2" }],
  circumcised: [{ id: 1, label: "profile_details.labels.circumcised.1" }, { id: 2, label: "profile_details.labels.circumcised.2" }],
  acceptsNsfw: [{ id: 1, label: "profile_details.labels.accepts_nsfw.1" }, { id: 2, label: "profile_details.labels.accepts_nsfw.2" }, { id: 3, label: "profile_details.labels.accepts_nsfw.3" }],
  hivStatus: [{ id: 1, label: "profile_details.labels.hiv_status.1" }, { id: 2, label: "profile_details.labels.hiv_status.2" }, { id: 3, label: "profile_details.labels.hiv_status.3" }, { id: 4, label: "profile_details.labels.hiv_status.4" }],
  sexualHealth: [{ id: 1, label: "profile_details.labels.sexual_health.1" }, { id: 2, label: "profile_details.labels.sexual_health.2" }, { id: 3, label: "profile_details.labels.sexual_health.3" }, { id: 4, label: "profile_details.labels.sexual_health.4" }, { id: 5, label: "profile_details.labels.sexual_health.5" }, { id: 6, label: "profile_details.labels.sexual_health.6" }, { id: 7, label: "profile_details.labels.sexual_health.7" }],
  vaccines: [{ id: 1, label: "profile_details.labels.vaccines.1" }, { id: 2, label: "profile_details.labels.vaccines.2" }, { id: 3, label: "profile_details.labels.vaccines.3" }],
} satisfies Record<string, EnumOption[]>;

export type EnumField = keyof typeof profileEnums;

// A value to show: the label of a known id, the id itself for an unknown one; null for an
// empty value, which the page shows as "Not set".
export function enumLabels(field: EnumField, value: unknown, t: (key: string) => string): string[] | null {
  const ids = (Array.isArray(value) ? value : [value]).filter((v) => v !== null && v !== undefined && v !== "");
  if (ids.length === 0) return null;
  const table: EnumOption[] = profileEnums[field];
  // In the table's order, unknown ids after the known ones.
  const rank = (id: unknown) => {
    const i = table.findIndex((o) => o.id === Number(id));
    return i < 0 ? table.length : i;
  };
  return [...ids]
    .sort((a, b) => rank(a) - rank(b))
    .map((id) => {
      const option = table.find((o) => o.id === Number(id));
      return option ? t(option.label) : String(id);
    });
}

// ---- genders and pronouns from the service's catalogue

export interface CatalogueEntry {
  id: number | string;
  label?: string | null;
  pluralLabel?: string | null;
  sortFilter?: number | null;
  displayGroup?: number | null;
}

export const couplesId = 100000;

// Gender lists follow the catalogue's sort order; entries without one go last.
export function sortedGenders<T extends CatalogueEntry>(entries: readonly T[]): T[] {
  const key = (e: T) => (typeof e.sortFilter === "number" ? e.sortFilter : Number.POSITIVE_INFINITY);
  return [...entries].sort((a, b) => key(a) - key(b));
}

const quickOrder = [1, 4, 5, 2, 6, 7, 3];

// The quick gender choices: display group 1 in the fixed order, then the rest of that group.
export function quickGenders<T extends CatalogueEntry>(entries: readonly T[]): T[] {
  const group = entries.filter((e) => e.displayGroup === 1);
  const rank = (e: T) => {
    const i = quickOrder.indexOf(Number(e.id));
    return i < 0 ? quickOrder.length : i;
  };
  return [...group].sort((a, b) => rank(a) - rank(b));
}

// "Interested in": couples first, then the genders by their plural names where they have one.
export function interestedInLabels(
  interested: { genders?: unknown; couples?: unknown } | null | undefined,
  genders: readonly CatalogueEntry[],
  couplesLabel: string,
): string[] | null {
  const ids = Array.isArray(interested?.genders) ? interested.genders : [];
  const out: string[] = [];
  if (interested?.couples === true || ids.some((id) => Number(id) === couplesId)) out.push(couplesLabel);
  for (const entry of sortedGenders(genders.filter((g) => ids.some((id) => String(id) === String(g.id)))))
    out.push(entry.pluralLabel || entry.label || String(entry.id));
  for (const id of ids)
    if (Number(id) !== couplesId && !genders.some((g) => String(g.id) === String(id))) out.push(String(id));
  return out.length > 0 ? out : null;
}

// Genders or pronouns by id, labelled from the catalogue (the id when it has no label).
export function catalogueLabels(ids: unknown, entries: readonly CatalogueEntry[]): string[] | null {
  const list = (Array.isArray(ids) ? ids : [ids]).filter((v) => v !== null && v !== undefined && v !== "");
  if (list.length === 0) return null;
  return list.map((id) => entries.find((e) => String(e.id) === String(id))?.label || String(id));
}

// ---- measures in the unit presets

const poundsPerKilogram = 2.2046226218;

export function heightText(cm: unknown, units: Units): string | null {
  if (typeof cm !== "number" || !Number.isFinite(cm) || cm <= 0) return null;
  if (units === "world") return `${Math.round(cm)} cm`;
  const inches = Math.round(cm / 2.54);
  return `${Math.floor(inches / 12)}′${inches % 12}″`;
}

export function weightText(grams: unknown, units: Units): string | null {
  if (typeof grams !== "number" || !Number.isFinite(grams) || grams <= 0) return null;
  const kg = grams / 1000;
  return units === "american" ? `${Math.round(kg * poundsPerKilogram)} lb` : `${Math.round(kg)} kg`;
}

// ---- the dick size guide

const limits = { metric: [13, 16, 19, 22], american: [5, 6.5, 7.5, 8.5] };

export interface SizeGuideEntry {
  // "under" and "over" read "under {{size}}" / "over {{size}}"; "range" is the size itself.
  kind: "under" | "range" | "over";
  size: string;
}

// What one size stands for in the preset's unit: centimetres, or inches in the american one.
export function sizeGuide(size: number, units: Units): SizeGuideEntry | null {
  if (!Number.isInteger(size) || size < 1 || size > 5) return null;
  const american = units === "american";
  const steps = american ? limits.american : limits.metric;
  const unit = american ? "in" : "cm";
  if (size === 1) return { kind: "under", size: `${steps[0]} ${unit}` };
  if (size === 5) return { kind: "over", size: `${steps[3]} ${unit}` };
  return { kind: "range", size: `${steps[size - 2]}–${steps[size - 1]} ${unit}` };
}

// The catalogue key of the average's text in the preset.
export const sizeAverageKey = (units: Units) => (units === "american" ? "profile_details.5_5_5_in" : "profile_details.13_14_cm");
