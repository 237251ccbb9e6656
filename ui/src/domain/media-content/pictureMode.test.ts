import { describe, expect, it } from "vitest";
import { hiddenAvatarText, mediaBlur, pictureMode, type PictureScope } from "./pictureMode";

const off = {
  hideProfilePictures: false,
  blurIncomingMedia: false,
  blurProfilePictures: false,
  blurGridProfilePictures: false,
  blurAlbumMedia: false,
  blurRightNowMedia: false,
};

describe("picture mode", () => {
  it.each<[string, Partial<typeof off>, PictureScope, string]>([
    ["nothing on", {}, "app", "show"],
    ["nothing on, grid", {}, "grid", "show"],
    ["safe for work hides everywhere", { hideProfilePictures: true }, "app", "hide"],
    ["safe for work hides in the grid", { hideProfilePictures: true, blurGridProfilePictures: true }, "grid", "hide"],
    ["safe for work beats blur everywhere", { hideProfilePictures: true, blurProfilePictures: true }, "app", "hide"],
    ["the scope off is never touched", { hideProfilePictures: true, blurProfilePictures: true }, "off", "show"],
    ["blur everywhere, app", { blurProfilePictures: true }, "app", "blur"],
    ["blur everywhere, grid", { blurProfilePictures: true }, "grid", "blur"],
    ["grid-only blur blurs grid cards", { blurGridProfilePictures: true }, "grid", "blur"],
    ["grid-only blur leaves chat avatars", { blurGridProfilePictures: true }, "app", "show"],
  ])("%s", (_, change, scope, expected) => {
    expect(pictureMode({ ...off, ...change }, scope)).toBe(expected);
  });

  it("safe for work blurs every kind of media, whatever the single switches say", () => {
    expect(mediaBlur({ ...off, hideProfilePictures: true })).toEqual({ chat: true, album: true, now: true });
    expect(mediaBlur({ ...off, blurAlbumMedia: true })).toEqual({ chat: false, album: true, now: false });
    expect(mediaBlur({ ...off, blurIncomingMedia: true, blurRightNowMedia: true })).toEqual({ chat: true, album: false, now: true });
  });

  it.each([
    ["alex", "AL"],
    ["  é", "É"],
    ["", ""],
    [null, ""],
  ])("a hidden avatar of %j reads %j", (name, text) => {
    expect(hiddenAvatarText(name)).toBe(text);
  });
});
