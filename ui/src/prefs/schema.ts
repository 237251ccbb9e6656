import { z } from "zod";

// The appearance and behaviour record kept under "app_preferences".

export const gridFilterNames = [
  "favorites",
  "onlineOnly",
  "isVisiting",
  "rightNow",
  "hosting",
  "upcoming",
  "photoOnly",
  "faceOnly",
  "verifiedOnly",
  "hasAlbum",
  "notRecentlyChatted",
  "fresh",
  "hot",
  "hasNsfwPhotos",
  "matchesMe",
  "couples",
] as const;
export const inboxFilterNames = [
  "unreadOnly",
  "needsReplyOnly",
  "favoritesOnly",
  "onlineNowOnly",
  "rightNowOnly",
  "verifiedOnly",
  "couplesOnly",
] as const;

export const defaultGridQuick = ["favorites", "onlineOnly", "faceOnly", "rightNow"];
export const defaultInboxQuick = ["unreadOnly", "favoritesOnly", "onlineNowOnly", "rightNowOnly"];
export const defaultNowQuick = ["hosting", "favorites", "upcoming"];
const oldNowNames: Record<string, string> = { hostingOnly: "hosting", favoritesOnly: "favorites" };

const colour = z.string().regex(/^#[0-9a-fA-F]{6}$/);
const columns = z.enum(["2", "3", "4"]);

function cleanedList(known: readonly string[], fallback: string[], rename: Record<string, string> = {}, unique = false) {
  return z.preprocess(
    (value) => {
      if (!Array.isArray(value) || !value.every((v) => typeof v === "string")) return fallback;
      const mapped = value.map((v: string) => rename[v] ?? v).filter((v) => known.includes(v));
      return unique ? [...new Set(mapped)] : mapped;
    },
    z.array(z.string()),
  );
}

export const preferencesSchema = z.object({
  colorScheme: z.enum(["system", "light", "dark"]).default("dark"),
  amoledMode: z.boolean().default(true),
  accentColor: colour.default("#7c3aed"),
  accentContrast: colour.default("#ffffff"),
  mobileGridColumns: columns.default("3"),
  mobileViewsGridColumns: columns.default("2"),
  unitsPreset: z.enum(["world", "uk", "american"]).default("world"),
  blurIncomingMedia: z.boolean().default(false),
  blurGridProfilePictures: z.boolean().default(false),
  blurProfilePictures: z.boolean().default(false),
  hideProfilePictures: z.boolean().default(false),
  blurAlbumMedia: z.boolean().default(false),
  blurRightNowMedia: z.boolean().default(false),
  developerMode: z.boolean().default(false),
  showDebugInfo: z.boolean().default(false),
  rightNowTestMode: z.boolean().default(false),
  rightNowRemaining: z.number().default(0),
  revealEffectEnabled: z.boolean().default(true),
  revealEffectStrength: z.enum(["subtle", "pronounced"]).default("subtle"),
  openAlbumAsBottomSheet: z.boolean().default(false),
  splitDrawerCategories: z.boolean().default(true),
  compactComposer: z.boolean().default(false),
  sortDrawerMediaByFrequency: z.boolean().default(false),
  keepScreenOn: z.boolean().default(false),
  chatRowSwipeActions: z.boolean().default(true),
  enterToSend: z.boolean().default(false),
  savedPhraseSendGesture: z.enum(["off", "tap", "longPress"]).default("off"),
  swipeToReplyDirection: z.enum(["right", "left", "outward", "inward"]).default("right"),
  startCallsWithCameraOn: z.boolean().default(true),
  defaultCallCamera: z.enum(["user", "environment"]).default("user"),
  doubleTapTapType: z.number().int().min(0).max(2).nullable().default(1),
  doubleTapAction: z.enum(["tap", "chat"]).default("tap"),
  showGridTapStatus: z.boolean().default(true),
  showCruisingSpots: z.boolean().default(true),
  showLastOnline: z.boolean().default(true),
  offlineProfilesHours: z.preprocess(
    (v) => (v === "2" || v === "24" || v === "168" ? v : "default"),
    z.enum(["default", "2", "24", "168"]),
  ),
  gridQuickFilters: cleanedList(gridFilterNames, defaultGridQuick).default(defaultGridQuick),
  inboxQuickFilters: cleanedList(inboxFilterNames, defaultInboxQuick).default(defaultInboxQuick),
  rightNowQuickFilters: cleanedList(gridFilterNames, defaultNowQuick, oldNowNames, true).default(defaultNowQuick),
  defaultExpiringPhotos: z.boolean().default(false),
  defaultAlbumExpirationType: z.enum(["INDEFINITE", "ONCE", "TEN_MINUTES", "ONE_HOUR", "ONE_DAY"]).default("INDEFINITE"),
  notifyAlbumUpdates: z.boolean().default(false),
});

export type Preferences = z.infer<typeof preferencesSchema>;
export const preferenceFields = Object.keys(preferencesSchema.shape) as (keyof Preferences)[];

// Fields whose default depends on the device: a fine pointer that can hover.
export function deviceDefaults(finePointer: boolean): Pick<Preferences, "revealEffectStrength" | "compactComposer" | "enterToSend"> {
  return { revealEffectStrength: finePointer ? "pronounced" : "subtle", compactComposer: finePointer, enterToSend: finePointer };
}

export function defaultPreferences(finePointer: boolean): Preferences {
  return { ...preferencesSchema.parse({}), ...deviceDefaults(finePointer) };
}

// A stored record brought up to date and validated; throws when it is invalid.
export function migratePreferences(stored: unknown, finePointer: boolean): Preferences {
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) throw new Error("not a preferences record");
  const record = { ...(stored as Record<string, unknown>) };
  const device = deviceDefaults(finePointer);
  record.revealEffectStrength ??= device.revealEffectStrength;
  record.compactComposer ??= device.compactComposer;
  if (record.enterToSend === undefined) record.enterToSend = finePointer || record.mobileEnterToSend === true;
  delete record.mobileEnterToSend;
  return preferencesSchema.parse(record);
}

// The record as it is written: every field of the table and nothing else.
export function storedForm(prefs: Preferences): Record<string, unknown> {
  return Object.fromEntries(preferenceFields.map((k) => [k, prefs[k]]));
}
