// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ChatApi, MessageTarget } from "../api";
import { useThread } from "./useThread";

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
});
