import { describe, expect, it } from "vitest";
import { hashFromAddress, mergeSheet, sheetKey, storedMedia, type StoredLike } from "./mediaSheet";

const hash = "a1b2c3d4e5f60718293a4b5c";

describe("media sheet keys", () => {
  it.each([
    ["image", `https://media.example.test/chat/${hash}?sig=1`, "9", `image:${hash}`],
    ["image", `https://media.example.test/chat/${hash}.jpg`, null, `image:${hash}`],
    ["image", "https://media.example.test/chat/short", "9", "image:media:9"],
    ["video", `https://media.example.test/chat/${hash}`, "12", "video:media:12"],
    ["image", "https://media.example.test/chat/short", null, null],
  ] as const)("a %s at %s (media %s) is %s", (kind, url, mediaId, key) => {
    expect(sheetKey(kind, url, mediaId)).toBe(key);
  });

  it("reads a hash only from a long enough last path part", () => {
    expect(hashFromAddress("not a url/with/x")).toBeNull();
    expect(hashFromAddress(`/relative/${hash}`)).toBe(hash);
  });
});

describe("media sheet lists", () => {
  const message = (id: string, senderId: string, type: string, body: Record<string, unknown>, extra: Partial<StoredLike> = {}): StoredLike => ({
    id,
    senderId,
    type,
    unsent: false,
    body,
    ...extra,
  });

  it("keeps live pictures and videos newest first, without view-limited, unsent or local-history ones", () => {
    const stored = storedMedia(
      [
        message("1", "7", "Image", { mediaId: 1, url: `https://m.test/${hash}` }),
        message("2", "me", "Video", { mediaId: 2, url: "https://m.test/v2", maxViews: 999999, viewsRemaining: 999999 }),
        message("3", "7", "ExpiringImage", { mediaId: 3, url: "https://m.test/x" }),
        message("4", "7", "Video", { mediaId: 4, url: "https://m.test/v4", maxViews: 1, viewsRemaining: 1 }),
        message("5", "7", "Image", { mediaId: 5, url: "https://m.test/five" }, { unsent: true }),
        message("6", "7", "Image", { mediaId: 6, url: "https://m.test/six" }, { localHistory: true }),
        message("7", "7", "Image", { mediaId: 7 }),
        message("8", "7", "Text", { text: "hi" }),
      ],
      "me",
    );
    expect(stored.map((m) => [m.messageId, m.key, m.mine])).toEqual([
      ["2", "video:media:2", true],
      ["1", `image:${hash}`, false],
    ]);
  });

  it("adds the service's sent media as mine and only received pictures not kept yet", () => {
    const stored = storedMedia([message("1", "7", "Image", { mediaId: 1, url: `https://m.test/${hash}` })], "me");
    const { received, sent } = mergeSheet(
      stored,
      [
        { mediaId: 20, messageId: "m20", type: "image", url: "https://m.test/sent-20" },
        { mediaId: 21, messageId: "m21", type: "video", url: "https://m.test/sent-21" },
        { mediaId: 20, messageId: "m20", type: "image", url: "https://m.test/sent-20?again" },
      ],
      [
        { mediaId: 1, messageId: "1", type: "image", url: `https://m.test/${hash}?fresh` },
        { mediaId: 30, messageId: "m30", type: "image", url: "https://m.test/r30" },
        { mediaId: 31, messageId: "m31", type: "video", url: "https://m.test/r31" },
        { mediaId: 32, type: "audio", url: "https://m.test/a" },
      ],
    );
    expect(sent.map((m) => m.key)).toEqual(["image:media:20", "video:media:21"]);
    expect(received.map((m) => m.key)).toEqual([`image:${hash}`, "image:media:30"]);
    expect(received[0].messageId).toBe("1");
  });
});
