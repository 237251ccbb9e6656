// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppTree } from "../../app/AppTree";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A ban kept from the last run, with no session left: the native side knows no signed-in
// profile but still holds that profile's database.
function nativeSide() {
  const invoke = vi.fn(async (cmd: string, args?: { path?: string }) => {
    if (cmd === "auth_state") return null;
    if (cmd === "list_saved_accounts") return [];
    if (cmd === "plugin:fs|exists") return args?.path === "chat-7.sqlite3";
    throw { kind: "NotInitialized" };
  });
  const listen = async () => async () => {};
  Object.defineProperty(window, "__QARVO_SHELL__", { value: { invoke, listen }, configurable: true, writable: true });
}

let root: Root | null = null;

beforeEach(() => {
  localStorage.setItem("tz-onboarding-complete", "true");
  localStorage.setItem("tz-ban-status", JSON.stringify({ info: { kind: "profile", message: "spam" }, profileId: 7 }));
  vi.spyOn(window, "scrollTo").mockImplementation(() => {});
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => {
    cb(0);
    return 0;
  });
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  localStorage.removeItem("tz-ban-status");
});

describe("the ban card without a session", { timeout: 30_000 }, () => {
  it("opens the export of the banned profile's database over the card instead of the backup screen", async () => {
    nativeSide();
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    await act(async () => {
      root!.render(
        <QueryClientProvider client={new QueryClient()}>
          <MemoryRouter initialEntries={["/auth/sign-in"]}>
            <AppTree manager={false} managerLabel="default" />
          </MemoryRouter>
        </QueryClientProvider>,
      );
    });
    // The card's code loads when its gate first shows it: on a busy machine that takes a while.
    const backUp = await vi.waitFor(() => {
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "account_status.back_up_data");
      expect(button).toBeDefined();
      return button!;
    }, 15_000);
    await act(async () => backUp.click());
    await vi.waitFor(() => expect(document.querySelector('[role="dialog"]')?.textContent).toContain("data_backup.export_all_data"), 15_000);
    // The card stays: the backup screen, behind the signed-in guard, was never asked for.
    expect(document.querySelector('main[data-screen="account-status"]')).not.toBeNull();
    expect(document.querySelector('[data-screen="/settings/data"]')).toBeNull();
  });
});
