import { describe, expect, it } from "vitest";
import {
  canEdit,
  canReply,
  clientIdFor,
  dayLabel,
  isViewLimited,
  linkParts,
  lockReceived,
  mergeInto,
  sendBody,
  sendRequest,
  SendBodyError,
  videoCallSummary,
  viewsLeft,
  type SendInput,
  type ThreadMessage,
} from "./messages";

const me = "1001";

function message(over: Partial<ThreadMessage> = {}): ThreadMessage {
  return {
    id: "500",
    conversationId: "1001:1002",
    senderId: me,
    sentAt: 1_700_000_000_000,
    editedAt: null,
    unsent: false,
    type: "Text",
    body: { text: "hello" },
    reactions: [],
    replyTo: null,
    ...over,
  };
}

describe("the body each kind is sent with", () => {
  const media = { mediaId: 42, url: "https://media.example.test/chat/AbCdEfGh_1234567890?Expires=1", hash: null };
  const cases: [string, SendInput, { type: string; body: Record<string, unknown> }][] = [
    ["text, trimmed", { kind: "Text", text: "  hi there \n" }, { type: "Text", body: { text: "hi there" } }],
    [
      "image: the hash from the address's last segment",
      { kind: "Image", media },
      { type: "Image", body: { mediaId: 42, width: null, height: null, url: media.url, imageHash: "AbCdEfGh_1234567890" } },
    ],
    [
      "image: the upload's hash wins, a short segment is no hash",
      { kind: "Image", media: { mediaId: 1, url: "https://x.test/a/short", hash: "h-from-upload" } },
      { type: "Image", body: { mediaId: 1, width: null, height: null, url: "https://x.test/a/short", imageHash: "h-from-upload" } },
    ],
    [
      "expiring image: one view for 10 s",
      { kind: "ExpiringImage", media: { mediaId: 7, url: null } },
      { type: "ExpiringImage", body: { mediaId: 7, width: null, height: null, imageHash: null, viewsRemaining: 1, maxViews: 1, duration: 10 } },
    ],
    [
      "video with two views",
      { kind: "Video", media: { mediaId: 8, url: "u" }, views: 2, looping: true, nonExpiringFlag: true },
      { type: "Video", body: { mediaId: 8, width: null, height: null, maxViews: 2, viewsRemaining: 2, looping: true, url: "u" } },
    ],
    [
      "unlimited video with the flag: the sentinel",
      { kind: "Video", media: { mediaId: 8, url: "u" }, views: 999_999, looping: false, nonExpiringFlag: true },
      {
        type: "NonExpiringVideo",
        body: { mediaId: 8, width: null, height: null, maxViews: 2_147_483_647, viewsRemaining: 2_147_483_647, looping: false, url: "u" },
      },
    ],
    [
      "unlimited video without the flag stays a capped Video",
      { kind: "Video", media: { mediaId: 8, url: "u" }, views: 5_000_000, looping: false, nonExpiringFlag: false },
      { type: "Video", body: { mediaId: 8, width: null, height: null, maxViews: 999_999, viewsRemaining: 999_999, looping: false, url: "u" } },
    ],
    [
      "giphy",
      { kind: "Giphy", gif: { id: "g1", urlPath: "/g.mp4", stillPath: "/s.gif", previewPath: "/p.gif", width: 200, height: 100 } },
      {
        type: "Giphy",
        body: { id: "g1", urlPath: "/g.mp4", stillPath: "/s.gif", previewPath: "/p.gif", width: 200, height: 100, imageHash: "" },
      },
    ],
    ["sticker", { kind: "Sticker", stickerId: "s9" }, { type: "Sticker", body: { stickerId: "s9" } }],
    ["location", { kind: "Location", lat: 52.5, lon: 13.4, source: "manual" }, { type: "Location", body: { lat: 52.5, lon: 13.4, source: "manual" } }],
    [
      "audio",
      { kind: "Audio", media: { mediaId: 3, url: "a", hash: "ah", contentType: "audio/webm", durationMs: 4200, expiresAt: 99 } },
      { type: "Audio", body: { mediaId: 3, mediaHash: "ah", url: "a", contentType: "audio/webm", length: 4200, expiresAt: 99 } },
    ],
    [
      "album content reaction",
      { kind: "AlbumContentReaction", albumId: 77, albumContentId: 1 },
      { type: "AlbumContentReaction", body: { albumId: 77, albumContentId: 1 } },
    ],
    [
      "album content reply: jpeg unless told",
      { kind: "AlbumContentReply", albumId: 77, albumContentId: 1, text: "nice" },
      { type: "AlbumContentReply", body: { albumId: 77, albumContentId: 1, albumContentReply: "nice", contentType: "image/jpeg" } },
    ],
    [
      "profile photo reply",
      { kind: "ProfilePhotoReply", imageHash: "ph", text: "wow" },
      { type: "ProfilePhotoReply", body: { imageHash: "ph", photoContentReply: "wow" } },
    ],
    ["shared profile", { kind: "ProfileLink", profileId: "3001" }, { type: "ProfileLink", body: { profileId: "3001" } }],
  ];
  it.each(cases)("%s", (_, input, expected) => {
    expect(sendBody(input)).toEqual(expected);
  });

  it("refuses a text that is empty or longer than 1000 characters after trimming, counted as the person sees them", () => {
    expect(sendBody({ kind: "Text", text: ` ${"x".repeat(1000)} ` }).body.text).toHaveLength(1000);
    expect(sendBody({ kind: "Text", text: "🏳️‍🌈".repeat(1000) }).body.text).toBe("🏳️‍🌈".repeat(1000));
    expect(() => sendBody({ kind: "Text", text: "🏳️‍🌈".repeat(1001) })).toThrow(SendBodyError);
    expect(() => sendBody({ kind: "Text", text: "x".repeat(1001) })).toThrow(SendBodyError);
    expect(() => sendBody({ kind: "Text", text: " \n " })).toThrow(SendBodyError);
  });

  it("keys a send by its local id, made safe, or by a fresh id when too little is left", () => {
    expect(clientIdFor("local:1700000000000:12345")).toBe("local-1700000000000-12345");
    expect(clientIdFor(`local:${"9".repeat(80)}`)).toBe("9".repeat(64));
    expect(clientIdFor("a:b", () => "uuid-1")).toBe("uuid-1");
    expect(clientIdFor(undefined, () => "uuid-2")).toBe("uuid-2");
    const request = sendRequest({ profileId: "1002" }, { kind: "Text", text: "yo" }, { localId: "local:1:2:3", replyTo: "77" });
    expect(request).toEqual({ to: { profileId: "1002" }, type: "Text", body: { text: "yo" }, replyTo: "77", clientId: "local-1-2-3" });
  });
});

describe("view-limited media", () => {
  it.each([
    ["ExpiringImage", {}, true],
    ["PrivateVideo", {}, true],
    ["Video", { maxViews: 2 }, true],
    ["Video", { maxViews: 999_999 }, false],
    ["Video", { viewsRemaining: 1 }, true],
    ["Video", { maxViews: 2_147_483_647, viewsRemaining: 1 }, false],
    ["Video", {}, false],
    ["NonExpiringVideo", { maxViews: 2_147_483_647 }, false],
    ["Image", { viewsRemaining: 1 }, false],
  ] as const)("%s %j view-limited: %s", (type, body, limited) => {
    expect(isViewLimited({ type, body: { ...body } })).toBe(limited);
  });

  it("keeps only numbers and switches of a received one, and turns an expiry into no views", () => {
    const received = message({
      senderId: "1002",
      type: "ExpiringImage",
      body: { url: "https://m.test/x", mediaId: 5, viewsRemaining: 1, viewed: false, imageHash: "abc" },
    });
    const locked = lockReceived(received, me);
    expect(locked.body).toEqual({ mediaId: 5, viewsRemaining: 1, viewed: false });
    expect(locked._viewLimitedLocked).toBe(true);
    expect(lockReceived({ ...received, _imageExpired: true }, me).body?.viewsRemaining).toBe(0);
    // My own sends and ordinary images are left as they are.
    expect(lockReceived({ ...received, senderId: me }, me).body?.url).toBe("https://m.test/x");
    expect(lockReceived(message({ senderId: "1002", type: "Image", body: { url: "u" } }), me).body).toEqual({ url: "u" });
  });

  it.each([
    [{ viewsRemaining: 2 }, "Video", {}, 2],
    [{ viewsRemaining: -3 }, "Video", {}, 0],
    [{ duration: -1 }, "ExpiringImage", {}, 0],
    [{ viewed: true }, "ExpiringImage", {}, 0],
    [{}, "ExpiringImage", { _imageExpired: true }, 0],
    [{}, "ExpiringImage", {}, null],
  ] as const)("views left of %j (%s %j): %s", (body, type, markers, left) => {
    expect(viewsLeft(message({ type, body: { ...body }, ...markers }))).toBe(left);
  });
});

describe("editing and replying", () => {
  const now = 1_700_000_000_000;
  const on = { on: true };
  it.each([
    ["my text", message(), on, true],
    ["with the flag off", message(), { on: false }, false],
    ["someone else's", message({ senderId: "1002" }), on, false],
    ["not a text", message({ type: "Location" }), on, false],
    ["unsent", message({ unsent: true }), on, false],
    ["local history", message({ localHistory: true }), on, false],
    ["pending", message({ clientState: "pending" }), on, false],
    ["failed", message({ clientState: "failed" }), on, false],
    ["a placeholder", message({ id: "local:1:2" }), on, false],
    ["inside the window", message({ sentAt: now - 14 * 60_000 }), { on: true, maxAgeMinutes: 15 }, true],
    ["at the end of the window", message({ sentAt: now - 15 * 60_000 }), { on: true, maxAgeMinutes: 15 }, false],
    ["an old one when the window is 0", message({ sentAt: now - 1e9 }), { on: true, maxAgeMinutes: 0 }, true],
  ])("%s: %s", (_, m, flag, editable) => {
    expect(canEdit(m, me, flag, now)).toBe(editable);
  });

  it.each([
    [message(), true],
    [message({ _localOnly: true }), false],
    [message({ localHistory: true }), false],
    [message({ id: "local-upload:1:2" }), false],
    [message({ type: "RightNowRequestIncoming" }), false],
  ])("replies to %j: %s", (m, ok) => {
    expect(canReply(m)).toBe(ok);
  });
});

describe("merging a copy into the shown thread", () => {
  it("keeps a shown unsend and a newer shown edit, and orders by sending time", () => {
    const shown = [message({ id: "1", sentAt: 10, unsent: true, localHistory: true }), message({ id: "2", sentAt: 20, editedAt: 50, body: { text: "new" } })];
    const merged = mergeInto(shown, [
      message({ id: "2", sentAt: 20, editedAt: 40, body: { text: "old" } }),
      message({ id: "1", sentAt: 10 }),
      message({ id: "0", sentAt: 5 }),
    ]);
    expect(merged.map((m) => m.id)).toEqual(["0", "1", "2"]);
    expect(merged[1].unsent).toBe(true);
    expect(merged[2].body?.text).toBe("new");
  });

  // [shown (id@sentAt), incoming, merged ids]
  it.each([
    ["a newer message goes last", "1@10 2@20", "3@30", "1 2 3"],
    ["an older page goes first, in order", "5@50 6@60", "3@30 1@10 2@20", "1 2 3 5 6"],
    ["one slots in between", "1@10 3@30 4@40", "2@20", "1 2 3 4"],
    ["a shown one keeps its place among equal times", "1@10 2@20", "3@20 0@20", "1 2 3 0"],
    ["a copy of a shown one replaces it in place", "1@10 2@20 3@30", "2@20", "1 2 3"],
    ["the same new message twice is kept once", "1@10", "2@20 2@20", "1 2"],
    ["a thread out of order comes out in order", "1@10 3@30 2@20", "4@15", "1 4 2 3"],
    ["many at once, mixed with copies", "2@20 4@40 6@60", "7@70 6@60 5@50 3@30 1@10 2@20", "1 2 3 4 5 6 7"],
  ])("%s", (_case, shown, incoming, expected) => {
    const parse = (s: string) =>
      s.split(" ").map((x) => {
        const [id, at] = x.split("@");
        return message({ id, sentAt: Number(at) });
      });
    const before = parse(shown);
    const merged = mergeInto(before, parse(incoming));
    expect(merged.map((m) => m.id).join(" ")).toBe(expected);
    // The messages it was not given are the very objects shown, so their rows stay drawn.
    const given = new Set(incoming.split(" ").map((x) => x.split("@")[0]));
    for (const m of before) if (!given.has(m.id)) expect(merged).toContain(m);
  });

  // A copy that shows nothing new leaves the thread as it was (the pane is not drawn
  // again); one that differs anywhere a row shows takes its place.
  it.each([
    ["the same copy", {}, false],
    ["an edit", { editedAt: 50, body: { text: "edited" } }, true],
    ["a reaction", { reactions: [{ profileId: "1002", type: 1 }] }, true],
    ["an unsend", { unsent: true }, true],
    ["a reply's copy", { replyTo: { ...message({ id: "0" }), replyTo: null } }, true],
  ])("%s", (_case, change, replaced) => {
    const shown = [message({ id: "1", sentAt: 10, clientId: "c-1" }), message({ id: "2", sentAt: 20, clientId: "c-2" })];
    const merged = mergeInto(shown, [message({ id: "2", sentAt: 20, clientId: "c-2", ...change })]);
    expect(merged === shown).toBe(!replaced);
    expect(merged[0]).toBe(shown[0]);
    expect(merged[1] === shown[1]).toBe(!replaced);
  });

  it("keeps an expiry marker until the copy has an address", () => {
    const shown = [message({ id: "1", type: "Image", body: {}, _imageExpired: true })];
    expect(mergeInto(shown, [message({ id: "1", type: "Image", body: {} })])[0]._imageExpired).toBe(true);
    expect(mergeInto(shown, [message({ id: "1", type: "Image", body: { url: "https://m.test/a" } })])[0]._imageExpired).toBeUndefined();
  });
});

describe("how messages read", () => {
  it.each([
    [{ result: "successful", videoCallDuration: 65 }, "chat.video_call", "1:05"],
    [{ result: "no answer" }, "chat.no_answer", null],
    [{ result: "LITE_UNSUPPORT" }, "chat.not_supported", null],
    [{ result: "missed" }, "chat.missed_call", null],
    [{ result: "WEIRD", videoCallDuration: 9 }, "chat.video_call", "0:09"],
    [{ result: "WEIRD" }, "chat.video_call_status.generic", null],
  ])("a call %j reads %s %s", (body, key, duration) => {
    expect(videoCallSummary(body)).toEqual({ key, duration });
  });

  it("heads each day: today, yesterday, a weekday within the week, else the date", () => {
    const now = new Date(2026, 5, 18, 12).getTime();
    const words = { today: "Today", yesterday: "Yesterday" };
    const at = (y: number, m: number, d: number) => dayLabel(new Date(y, m, d, 9).getTime(), now, "en-US", words);
    expect(at(2026, 5, 18)).toBe("Today");
    expect(at(2026, 5, 17)).toBe("Yesterday");
    expect(at(2026, 5, 14)).toBe("Sunday");
    expect(at(2026, 4, 2)).toBe("May 2");
    expect(at(2025, 4, 2)).toBe("May 2, 2025");
  });

  it("makes web addresses in a text into links and leaves the rest as text", () => {
    expect(linkParts("see https://example.test/a?b=1, or www.example.com. mail me@x.test")).toEqual([
      { text: "see " },
      { text: "https://example.test/a?b=1", href: "https://example.test/a?b=1" },
      { text: ", or " },
      { text: "www.example.com", href: "http://www.example.com" },
      { text: ". mail me@x.test" },
    ]);
    expect(linkParts("no links")).toEqual([{ text: "no links" }]);
    // Addresses without a dot are still found.
    expect(linkParts("open http://intranet now")[1]).toEqual({ text: "http://intranet", href: "http://intranet" });
    expect(linkParts("see LOCALHOST/x")[1]).toEqual({ text: "LOCALHOST/x", href: "http://LOCALHOST/x" });
  });
});
