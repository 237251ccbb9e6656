import { createInstance, type TFunction } from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { messageBody } from "./bodies";
import { RepeatFilter, clickedEvent, repeatWindowMs, routeOf } from "./clicks";

let t: TFunction;
beforeAll(async () => {
  const i18n = createInstance();
  await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } }, interpolation: { escapeValue: false } });
  t = i18n.t;
});

const say = (type: string, text?: string | null, previews = true, member?: string) =>
  messageBody({ type, body: text === undefined ? null : { text } }, previews, t as never, member);

describe("what a message notification says", () => {
  it.each<[string, string]>([
    ["Image", "Sent you a picture"],
    ["ExpiringImage", "Sent you an expiring image"],
    ["Giphy", "Sent you a GIF"],
    ["Sticker", "Sent you a sticker"],
    ["Location", "Sent you their location"],
    ["Audio", "Sent you an audio message"],
    ["Video", "Sent you a video"],
    ["PrivateVideo", "Sent you a video"],
    ["NonExpiringVideo", "Sent you a video"],
    ["Album", "Shared their album"],
    ["ExpiringAlbumV2", "Shared their album"],
    ["AlbumContentReaction", "Liked your album content"],
    ["ProfileLink", "Shared a profile with you"],
    ["ProfileLinkRequest", "Wants to be your friend"],
    ["ProfileLinkEvent", "Accepted your friend request"],
    ["ProfilePartnerRequest", "Wants to be your partner"],
    ["ProfilePartnerEvent", "Accepted your partner request"],
    ["SomethingNew", "Sent you a message"],
    ["Text", "Sent you a message"],
  ])("%s without text: %s", (type, expected) => {
    expect(say(type)).toBe(expected);
  });

  it("gives the summary line for kinds without a line of their own", () => {
    for (const type of ["VideoCall", "RightNowRequest", "RightNowEvent", "IssueResponse", "Announcement"]) {
      const text = say(type);
      expect(text).not.toBe("");
      expect(text).not.toMatch(/^[a-z_.]+$/);
    }
  });

  it("shows the words unless previews are off, which hides only the user's own words", () => {
    expect(say("Text", "see you at 8")).toBe("see you at 8");
    expect(say("Text", "see you at 8", false)).toBe("Sent you a message");
    expect(say("ProfilePhotoReply", "nice pic", false)).toBe("Sent you a message");
    expect(say("AlbumContentReply", "wow", false)).toBe("Sent you a message");
    expect(say("Image", null, false)).toBe("Sent you a picture");
    expect(say("Image", "caption", false)).toBe("caption");
    expect(say("Text", "   ")).toBe("Sent you a message");
  });

  it("puts the group member in front", () => {
    expect(say("Text", "hi all", true, "Ben")).toBe("Ben: hi all");
    expect(say("Image", null, false, "Ben")).toBe("Ben: Sent you a picture");
  });
});

describe("clicks on desktop notifications", () => {
  it("opens the conversation, or the interest screen for taps", () => {
    expect(routeOf(clickedEvent("123:456"))).toBe("/chat/123%3A456");
    expect(routeOf(clickedEvent("group:9"))).toBe("/chat/group%3A9");
    expect(routeOf(clickedEvent("taps"))).toBe("/interest");
  });

  it("carries out the same click once within ten seconds", () => {
    let now = 1_000_000;
    const filter = new RepeatFilter(() => now);
    expect(filter.admit(clickedEvent("1:2"))).toBe(true);
    now += repeatWindowMs - 1;
    expect(filter.admit(clickedEvent("1:2"))).toBe(false);
    expect(filter.admit(clickedEvent("1:3"))).toBe(true);
    now += 1;
    expect(filter.admit(clickedEvent("1:2"))).toBe(true);
  });
});
