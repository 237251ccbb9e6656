// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ChatApi, MessageTarget } from "../../../domain/chat/api";
import { pageSpan, useThread } from "./useThread";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => i18next.use(initReactI18next).init({ lng: "en-US", resources: {} }));

describe("the thread's send functions", () => {
  let root: Root | undefined;
  afterEach(() => act(() => root?.unmount()));

  it("stay the same while the recipient does, though the pane names it with a new object each render", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const api = { listMessages: async () => ({ items: [], hasMore: false }) } as unknown as ChatApi;
    type Sends = Pick<ReturnType<typeof useThread>, "sendText" | "sendInput" | "retry">;
    let latest: Sends | undefined;
    function Pane({ target }: { target: MessageTarget }) {
      const { sendText, sendInput, retry } = useThread({ api, me: "1001", conversationId: "1001:1002", target, archived: false });
      latest = { sendText, sendInput, retry };
      return null;
    }
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    const draw = (target: MessageTarget) => act(async () => root!.render(<Pane target={target} />));
    await draw({ profileId: "1002" });
    const first = latest!;
    await draw({ profileId: "1002" });
    expect(latest).toEqual(first);
    await draw({ groupId: "1002" });
    for (const name of ["sendText", "sendInput", "retry"] as const) expect(latest![name]).not.toBe(first[name]);
  });

  it("take an echo that comes before its send's answer in place of that send's placeholder alone", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const older = Array.from({ length: 40 }, (_, i) => ({ id: `m${i}`, conversationId: "1001:1002", senderId: "1002", sentAt: 1000 + i, type: "Text", body: { text: `${i}` } }));
    // Answers that never come: only the echoes settle the sends.
    const api = { listMessages: async () => ({ items: older, hasMore: false }), sendMessage: () => new Promise(() => {}) } as unknown as ChatApi;
    let thread: ReturnType<typeof useThread> | undefined;
    function Pane() {
      thread = useThread({ api, me: "1001", conversationId: "1001:1002", target: { profileId: "1002" }, archived: false });
      return null;
    }
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    await act(async () => root!.render(<Pane />));
    await vi.waitFor(() => expect(thread!.messages).toHaveLength(40));
    await act(async () => void (await thread!.sendText("one", null)));
    await act(async () => void (await thread!.sendText("two", null)));
    const [one, two] = thread!.messages.slice(-2);
    const echo = { id: "s1", conversationId: "1001:1002", senderId: "1001", sentAt: Date.now(), type: "Text", body: { text: "one" }, clientId: one.clientId };
    await act(async () => void window.dispatchEvent(new CustomEvent("tz:chat-realtime-event", { detail: { type: "message", data: echo } })));
    expect(thread!.messages).toHaveLength(42);
    expect(thread!.messages.slice(-3).map((m) => [m.id, m.body?.text])).toEqual([["m39", "39"], [two.id, "two"], ["s1", "one"]]);
  });

  it.each([
    ["oldest first", [1, 2, 3]],
    ["newest first", [3, 2, 1]],
    ["in no order", [2, 3, 1]],
  ])("mark the newest message of a page read when the page comes %s", async (_, order) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const items = order.map((n) => ({ id: `m${n}`, conversationId: "1001:1002", senderId: "1002", sentAt: 1000 * n, type: "Text", body: { text: `${n}` } }));
    const markRead = vi.fn(async () => {});
    const api = { listMessages: async () => ({ items, hasMore: false }), markRead, getMessage: vi.fn(), getConversationMedia: vi.fn() } as unknown as ChatApi;
    let thread: ReturnType<typeof useThread> | undefined;
    function Pane() {
      thread = useThread({ api, me: "1001", conversationId: "1001:1002", target: { profileId: "1002" }, archived: false });
      return null;
    }
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    await act(async () => root!.render(<Pane />));
    await vi.waitFor(() => expect(markRead).toHaveBeenCalled());
    expect(markRead).toHaveBeenCalledTimes(1);
    expect(markRead).toHaveBeenCalledWith("1001:1002", "m3", true);
    // Shown oldest at the top all the same.
    expect(thread!.messages.map((m) => m.id)).toEqual(["m1", "m2", "m3"]);
  });

  it("open a new thread for a person without asking the service for it, and name the conversation its first send made", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const made = { id: "77", conversationId: "1001:3456", senderId: "1001", sentAt: Date.now(), type: "Text", body: { text: "Hi" } };
    const api = {
      listMessages: vi.fn(async () => ({ items: [], hasMore: false })),
      markRead: vi.fn(async () => {}),
      sendMessage: vi.fn(async () => made),
    } as unknown as ChatApi;
    const onCreated = vi.fn();
    let thread: ReturnType<typeof useThread> | undefined;
    function Pane() {
      thread = useThread({ api, me: "1001", conversationId: "direct:3456", target: { profileId: "3456" }, archived: false, onCreated });
      return null;
    }
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    await act(async () => root!.render(<Pane />));
    await vi.waitFor(() => expect(thread!.loading).toBe(false));
    expect(api.listMessages).not.toHaveBeenCalled();
    await act(async () => void (await thread!.sendText("Hi", null)));
    await vi.waitFor(() => expect(onCreated).toHaveBeenCalledWith("1001:3456"));
    expect(api.sendMessage).toHaveBeenCalledWith(expect.objectContaining({ to: { profileId: "3456" }, type: "Text" }));
    expect(api.markRead).not.toHaveBeenCalled();
  });
});

describe("a page's span", () => {
  it.each([
    ["empty", [], null, null],
    ["one", [5], 5, 5],
    ["ascending", [1, 2, 3], 3, 1],
    ["descending", [3, 2, 1], 3, 1],
    ["shuffled", [2, 9, 4, 1], 9, 1],
  ])("%s", (_, times, newest, oldest) => {
    const span = pageSpan(times.map((sentAt) => ({ sentAt })));
    expect(span.newest?.sentAt ?? null).toBe(newest);
    expect(span.oldest?.sentAt ?? null).toBe(oldest);
  });
});
