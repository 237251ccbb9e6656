import { describe, expect, it, vi } from "vitest";
import type { ThreadMessage } from "../../../domain/chat/messages";
import { addressExpiry, recoverAddresses, reloadBefore, withStoredAddresses } from "./recovery";

const msg = (id: string, type: string, body: Record<string, unknown> | null, extra: Partial<ThreadMessage> = {}): ThreadMessage => ({
  id,
  conversationId: "c",
  senderId: "2",
  sentAt: 1,
  editedAt: null,
  unsent: false,
  type,
  body,
  reactions: [],
  replyTo: null,
  ...extra,
});

describe("media addresses after a page load", () => {
  const now = 1_700_000_000_000;
  it.each([
    ["takes a stored address", msg("a", "Image", { mediaId: 1 }), { url: "https://m/x.jpg" }, "https://m/x.jpg"],
    ["keeps a stored address that has not expired", msg("a", "Video", { mediaId: 1 }), { url: "https://m/v.mp4?Expires=1700000100&Sig=x" }, "https://m/v.mp4?Expires=1700000100&Sig=x"],
    ["drops a stored address that has expired", msg("a", "Image", { mediaId: 1 }), { url: "https://m/x.jpg?Expires=1699999999" }, undefined],
    ["keeps the page's own address", msg("a", "Image", { url: "https://m/new.jpg" }), { url: "https://m/old.jpg" }, "https://m/new.jpg"],
    ["never gives a view-limited message an address", msg("a", "ExpiringImage", { mediaId: 1 }), { url: "https://m/x.jpg" }, undefined],
  ])("%s", (_, page, storedBody, url) => {
    const stored = new Map([["a", msg("a", page.type, storedBody)]]);
    expect(withStoredAddresses([page], stored, now)[0].body?.url).toBe(url);
  });

  it("asks each message, then the received media by media id, and marks what is left expired", async () => {
    const items = [
      msg("1", "Image", { mediaId: 11 }),
      msg("2", "Video", { mediaId: 12 }),
      msg("3", "Image", { mediaId: 13 }),
      msg("4", "NonExpiringVideo", { mediaId: 14 }),
      msg("5", "Image", { mediaId: 15, url: "https://m/ok.jpg" }),
      msg("6", "Image", { mediaId: 16 }, { unsent: true }),
      msg("7", "Text", { text: "hi" }),
    ];
    const getMessage = vi.fn(async (id: string) => {
      if (id === "3") throw new Error("gone");
      return { body: id === "1" ? { url: "https://m/1.jpg" } : {} };
    });
    const receivedMedia = vi.fn(async () => [{ mediaId: "12", url: "https://m/12.mp4" }, { mediaId: 13, url: "" }, { mediaId: "99", url: "https://m/99" }]);
    const changed = await recoverAddresses(items, "c", { getMessage, receivedMedia });
    expect(getMessage.mock.calls.map((c) => c[0])).toEqual(["1", "2", "3", "4"]);
    expect(receivedMedia).toHaveBeenCalledTimes(1);
    expect(changed.map((m) => [m.id, m.body?.url ?? null, Boolean(m._imageExpired), Boolean(m._videoExpired)])).toEqual([
      ["1", "https://m/1.jpg", false, false],
      ["2", "https://m/12.mp4", false, false],
      ["3", null, true, false],
      ["4", null, false, true],
    ]);
  });

  it("asks nothing when every address is there", async () => {
    const getMessage = vi.fn();
    const receivedMedia = vi.fn();
    expect(await recoverAddresses([msg("5", "Image", { url: "https://m/ok.jpg" })], "c", { getMessage, receivedMedia })).toEqual([]);
    expect(getMessage).not.toHaveBeenCalled();
    expect(receivedMedia).not.toHaveBeenCalled();
  });

  it("reloads a minute before the earliest address expires", () => {
    expect(addressExpiry("https://m/a?Key-Pair-Id=k&Expires=1700000600&Signature=s")).toBe(1_700_000_600_000);
    expect(addressExpiry("https://m/a?NotExpires=1700000600")).toBeNull();
    const shown = [
      msg("a", "Image", { url: "https://m/a?Expires=1700000900" }),
      msg("b", "Video", { url: "https://m/b?Expires=1700000300" }),
      msg("c", "Image", { url: "https://m/c?Expires=1699999000" }),
    ];
    expect(reloadBefore(shown, now)).toBe(1_700_000_240_000);
    expect(reloadBefore([msg("x", "Text", { text: "plain" })], now)).toBeNull();
  });
});
