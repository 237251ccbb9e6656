// The grid's filter selection: its stored form, the query it becomes, the service's sort
// names and the few numbers the filter sheet offers. No React here.

export const booleanFilters = [
  "onlineOnly",
  "hasAlbum",
  "photoOnly",
  "faceOnly",
  "verifiedOnly",
  "notRecentlyChatted",
  "fresh",
  "rightNow",
  "hosting",
  "favorites",
  "hot",
  "hasNsfwPhotos",
  "isVisiting",
  "matchesMe",
  "couples",
] as const;
export type BooleanFilter = (typeof booleanFilters)[number];

export const rangeFields = [
  "ageMin",
  "ageMax",
  "heightCmMin",
  "heightCmMax",
  "weightGramsMin",
  "weightGramsMax",
  "maxDistanceMeters",
  "nicknameFilter",
] as const;
type RangeField = (typeof rangeFields)[number];

export const optionLists = [
  "genders",
  "tribes",
  "tribesImInto",
  "lookingFor",
  "relationshipStatuses",
  "bodyTypes",
  "sexualPositions",
  "meetAt",
  "nsfwPics",
  "ethnicities",
  "sexualHealth",
  "vaccines",
  "smoking",
  "genitals",
  "circumcised",
  "dickSize",
  "orientations",
  "interestedIn",
] as const;
type OptionList = (typeof optionLists)[number];

export const sorts = ["default", "distance", "age-asc", "age-desc", "popular", "recent"] as const;
export type Sort = (typeof sorts)[number];

export type BrowseSelection = {
  sortBy: Sort;
  browseFilters: Record<BooleanFilter, boolean>;
  tags: string[];
  authenticityMin: number;
} & Record<RangeField, string> &
  Record<OptionList, number[]>;

export const SELECTION_VERSION = 2;
// The profile database setting the selection is kept under.
export const SELECTION_SETTING = "browseFilters";
// The "interested in" option that stands for couples rather than a gender.
export const COUPLES_OPTION = 100000;

export function defaultSelection(): BrowseSelection {
  return {
    sortBy: "distance",
    browseFilters: Object.fromEntries(booleanFilters.map((k) => [k, false])) as Record<BooleanFilter, boolean>,
    ...(Object.fromEntries(rangeFields.map((k) => [k, ""])) as Record<RangeField, string>),
    ...(Object.fromEntries(optionLists.map((k) => [k, [] as number[]])) as Record<OptionList, number[]>),
    tags: [],
    authenticityMin: 0,
  };
}

// A stored selection: each field is kept only when it has the right type.
export function readSelection(stored: unknown): BrowseSelection {
  const out = defaultSelection();
  if (typeof stored !== "object" || stored === null) return out;
  const s = stored as Record<string, unknown>;
  if (typeof s.sortBy === "string" && (sorts as readonly string[]).includes(s.sortBy))
    out.sortBy = s.sortBy === "default" ? "distance" : (s.sortBy as Sort);
  if (typeof s.browseFilters === "object" && s.browseFilters !== null) {
    const b = s.browseFilters as Record<string, unknown>;
    for (const k of booleanFilters) if (typeof b[k] === "boolean") out.browseFilters[k] = b[k];
  }
  for (const k of rangeFields) if (typeof s[k] === "string") out[k] = s[k];
  for (const k of optionLists) {
    const v = s[k];
    if (Array.isArray(v) && v.every((x) => typeof x === "number")) out[k] = v;
  }
  if (Array.isArray(s.tags) && s.tags.every((x) => typeof x === "string")) out.tags = s.tags;
  if (typeof s.authenticityMin === "number" && Number.isInteger(s.authenticityMin) && s.authenticityMin >= 0 && s.authenticityMin <= 5)
    out.authenticityMin = s.authenticityMin;
  return out;
}

export function storedSelection(selection: BrowseSelection): Record<string, unknown> {
  return { version: SELECTION_VERSION, ...selection };
}

const queryKeyOf: Record<BooleanFilter, string> = {
  onlineOnly: "online",
  hasAlbum: "hasAlbum",
  photoOnly: "hasPhoto",
  faceOnly: "hasFace",
  verifiedOnly: "verified",
  notRecentlyChatted: "notRecentlyChatted",
  fresh: "fresh",
  rightNow: "rightNow",
  hosting: "hosting",
  favorites: "favorites",
  hot: "popular",
  hasNsfwPhotos: "hasExplicitPhotos",
  isVisiting: "visiting",
  matchesMe: "matchesMe",
  couples: "couples",
};

const listKeyOf: Record<Exclude<OptionList, "interestedIn">, string> = {
  genders: "genders",
  tribes: "tribes",
  tribesImInto: "tribesInto",
  lookingFor: "lookingFor",
  relationshipStatuses: "relationshipStatuses",
  bodyTypes: "bodyTypes",
  sexualPositions: "sexualPositions",
  meetAt: "meetAt",
  nsfwPics: "acceptsNsfw",
  ethnicities: "ethnicities",
  sexualHealth: "sexualHealth",
  vaccines: "vaccines",
  smoking: "smoking",
  genitals: "genitals",
  circumcised: "circumcised",
  dickSize: "dickSize",
  orientations: "orientations",
};

export type RequestFilters = Record<string, string | number | boolean>;

export interface FilterContext {
  // The name filter as it was taken over (already trimmed, not digits only), or "".
  name?: string;
  offlineProfilesHours?: string;
  reputation?: boolean;
  verification?: boolean;
}

const numberOf = (text: string): number | null => {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
};

const joined = (list: readonly number[]) => [...new Set(list.filter((n) => Number.isFinite(n)))].join(",");

// The query keys of a selection, in a fixed order so equal selections give equal keys.
export function requestFilters(selection: BrowseSelection, context: FilterContext = {}): RequestFilters {
  const out: RequestFilters = {};
  for (const k of booleanFilters) {
    if (!selection.browseFilters[k]) continue;
    if (k === "verifiedOnly" && context.verification === false) continue;
    out[queryKeyOf[k]] = true;
  }
  for (const k of ["ageMin", "ageMax"] as const) {
    const n = numberOf(selection[k]);
    if (n !== null && n >= 18) out[k] = n;
  }
  for (const k of ["heightCmMin", "heightCmMax", "weightGramsMin", "weightGramsMax"] as const) {
    const n = numberOf(selection[k]);
    if (n !== null) out[k] = n;
  }
  const distance = numberOf(selection.maxDistanceMeters);
  if (distance !== null && distance > 0) out.maxDistanceMeters = distance;
  for (const [field, key] of Object.entries(listKeyOf)) {
    const text = joined(selection[field as OptionList]);
    if (text) out[key] = text;
  }
  const genders = joined(selection.interestedIn.filter((n) => n !== COUPLES_OPTION));
  if (genders) out.interestedInGenders = genders;
  if (selection.interestedIn.includes(COUPLES_OPTION)) out.interestedInCouples = true;
  const tags = [...new Set(selection.tags.map((t) => t.trim()).filter(Boolean))].join(",");
  if (tags) out.tags = tags;
  if (context.reputation !== false && selection.authenticityMin >= 1 && selection.authenticityMin <= 5)
    out.authenticityMin = selection.authenticityMin;
  if (context.name) out.name = context.name;
  if (context.offlineProfilesHours && context.offlineProfilesHours !== "default") out.seenWithinHours = context.offlineProfilesHours;
  return out;
}

// Distinct filter groups among the keys: a pair of bounds counts once, so do the two
// "interested in" keys; how long ago profiles were seen is a setting, not a filter.
export function activeFilterCount(filters: RequestFilters): number {
  const groups = new Set<string>();
  for (const key of Object.keys(filters)) {
    if (key === "seenWithinHours") continue;
    if (key.startsWith("interestedIn")) groups.add("interestedIn");
    else groups.add(key.replace(/(Min|Max)$/, ""));
  }
  return groups.size;
}

const serviceSorts: Record<Sort, string> = {
  default: "distance",
  distance: "distance",
  "age-asc": "youngest",
  "age-desc": "oldest",
  popular: "popular",
  recent: "recent",
};

export function serviceSort(sort: Sort): string {
  return serviceSorts[sort];
}

// The sorts offered while browsing another place.
export const exploreSorts: readonly Sort[] = ["default", "recent"];

// Entering explore mode: distance, age and popular sorts become the default, and the
// filters that only make sense at home are cleared.
export function enterExplore(selection: BrowseSelection): BrowseSelection {
  return {
    ...selection,
    sortBy: exploreSorts.includes(selection.sortBy) ? selection.sortBy : "default",
    browseFilters: { ...selection.browseFilters, favorites: false, rightNow: false },
  };
}

// Clear all keeps the sort and the name filter.
export function clearedSelection(selection: BrowseSelection): BrowseSelection {
  return { ...defaultSelection(), sortBy: selection.sortBy, nicknameFilter: selection.nicknameFilter };
}

// The positions of the distance slider, in metres; the last, 75 km, means no limit.
export const distanceSteps: readonly number[] = [
  ...Array.from({ length: 25 }, (_, i) => (i + 1) * 100),
  3000,
  3500,
  4000,
  4500,
  5000,
  ...Array.from({ length: 20 }, (_, i) => (i + 6) * 1000),
  ...Array.from({ length: 10 }, (_, i) => 30_000 + i * 5000),
  75_000,
];
export const NO_DISTANCE_LIMIT = 75_000;

export type NameFilter = { kind: "none" } | { kind: "name"; name: string } | { kind: "profile"; id: string };

// The search field's text as the grid takes it: digits open a profile instead.
export function nameFilter(text: string): NameFilter {
  const trimmed = text.trim();
  if (trimmed === "") return { kind: "none" };
  if (/^\d+$/.test(trimmed)) return { kind: "profile", id: trimmed };
  return { kind: "name", name: [...trimmed].slice(0, 50).join("") };
}

// The key of one list of cards: where, how (own place or another) and with what.
export function gridCacheKey(geohash: string, exploreGeohash: string | null, filters: RequestFilters, sort: string): string {
  return [geohash, exploreGeohash ? `explore:${exploreGeohash}` : "set", JSON.stringify(filters), sort].join(":");
}

// Ad rows stand before card row 3 and then before every seventh row (3, 10, 17, …).
export function adRowsBefore(rowCount: number): number[] {
  const out: number[] = [];
  for (let r = 3; r < rowCount; r += 7) out.push(r);
  return out;
}
