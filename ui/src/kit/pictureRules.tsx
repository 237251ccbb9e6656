import { createContext, useContext, useMemo, type ReactNode } from "react";

// What the media-content switches do to pictures on every screen. The app reads the
// switches once and hands them in through `PictureRulesProvider`; the kit's Avatar,
// Picture, VideoPoster and PhotoViewer apply them, so a screen follows Safe for Work mode
// and the blur choices by drawing its pictures with them, never by reading the switches.

export type PictureMode = "show" | "blur" | "hide";

// Which rule a picture follows:
// - "app": a person's picture anywhere (avatars, profile photos, map faces, lists);
// - "grid": a card of the browse grid, which has a blur switch of its own;
// - "chat", "album", "now": media received in a chat, album media, Now posts' media;
// - "off": a picture the rules never touch (the user's own previews while editing).
export type PictureRule = "app" | "grid" | "chat" | "album" | "now" | "off";
export type PictureScope = Extract<PictureRule, "app" | "grid" | "off">;

export interface PictureSwitches {
  hideProfilePictures: boolean;
  blurIncomingMedia: boolean;
  blurProfilePictures: boolean;
  blurGridProfilePictures: boolean;
  blurAlbumMedia: boolean;
  blurRightNowMedia: boolean;
}

export const noPictureSwitches: PictureSwitches = {
  hideProfilePictures: false,
  blurIncomingMedia: false,
  blurProfilePictures: false,
  blurGridProfilePictures: false,
  blurAlbumMedia: false,
  blurRightNowMedia: false,
};

// A person's picture: Safe for Work mode hides it before any blur choice is asked.
export function pictureMode(switches: PictureSwitches, scope: PictureScope = "app"): PictureMode {
  if (scope === "off") return "show";
  if (switches.hideProfilePictures) return "hide";
  if (switches.blurProfilePictures || (scope === "grid" && switches.blurGridProfilePictures)) return "blur";
  return "show";
}

export interface MediaBlur {
  chat: boolean;
  album: boolean;
  now: boolean;
}

// Media are blurred, never hidden: Safe for Work mode blurs every kind of them.
export function mediaBlur(switches: PictureSwitches): MediaBlur {
  return {
    chat: switches.hideProfilePictures || switches.blurIncomingMedia,
    album: switches.hideProfilePictures || switches.blurAlbumMedia,
    now: switches.hideProfilePictures || switches.blurRightNowMedia,
  };
}

export function ruleMode(switches: PictureSwitches, rule: PictureRule): PictureMode {
  if (rule === "chat" || rule === "album" || rule === "now") return mediaBlur(switches)[rule] ? "blur" : "show";
  return pictureMode(switches, rule);
}

const SwitchesContext = createContext<PictureSwitches>(noPictureSwitches);

export function PictureRulesProvider({ switches, children }: { switches: PictureSwitches; children: ReactNode }) {
  const {
    hideProfilePictures,
    blurIncomingMedia,
    blurProfilePictures,
    blurGridProfilePictures,
    blurAlbumMedia,
    blurRightNowMedia,
  } = switches;
  // Only a change of one of the six switches reaches the pictures, not every change of
  // the record they come from.
  const value = useMemo(
    () => ({ hideProfilePictures, blurIncomingMedia, blurProfilePictures, blurGridProfilePictures, blurAlbumMedia, blurRightNowMedia }),
    [hideProfilePictures, blurIncomingMedia, blurProfilePictures, blurGridProfilePictures, blurAlbumMedia, blurRightNowMedia],
  );
  return <SwitchesContext.Provider value={value}>{children}</SwitchesContext.Provider>;
}

export function usePictureSwitches(): PictureSwitches {
  return useContext(SwitchesContext);
}

export function usePictureMode(rule: PictureRule = "app"): PictureMode {
  return ruleMode(useContext(SwitchesContext), rule);
}

export function useMediaBlur(): MediaBlur {
  return mediaBlur(useContext(SwitchesContext));
}

// The class a blurred picture takes (sharp while it, or a `revealRowClass` row around it,
// is pointed at, or once `data-revealed` is set on it).
export const blurredClass = "k-blurred";
export const revealRowClass = "k-reveal-row";
