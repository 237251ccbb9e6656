// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The address forms with the app's bridge stood in for: the proxy's scheme address is the
// bridge's own converter applied to the kind letter and the base64url of the address.

const mediaBase = "https://media.example.test";

async function load({ proxy, explicit = [] as string[] }: { proxy: boolean; explicit?: string[] }) {
  vi.resetModules();
  localStorage.setItem("tz-nsfw-media", JSON.stringify(explicit));
  window.__QARVO_SHELL__ = {
    convertFileSrc: (path: string, scheme: string) => `http://${scheme}.localhost/${encodeURIComponent(path)}`,
    invoke: () => Promise.resolve({ apiBase: "https://api.example.test", mediaBase: `${mediaBase}/` }),
  } as unknown as NonNullable<typeof window.__QARVO_SHELL__>;
  window.__TZ_MEDIA_PROXY__ = proxy;
  const config = await import("../startup/serverConfig");
  await config.loadServerConfig();
  return import("./addresses");
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QARVO_SHELL__;
  delete window.__TZ_MEDIA_PROXY__;
});

describe("media addresses", () => {
  it("builds the sized forms on the media base, blurred only for known explicit pictures not chosen", async () => {
    const m = await load({ proxy: true, explicit: ["bbbb"] });
    expect(m.thumbnailAddress("aaaa", "75x75")).toBe(`${mediaBase}/images/thumb/75x75/aaaa`);
    expect(m.profileImageAddress("aaaa")).toBe(`${mediaBase}/images/profile/480x480/aaaa`);
    expect(m.thumbnailAddress("BBBB")).toBe(`${mediaBase}/images/thumb/320x320/BBBB?blur=1`);
    expect(m.profileImageAddress("bbbb", "1024x1024", { seesExplicit: true })).toBe(`${mediaBase}/images/profile/1024x1024/bbbb`);
  });

  it("draws every profile photo as its own stand-in while demo pictures are on, and leaves it to the proxy", async () => {
    localStorage.setItem("tz-demo-profile-images", "1");
    const m = await load({ proxy: true });
    const a = m.profileImageAddress("aaaa", "1024x1024");
    expect(a).toMatch(/^data:image\/svg\+xml,/);
    expect(m.thumbnailAddress("aaaa", "75x75")).toBe(a);
    expect(m.thumbnailAddress("bbbb")).not.toBe(a);
    expect(m.proxiedAddress(a)).toBe(a);
  });

  it.each([
    { why: "the service's media", address: `${mediaBase}/images/thumb/320x320/aa`, as: "image", proxied: "i" },
    { why: "a video", address: `${mediaBase}/v/clip.mp4`, as: "video", proxied: "v" },
    { why: "another host", address: "https://elsewhere.test/a.jpg", as: "image", proxied: null },
    { why: "another port", address: "https://media.example.test:8443/a.jpg", as: "image", proxied: null },
    { why: "no address at all", address: "not an address", as: "image", proxied: null },
  ] as const)("proxies $why only where it must", async ({ address, as, proxied }) => {
    const m = await load({ proxy: true });
    const expected = proxied === null ? address : `http://tzmedia.localhost/${encodeURIComponent(proxied + m.base64url(address))}`;
    expect(m.proxiedAddress(address, { as })).toBe(expected);
  });

  it("leaves addresses alone without the proxy, and values that are not text always", async () => {
    const m = await load({ proxy: false });
    expect(m.proxiedAddress(`${mediaBase}/a.jpg`)).toBe(`${mediaBase}/a.jpg`);
    const on = await load({ proxy: true });
    expect(on.proxiedAddress(null)).toBeNull();
    expect(on.proxiedAddress(42)).toBe(42);
  });

  it.each([
    ["??>", "Pz8-"],
    ["?>?", "Pz4_"],
    ["ü", "w7w"],
  ])("writes %s as base64url of its UTF-8, unpadded: %s", async (text, encoded) => {
    const m = await load({ proxy: false });
    expect(m.base64url(text)).toBe(encoded);
  });

  it.each([
    ["0123456789abcdef0123456789ABCDEF", true],
    ["0123456789abcdef0123456789abcdef01234567", true],
    ["a".repeat(64), true],
    ["a".repeat(33), false],
    ["p1001a", false],
    [42, false],
  ])("takes %s as an image hash: %s", async (value, is) => {
    const m = await load({ proxy: false });
    expect(m.isImageHash(value)).toBe(is);
  });
});
