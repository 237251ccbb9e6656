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
});
