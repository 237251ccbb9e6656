import { describe, expect, it, vi } from "vitest";
import { savedPhotoDataUri } from "./savedPhoto";

const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]);
const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a]);
const webp = new TextEncoder().encode("RIFF\0\0\0\0WEBPVP8 ");

describe("the saved account's picture", () => {
  it.each([
    { why: "a JPEG", status: 200, body: jpeg, uri: `data:image/jpeg;base64,${btoa(String.fromCharCode(...jpeg))}` },
    { why: "a PNG", status: 200, body: png, uri: `data:image/png;base64,${btoa(String.fromCharCode(...png))}` },
    { why: "a WebP", status: 200, body: webp, uri: `data:image/webp;base64,${btoa(String.fromCharCode(...webp))}` },
    { why: "a missing picture", status: 404, body: new TextEncoder().encode('{"code":"not_found"}'), uri: undefined },
    { why: "a body that is no picture", status: 200, body: new TextEncoder().encode("<html>"), uri: undefined },
  ])("keeps $why as a data address or nothing", async ({ status, body, uri }) => {
    const fetch = vi.fn().mockResolvedValue({ status, body });
    expect(await savedPhotoDataUri("cafe", fetch)).toBe(uri);
    expect(fetch.mock.calls[0][0]).toMatch(/\/images\/thumb\/75x75\/cafe$/);
  });
});
