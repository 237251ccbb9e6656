// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthContext, type AuthState } from "../domain/auth/AuthProvider";
import { recordingService, type Replier } from "../net/recordingService";
import { celebrateNowSession } from "../features/right-now/celebration";
import { overlays, workers } from "./workers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// One worker from the list, under a session whose profile the test sets, against a fake
// native side that records the service calls.

let root: Root | null = null;

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  delete (window as { __QARVO_SHELL__?: unknown }).__QARVO_SHELL__;
});

function harness(name: string, replier: Replier) {
  const service = recordingService(replier);
  Object.defineProperty(window, "__QARVO_SHELL__", { value: { invoke: service.invoke }, configurable: true, writable: true });
  const Worker = workers.find((w) => w.name === name)!.Component;
  const queryClient = new QueryClient();
  document.body.innerHTML = '<div id="app"></div>';
  root = createRoot(document.getElementById("app")!);
  const show = async (session: Partial<AuthState>) => {
    await act(async () =>
      root!.render(
        <QueryClientProvider client={queryClient}>
          <AuthContext.Provider value={{ isLoading: false, ...session } as AuthState}>
            <Worker manager={false} />
          </AuthContext.Provider>
        </QueryClientProvider>,
      ),
    );
    // Settled once no new request came for 100 ms: a fixed wait is too short on a busy machine.
    for (let count = -1, quiet = 0; quiet < 5; ) {
      await act(() => new Promise((r) => setTimeout(r, 20)));
      if (service.requests.length === count) quiet++;
      else [count, quiet] = [service.requests.length, 0];
    }
  };
  return { requests: service.requests, queryClient, show };
}

describe("the notification settings worker", () => {
  it("moves switches turned off on this device once, then only reads for the next profile", async () => {
    localStorage.setItem("notif_taps_enabled", "false");
    const h = harness("notification-settings-sync", () => ({ status: 200, body: { push: { chat: true, tap: false } } }));
    await h.show({ userId: "1", settingsReady: true });
    await h.show({ userId: "1", settingsReady: false });
    await h.show({ userId: null });
    await h.show({ userId: "2", settingsReady: true });
    expect(h.requests.map((r) => [r.method, r.path, r.body])).toEqual([
      ["PATCH", "/api/v1/me/settings", { push: { tap: false } }],
      ["GET", "/api/v1/me/settings", undefined],
    ]);
  });
});

describe("the reference data worker", () => {
  const catalogs = { genders: [{ id: 1 }], pronouns: [{ id: 2 }], tagCategories: [{ key: "fun" }] };

  it("fills the three catalogue queries from one call once the settings are ready", async () => {
    const h = harness("reference-data-loader", () => ({ status: 200, body: catalogs }));
    await h.show({ userId: "1", settingsReady: false });
    expect(h.requests).toEqual([]);
    await h.show({ userId: "1", settingsReady: true });
    await h.show({ userId: "1", settingsReady: true, error: null } as Partial<AuthState>);
    expect(h.requests.map((r) => r.path)).toEqual(["/api/v1/catalogs"]);
    expect(h.queryClient.getQueryData(["managed-genders"])).toEqual(catalogs.genders);
    expect(h.queryClient.getQueryData(["managed-pronouns"])).toEqual(catalogs.pronouns);
    expect(h.queryClient.getQueryData(["managed-tag-categories", ""])).toEqual(catalogs.tagCategories);
  });

  it("leaves the cache empty when the call fails, and asks again at the next session", async () => {
    const h = harness("reference-data-loader", (_, i) => (i === 0 ? { status: 500, body: {} } : { status: 200, body: catalogs }));
    await h.show({ userId: "1", settingsReady: true });
    expect(h.queryClient.getQueryData(["managed-genders"])).toBeUndefined();
    await h.show({ userId: null, settingsReady: false });
    await h.show({ userId: "2", settingsReady: true });
    expect(h.requests).toHaveLength(2);
    expect(h.queryClient.getQueryData(["managed-genders"])).toEqual(catalogs.genders);
  });
});

describe("the Now session celebration", () => {
  it("shows above every screen once a session starts, and a second start while it shows begins its time again", async () => {
    vi.useFakeTimers();
    try {
      const Overlay = overlays.find((w) => w.name === "now-session-celebration")!.Component;
      document.body.innerHTML = '<div id="app"></div>';
      root = createRoot(document.getElementById("app")!);
      await act(async () => root!.render(<Overlay manager={false} />));
      const shown = () => document.querySelector(".rn-start-overlay") !== null;
      expect(shown()).toBe(false);
      await act(async () => celebrateNowSession());
      expect(shown()).toBe(true);
      await act(async () => vi.advanceTimersByTime(1000));
      await act(async () => celebrateNowSession());
      await act(async () => vi.advanceTimersByTime(1000));
      expect(shown()).toBe(true);
      await act(async () => vi.advanceTimersByTime(700));
      expect(shown()).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
