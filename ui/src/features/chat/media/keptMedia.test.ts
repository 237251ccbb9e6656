import { describe, expect, it } from "vitest";
import { mediaCaptureOf } from "./keptMedia";

const url = "https://media.example.test/chat/0123456789abcdef0123456789abcdef.jpg";
const message = (type: string, body: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({ id: "m1", conversationId: "1001:1002", type, body, ...extra });

describe("which media of a message are kept on the device", () => {
  it.each([
    ["a photo by its hash", message("Image", { mediaId: 7, imageHash: "abc", url }), "image:abc"],
    ["a photo without a hash by the hash in its address", message("Image", { mediaId: 7, url }), "image:0123456789abcdef0123456789abcdef"],
    ["a video with unlimited views by its media id", message("Video", { mediaId: 9, url, maxViews: 999999 }), "video:media:9"],
    ["a voice message by its media id", message("Audio", { mediaId: 11, url }), "audio:media:11"],
    ["a photo seen once", message("ExpiringImage", { mediaId: 7, imageHash: "abc", url }), null],
    ["a video seen twice", message("Video", { mediaId: 9, url, maxViews: 2 }), null],
    ["an unsent photo", message("Image", { mediaId: 7, imageHash: "abc", url }, { unsent: true }), null],
    ["a photo with no address", message("Image", { mediaId: 7, imageHash: "abc" }), null],
    ["a text", message("Text", { text: "hi" }), null],
  ])("%s", (_, m, key) => {
    const capture = mediaCaptureOf(m);
    expect(capture?.key ?? null).toBe(key);
    if (capture) expect(capture).toMatchObject({ address: url, conversationId: "1001:1002", messageId: "m1" });
  });
});
