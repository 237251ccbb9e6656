// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import i18next from "i18next";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { initReactI18next } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { ApiProblem } from "../../net/errors";
import type { Group, GroupsApi } from "./api";
import { clearGroups } from "./store";
import { useSlowMode, type SlowModeGuard } from "./useSlowMode";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock("../../db", () => ({
  profileDb: () => {
    throw new Error("no database in this test");
  },
  getSetting: () => Promise.resolve(null),
  setSetting: () => Promise.resolve(),
}));

beforeAll(async () => {
  await i18next.use(initReactI18next).init({
    lng: "en-US",
    resources: { "en-US": { translation: englishCatalogue } },
    interpolation: { escapeValue: false },
  });
});

afterEach(() => clearGroups());

const group = (myRole: Group["myRole"], slowModeSeconds = 60): Group => ({
  id: "5",
  conversationId: "group:5",
  name: "Crew",
  members: [],
  myStatus: "ACTIVE",
  myRole,
  slowModeSeconds,
  mySlowModeNextAt: null,
  maxMembers: null,
  updatedAt: 0,
});

async function mount(answer: Group) {
  const api = { getGroup: vi.fn(() => Promise.resolve(answer)) } as unknown as GroupsApi;
  let guard: SlowModeGuard | undefined;
  function Probe() {
    guard = useSlowMode(api, "5");
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () => {
    root.render(
      <QueryClientProvider client={new QueryClient()}>
        <Probe />
      </QueryClientProvider>,
    );
  });
  await act(async () => {
    await Promise.resolve();
  });
  return { guard: () => guard as SlowModeGuard, unmount: () => act(() => root.unmount()) };
}

describe("slow mode in the composer", () => {
  it("holds a plain member for the interval after a send, counting down", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const view = await mount(group("MEMBER"));
    expect(view.guard().placeholder).toBeNull();
    await act(async () => {
      view.guard().sent();
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(view.guard().placeholder).toBe("Slow mode: wait 1:00");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(view.guard().placeholder).toMatch(/^Slow mode: wait 0:5[78]$/);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(view.guard().waitMs).toBe(0);
    expect(view.guard().placeholder).toBeNull();
    view.unmount();
  });

  it("never holds the owner or an admin", async () => {
    for (const role of ["OWNER", "ADMIN"] as const) {
      const view = await mount(group(role));
      await act(async () => view.guard().sent());
      expect(view.guard().waitMs).toBe(0);
      view.unmount();
      clearGroups();
    }
  });

  it("waits a second after a refusal that says to retry after 0 seconds", async () => {
    const view = await mount(group("MEMBER"));
    let text: string | null = null;
    await act(async () => {
      text = view.guard().refused(new ApiProblem("Slow", 429, { code: "rate_limited", reason: "slow_mode", retryAfterSeconds: 0 }));
    });
    expect(text).toBe("Slow mode is on. You can write again in 0:01.");
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
    });
    expect(view.guard().waitMs).toBeGreaterThan(0);
    expect(view.guard().waitMs).toBeLessThanOrEqual(1000);
    expect(view.guard().refused(new ApiProblem("Busy", 429, { code: "rate_limited" }))).toBeNull();
    view.unmount();
  });
});
