// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BadgeSourcesContext,
  countInbox,
  liveEffect,
  useInboxBadge,
  useInterestDot,
  type BadgeSources,
  type ConversationSummary,
} from "./badges";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const conv = (id: string, unreadCount: number, lastActivityAt: number, muted = false): ConversationSummary => ({
  id,
  unreadCount,
  lastActivityAt,
  muted,
});

describe("inbox counting", () => {
  it.each([
    ["nothing", [], [], 0, null],
    ["unread of unmuted conversations", [conv("a", 2, 10), conv("b", 3, 30)], [], 5, 30],
    ["muted ones left out", [conv("a", 2, 10), conv("b", 3, 30, true)], [], 2, 10],
    ["read ones bring no news", [conv("a", 0, 50), conv("b", 1, 20)], [], 1, 20],
    ["a bad count is none", [conv("a", -4, 50)], [], 0, null],
    ["an invitation is news without a count", [conv("a", 0, 50)], [{ invitedAt: 70 }], 0, 70],
  ])("%s", (_, conversations, invites, unread, newest) => {
    const count = countInbox(conversations, invites);
    expect([count.unread, count.newestActivity]).toEqual([unread, newest]);
  });

  const muted = new Set(["m"]);
  const message = (data: Record<string, unknown>) => ({ type: "message", data: { id: "x", conversationId: "c", senderId: "9", sentAt: 5, ...data } });
  it.each([
    ["a message from someone else", message({}), { count: 1, at: 5 }],
    ["my own message", message({ senderId: 42 }), null],
    ["a muted conversation", message({ conversationId: "m" }), null],
    ["a group event", message({ type: "GroupMemberJoined" }), null],
    ["a system marker", message({ type: "SystemGroupLeft" }), null],
    ["a message the device has", message({ id: "known" }), null],
    ["a tap", { type: "tap", data: { senderId: "9" } }, null],
    ["a frame without data", { type: "message" }, null],
  ])("a live frame: %s", (_, frame, effect) => {
    expect(liveEffect(frame, "42", muted, (id) => id === "known")).toEqual(effect);
  });

  it("a live invitation lights the dot without counting", () => {
    expect(liveEffect({ type: "group.invited", data: null }, "42", muted)).toMatchObject({ count: 0 });
  });
});

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

function showBadges(sources: BadgeSources, path: string) {
  const seen: { unread: number; dot: boolean; interest: boolean }[] = [];
  function Probe({ at }: { at: string }) {
    const inbox = useInboxBadge(at, "42");
    const interest = useInterestDot(at);
    seen.push({ ...inbox, interest });
    return null;
  }
  document.body.innerHTML = '<div id="app"></div>';
  root = createRoot(document.getElementById("app")!);
  const render = (at: string) =>
    act(() =>
      root!.render(
        <BadgeSourcesContext.Provider value={sources}>
          <Probe at={at} />
        </BadgeSourcesContext.Provider>,
      ),
    );
  render(path);
  return { now: () => seen.at(-1)!, go: render };
}

const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

describe("the inbox badge", () => {
  it("counts at start, every minute and on showing again, never while hidden, and once after a burst of changes", async () => {
    vi.useFakeTimers();
    const listConversations = vi.fn(async () => [conv("a", 1, 10)]);
    showBadges({ listConversations }, "/");
    await flush();
    expect(listConversations).toHaveBeenCalledTimes(1);
    await wait(60_000);
    expect(listConversations).toHaveBeenCalledTimes(2);

    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await wait(120_000);
    expect(listConversations).toHaveBeenCalledTimes(2);
    visibility.mockReturnValue("visible");
    document.dispatchEvent(new Event("visibilitychange"));
    await flush();
    expect(listConversations).toHaveBeenCalledTimes(3);

    for (let i = 0; i < 3; i++) {
      window.dispatchEvent(new Event("qarvo:unread-changed"));
      await wait(500);
    }
    expect(listConversations).toHaveBeenCalledTimes(3);
    await wait(1_000);
    expect(listConversations).toHaveBeenCalledTimes(4);
  });

  it("the first count sets the mark; newer activity lights the dot until seen", async () => {
    vi.useFakeTimers();
    let conversations = [conv("a", 2, 100), conv("b", 1, 300, true)];
    const view = showBadges({ listConversations: async () => conversations }, "/");
    await flush();
    expect(view.now()).toMatchObject({ unread: 2, dot: false });
    expect(localStorage.getItem("tz-inbox-last-seen")).toBe("100");

    conversations = [conv("a", 3, 200), conv("b", 1, 300, true)];
    await wait(60_000);
    expect(view.now()).toMatchObject({ unread: 3, dot: true });
    act(() => window.dispatchEvent(new CustomEvent("tz:inbox-seen", { detail: 250 })));
    expect(view.now()).toMatchObject({ unread: 3, dot: false });
    expect(localStorage.getItem("tz-inbox-last-seen")).toBe("250");
  });

  it("a live message counts at once; the inbox itself keeps the dot off and moves the mark", async () => {
    vi.useFakeTimers();
    localStorage.setItem("tz-inbox-last-seen", "100");
    const view = showBadges({ listConversations: async () => [conv("a", 0, 50), conv("m", 0, 50, true)] }, "/");
    await flush();
    const frame = (data: Record<string, unknown>) =>
      act(() => window.dispatchEvent(new CustomEvent("tz:chat-realtime-event", { detail: { type: "message", data } })));
    frame({ id: "1", conversationId: "m", senderId: "7", sentAt: 400 });
    frame({ id: "2", conversationId: "a", senderId: "42", sentAt: 400 });
    expect(view.now()).toMatchObject({ unread: 0, dot: false });
    frame({ id: "3", conversationId: "a", senderId: "7", sentAt: 500 });
    expect(view.now()).toMatchObject({ unread: 1, dot: true });

    const seen = vi.fn();
    window.addEventListener("tz:inbox-seen", seen);
    view.go("/chat/a");
    await flush();
    expect(view.now().dot).toBe(false);
    expect(seen.mock.calls.map(([e]) => (e as CustomEvent).detail)).toEqual([500]);
    expect(localStorage.getItem("tz-inbox-last-seen")).toBe("500");
    view.go("/");
    expect(view.now().dot).toBe(false);
    window.removeEventListener("tz:inbox-seen", seen);
  });

  it("stays off without a source", () => {
    const view = showBadges({}, "/");
    expect(view.now()).toEqual({ unread: 0, dot: false, interest: false });
  });
});

describe("the interest dot", () => {
  it("is on for taps or views newer than the last look, except on the interest screen", async () => {
    vi.useFakeTimers();
    const view = showBadges({ newestInterest: async () => 200, interestSeenAt: async () => 100 }, "/");
    await flush();
    expect(view.now().interest).toBe(true);
    view.go("/interest");
    expect(view.now().interest).toBe(false);
    view.go("/");
    act(() => window.dispatchEvent(new CustomEvent("tz:interest-seen", { detail: 300 })));
    expect(view.now().interest).toBe(false);
    act(() => window.dispatchEvent(new CustomEvent("tz:tap-received", { detail: { at: 400 } })));
    expect(view.now().interest).toBe(true);
  });
});
