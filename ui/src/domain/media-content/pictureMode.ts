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

// The kit draws the rules: `<Avatar mode={usePictureMode()} />`, and `blurredClass` on any
// other picture or medium (sharp while pointed at, or inside a row marked `revealRowClass`).
export { hiddenAvatarText } from "../../kit";
export const blurredClass = "k-blurred";
export const revealRowClass = "k-reveal-row";
