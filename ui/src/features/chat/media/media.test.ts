import { earliestExpiry } from "../../../media/chatMedia";
import { describe, expect, it, vi } from "vitest";
import { photoSizeLimit } from "../../../domain/media-upload";
import type { SendInput, ThreadMessage } from "../../../domain/chat/messages";
import { deliverAttachment, photoTooLarge, sendInputFor, type Attachment, type AttachmentSteps } from "../../../domain/chat/media/attachments";
import { drawerItemSchema, expiryReloadIn, firstScreenPictures, orderDrawer, sendSelection, skeletonTiles, withSkeletonCount, type DrawerItem } from "./drawer";
import { encodeQueryValue, languageOf, readGif, remember, searchUrl } from "./gifs";

const item = (over: Partial<Record<string, unknown>>): DrawerItem => drawerItemSchema.parse({ mediaId: 1, url: "u", ...over });

describe("attachments", () => {
  it("refuses only photos over the shared limit", () => {
    const cases: [string, number, boolean][] = [
      ["image/jpeg", photoSizeLimit, false],
      ["image/jpeg", photoSizeLimit + 1, true],
      ["image/png", 121 * 1024 * 1024, true],
      ["video/mp4", 121 * 1024 * 1024, false],
    ];
    for (const [type, size, refused] of cases) expect(photoTooLarge({ type, size }), `${type} ${size}`).toBe(refused);
  });

  it("sends what the options say", () => {
    const media = { mediaId: 7 };
    const base = { looping: false, takenInApp: false, addToDrawer: false };
    expect(sendInputFor("image", { ...base, maxViews: 1 }, media).kind).toBe("ExpiringImage");
    expect(sendInputFor("image", { ...base, maxViews: 2_147_483_647 }, media).kind).toBe("Image");
    expect(sendInputFor("video", { ...base, maxViews: 2, looping: true }, media)).toMatchObject({ kind: "Video", views: 2, looping: true });
  });

  it("keeps a finished upload for the retry and goes on past a drawer failure", async () => {
    const a: Attachment = {
      localId: "local-upload:1:2",
      file: new File(["x"], "a.jpg", { type: "image/jpeg" }),
      kind: "image",
      options: { maxViews: 2_147_483_647, looping: false, takenInApp: false, addToDrawer: true },
      preview: null,
      replyTo: null,
    };
    const upload = vi.fn(async () => ({ mediaId: 9, url: "https://m/9.jpg", hash: "h9" }));
    const addToDrawer = vi.fn(async () => {});
    const drawerFailed = vi.fn();
    let sendFails = true;
    const sent: SendInput[] = [];
    const steps: AttachmentSteps = {
      upload,
      addToDrawer,
      drawerFailed,
      progress: () => {},
      send: async (input) => {
        sent.push(input);
        if (sendFails) throw new Error("send failed");
        return null;
      },
    };
    addToDrawer.mockRejectedValueOnce(new Error("drawer down"));
    await expect(deliverAttachment(a, steps)).rejects.toThrow("send failed");
    expect(drawerFailed).toHaveBeenCalledTimes(1);
    sendFails = false;
    await deliverAttachment(a, steps);
    expect(upload).toHaveBeenCalledTimes(1);
    expect(addToDrawer).toHaveBeenCalledTimes(2);
    expect(sent.map((s) => s.kind)).toEqual(["Image", "Image"]);
  });
});

describe("drawer", () => {
  it("puts the last day's additions first, then the most sent, then the newest", () => {
    const now = 10 * 86_400_000;
    const list = [
      item({ mediaId: "old-popular", addedAt: now - 5 * 86_400_000, sentCount: 9 }),
      item({ mediaId: "fresh-older", addedAt: now - 3_600_000 }),
      item({ mediaId: "old-newer", addedAt: now - 2 * 86_400_000, sentCount: 1 }),
      item({ mediaId: "fresh-newest", addedAt: now - 60_000 }),
      item({ mediaId: "old-older", addedAt: now - 4 * 86_400_000, sentCount: 1 }),
    ];
    expect(orderDrawer(list, true, now).map((i) => i.mediaId)).toEqual(["fresh-newest", "fresh-older", "old-popular", "old-newer", "old-older"]);
    expect(orderDrawer(list, false, now)).toEqual(list);
  });

  it("asks ahead for the photos of the first tiles only, in their shown order, each once", () => {
    const now = 10 * 86_400_000;
    const list = [
      item({ mediaId: 1, url: "a", addedAt: now - 5 * 86_400_000, sentCount: 9 }),
      item({ mediaId: 2, url: "v", thumbnailUrl: "poster", contentType: "video/mp4", addedAt: now - 60_000 }),
      item({ mediaId: 3, url: "b", thumbnailUrl: "b-small", addedAt: now - 3_600_000 }),
      item({ mediaId: 4, url: "a", addedAt: now - 2 * 86_400_000 }),
      item({ mediaId: 5, url: null, addedAt: now - 3 * 86_400_000 }),
      item({ mediaId: 6, url: "c", addedAt: now - 4 * 86_400_000 }),
    ];
    expect(firstScreenPictures(list, true, 5, now)).toEqual(["b-small", "a"]);
    expect(firstScreenPictures(list, false, 3, now)).toEqual(["a", "b-small"]);
    expect(firstScreenPictures(list, false, 6, now)).toEqual(["a", "b-small", "c"]);
  });

  it("stops at the first failure, removing the placeholders not sent", async () => {
    const shown: ThreadMessage[] = [];
    const replaced: string[] = [];
    const removed: string[][] = [];
    const replies: (string | null)[] = [];
    const reply = { id: "m1" } as ThreadMessage;
    const run = sendSelection(
      [item({ mediaId: 1 }), item({ mediaId: 2 }), item({ mediaId: 3 })],
      { expiringPhotos: false, videoViews: "unlimited", replyTo: reply },
      { conversationId: "c", me: "1001" },
      {
        show: (p) => shown.push(...p),
        send: async (input, _id, replyTo) => {
          replies.push(replyTo);
          if (input.kind === "Image" && input.media.mediaId === "2") throw new Error("refused");
          return null;
        },
        replace: (id) => replaced.push(id),
        remove: (ids) => removed.push(ids),
      },
      1000,
    );
    await expect(run).rejects.toThrow("refused");
    expect(shown.map((m) => m.sentAt)).toEqual([1000, 1001, 1002]);
    expect(shown.map((m) => m.id)).toEqual(shown.map((_, i) => expect.stringMatching(new RegExp(`^local:1000:${i}:\\d+$`))));
    expect(replaced).toEqual([shown[0].id]);
    expect(removed).toEqual([[shown[1].id, shown[2].id]]);
    expect(replies).toEqual(["m1", null]);
  });
});

describe("GIFs", () => {
  it("escapes what the provider wants escaped", () => {
    expect(encodeQueryValue("it's (a) ~cat!*")).toBe("it%27s%20%28a%29%20%7Ecat%21*");
    expect(searchUrl({ baseUrl: "https://g.test/v1/gifs/", apiKey: "k" }, "a b", "de-AT")).toBe(
      "https://g.test/v1/gifs/search?api_key=k&q=a%20b&limit=50&offset=0&rating=r&lang=de",
    );
    expect([languageOf("pt_BR"), languageOf(""), languageOf(undefined)]).toEqual(["pt", "en", "en"]);
  });

  it("falls back through the image variants and drops results without an address", () => {
    expect(readGif({ id: "a", images: { fixed_height: { url: "fh", webp: "fh.webp" }, original: { width: "200", height: 100 } } })).toEqual({
      id: "a",
      url: "fh",
      still: "fh",
      preview: "fh",
      grid: "fh.webp",
      width: 200,
      height: 100,
    });
    expect(readGif({ id: "b", images: { original: { url: "o" }, downsized_large: { url: "d" }, fixed_height_small: { url: "s" } } })).toMatchObject({
      url: "o",
      preview: "s",
      grid: "o",
    });
    expect(readGif({ id: "c", images: {} })).toBeNull();
    expect(readGif({ images: { original: { url: "o" } } })).toBeNull();
  });

  it("keeps recents newest first, once each, up to the limit", () => {
    const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
    expect(remember(list, { id: "b" }, 3).map((x) => x.id)).toEqual(["b", "a", "c"]);
    expect(remember(list, { id: "d" }, 3).map((x) => x.id)).toEqual(["d", "a", "b"]);
  });
});

describe("drawer reload before its addresses expire", () => {
  const at = (unixSeconds: number) => `https://cdn.example/m.jpg?Expires=${unixSeconds}&Signature=x`;
  it("finds the earliest signed expiry and skips addresses that say none", () => {
    expect(earliestExpiry([at(2000), null, "not an address", at(1500), "https://cdn.example/plain.jpg"])).toBe(1_500_000);
    expect(earliestExpiry(["https://cdn.example/plain.jpg", undefined])).toBeNull();
  });
  it.each([
    ["a minute before the earliest expiry", 1_000_000, 0, 500_000, 440_000],
    ["at once when that minute has begun", 1_000_000, 0, 950_000, 0],
    ["not sooner than 30 s after the last reload", 1_000_000, 930_000, 950_000, 10_000],
    ["never without an expiry", null, 0, 500_000, null],
  ])("%s", (_, earliest, last, now, wait) => {
    expect(expiryReloadIn(earliest, last, now)).toBe(wait);
  });
});

describe("the drawer's placeholder tiles", () => {
  it.each([
    ["nothing stored", null, 6],
    ["the last answer's count", '{"media":3}', 3],
    ["an empty last answer still draws one", '{"media":0}', 1],
    ["a large drawer draws one screenful", '{"media":5000}', 24],
    ["another category only", '{"albums":2}', 6],
    ["a count that isn't one", '{"media":"x"}', 6],
    ["not JSON", "{media", 6],
  ])("%s", (_, stored, tiles) => {
    expect(skeletonTiles(stored, "media")).toBe(tiles);
  });

  it("keeps the other categories when one is counted", () => {
    expect(JSON.parse(withSkeletonCount('{"albums":2,"media":9}', "media", 4000))).toEqual({ albums: 2, media: 24 });
    expect(JSON.parse(withSkeletonCount("[1]", "media", 0))).toEqual({ media: 0 });
  });
});
