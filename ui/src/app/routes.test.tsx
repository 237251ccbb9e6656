// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { MemoryRouter, useLocation } from "react-router";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { AuthContext, type AuthState } from "../domain/auth/AuthProvider";
import { PreferencesProvider } from "../prefs/PreferencesProvider";
import { hidesNavigation } from "./MainLayout";
import { activeItem, navItems } from "./NavBar";
import { AppRoutes } from "./routes";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom has no ResizeObserver; the kit's form controls measure themselves with it.
(globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

const signedIn: AuthState = {
  userId: "42",
  isLoading: false,
  error: null,
  settingsReady: true,
  tokenExpired: false,
  accountStatus: null,
};

let where = "";
function Where() {
  const { pathname } = useLocation();
  useEffect(() => {
    where = pathname;
  }, [pathname]);
  return null;
}

async function show(path: string, auth: Partial<AuthState> = {}) {
  document.body.innerHTML = '<div id="app"></div>';
  const root = createRoot(document.getElementById("app")!);
  await act(async () => {
    root.render(
      <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { enabled: false } } })}>
        <AuthContext.Provider value={{ ...signedIn, ...auth }}>
          <PreferencesProvider>
            <MemoryRouter initialEntries={[path]}>
              <AppRoutes managerLabel="manager" />
              <Where />
            </MemoryRouter>
          </PreferencesProvider>
        </AuthContext.Provider>
      </QueryClientProvider>,
    );
  });
  // A screen's module loads on its first use, which a loaded machine may take seconds over.
  await vi.waitFor(() => expect(document.querySelector("[data-screen]")).not.toBeNull(), { timeout: 10_000 });
  const screen = document.querySelector<HTMLElement>("[data-screen]")!.dataset.screen;
  const html = document.body.innerHTML;
  act(() => root.unmount());
  return { screen, path: where, html };
}

// The screens load on first use; loaded once here, the first case does not carry the cost
// (with time to spare: transforming them and all they import is slow on a busy machine).
beforeAll(async () => {
  await Promise.all([
    import("../features/auth/SignInScreen"),
    import("../features/auth/AccountSwitcher"),
    import("../features/privacy/PrivacyScreen"),
    import("../features/chat/InboxScreen"),
    import("../features/browse/BrowseScreen"),
  ]);
}, 120_000);

describe("routes", () => {
  it.each([
    ["/", {}, "/", "/"],
    ["/chat/abc", {}, "/chat", "/chat/abc"],
    ["/chat", {}, "/chat", "/chat"],
    ["/chat/albums", {}, "/chat/albums", "/chat/albums"],
    ["/settings/privacy", {}, "/settings/privacy", "/settings/privacy"],
    ["/settings/albums", {}, "/settings", "/settings"],
    ["/settings/developer", {}, "/settings", "/settings"],
    ["/report-issue", {}, "/settings/report-issue", "/settings/report-issue"],
    ["/", { userId: null }, "/auth/sign-in", "/auth/sign-in"],
    ["/index.html", { userId: null }, "/auth/sign-in", "/auth/sign-in"],
    ["/settings", { userId: null }, "/auth/sign-in", "/auth/sign-in"],
    ["/auth/verify-email", { userId: null }, "/auth/verify-email", "/auth/verify-email"],
    ["/nowhere/at/all", {}, "not-found", "/nowhere/at/all"],
  ])("%s with %j shows %s at %s", async (path, auth, screen, landed) => {
    const shown = await show(path, auth);
    expect(shown.screen).toBe(screen);
    expect(shown.path).toBe(landed);
  });

  it("the not-found screen links to Browse", async () => {
    const { html } = await show("/missing");
    expect(html).toContain('href="/"');
    expect(html).toContain("errors.action_home");
  });

  it("developer screens open with developer mode", async () => {
    localStorage.setItem("app_preferences", JSON.stringify({ developerMode: true }));
    expect((await show("/settings/api-inspector")).screen).toBe("/settings/api-inspector");
    // The phone-only push inspector has nothing to show here: it lands on the developer page.
    const push = await show("/settings/push-inspector");
    expect([push.screen, push.path]).toEqual(["/settings/developer", "/settings/developer"]);
  });
});

describe("navigation bar", () => {
  it("drops the tabs switched off, leaving three columns", async () => {
    localStorage.setItem("tz-show-right-now", "false");
    localStorage.setItem("tz-show-interest", "false");
    expect(navItems(false).map((i) => i.id)).toEqual(["browse", "inbox", "settings"]);
    const { html } = await show("/settings");
    expect(html).toContain("grid-template-columns: repeat(3, 1fr)");
  });

  it("puts Browse first on the rail", () => {
    expect(navItems(true).map((i) => i.id)).toEqual(["browse", "right-now", "interest", "inbox", "settings"]);
  });

  it.each([
    ["/", "browse"],
    ["/browse/map", "browse"],
    ["/settings/shared-albums", "inbox"],
    ["/settings/privacy", "settings"],
    ["/chat", "inbox"],
    ["/chat/12", "inbox"],
    ["/chatter", null],
    ["/right-now", "right-now"],
    ["/profile/3", null],
  ])("%s selects %s", (path, id) => {
    expect(activeItem(path, navItems(false))).toBe(id);
  });

  it.each([
    ["/chat/12", "", false, true],
    ["/chat/albums", "", false, false],
    ["/chat/videos", "", false, false],
    ["/chat", "?targetProfileId=5", false, true],
    ["/chat", "", false, false],
    ["/profile/5", "", false, true],
    ["/profile/5", "", true, false],
  ])("%s%s (wide %s) hides the bar: %s", (path, search, wide, hidden) => {
    expect(hidesNavigation(path, search, wide)).toBe(hidden);
  });
});
