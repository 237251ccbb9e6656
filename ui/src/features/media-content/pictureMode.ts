import { usePreferences } from "../../prefs/PreferencesProvider";
import type { Preferences } from "../../prefs/schema";

// What the media-content switches do to pictures on every other screen. Screens that
// show avatars, profile photos or media ask here rather than reading the switches, so
// Safe for Work mode always wins over the individual blur choices.

export type PictureMode = "show" | "blur" | "hide";
// "grid": the browse grid's cards; "off": a picture the rules never touch (own previews).
export type PictureScope = "app" | "grid" | "off";

type MediaPrefs = Pick<
  Preferences,
  | "hideProfilePictures"
  | "blurIncomingMedia"
  | "blurProfilePictures"
  | "blurGridProfilePictures"
  | "blurAlbumMedia"
  | "blurRightNowMedia"
>;

export function pictureMode(prefs: MediaPrefs, scope: PictureScope = "app"): PictureMode {
  if (scope === "off") return "show";
  if (prefs.hideProfilePictures) return "hide";
  if (prefs.blurProfilePictures || (scope === "grid" && prefs.blurGridProfilePictures)) return "blur";
  return "show";
}

export interface MediaBlur {
  chat: boolean;
  album: boolean;
  now: boolean;
}

export function mediaBlur(prefs: MediaPrefs): MediaBlur {
  return {
    chat: prefs.hideProfilePictures || prefs.blurIncomingMedia,
    album: prefs.hideProfilePictures || prefs.blurAlbumMedia,
    now: prefs.hideProfilePictures || prefs.blurRightNowMedia,
  };
}

export function usePictureMode(scope: PictureScope = "app"): PictureMode {
  return pictureMode(usePreferences(), scope);
}

export function useMediaBlur(): MediaBlur {
  return mediaBlur(usePreferences());
}

// What a hidden avatar shows instead: the name's first two characters, upper-cased, or
// nothing (the caller draws a person icon) when there is no name.
export function hiddenAvatarText(name: string | null | undefined): string {
  const trimmed = (name ?? "").trim();
  return [...trimmed].slice(0, 2).join("").toUpperCase();
}

// The class a blurred picture carries; media-content.css draws it (blurred, 110 %,
// sharp while pointed at, or while its row is).
export const blurredClass = "mc-blurred";
