// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthProvider, useAuth, type AuthState } from "./AuthProvider";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const answers = vi.hoisted(() => new Map<string, unknown>());
vi.mock("../../net/callMethod", () => ({
  callMethod: (cmd: string) => Promise.resolve(answers.get(cmd) ?? null),
}));

async function mount(): Promise<{ current: () => AuthState; unmount(): void }> {
  let value: AuthState | undefined;
  function Probe() {
    value = useAuth();
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () =>
    root.render(
      <QueryClientProvider client={new QueryClient()}>
        <AuthProvider>
          <Probe />
        </AuthProvider>
      </QueryClientProvider>,
    ),
  );
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
  return { current: () => value!, unmount: () => act(() => root.unmount()) };
}

afterEach(() => {
  answers.clear();
  localStorage.clear();
});

// The gates tell a ban from a restriction by the status's kind.
describe("AuthProvider account status", () => {
  it("wraps the session's restriction as a restriction status", async () => {
    answers.set("auth_state", 7);
    answers.set("account_restriction", { kind: "other", until: 5 });
    const p = await mount();
    expect(p.current().userId).toBe("7");
    expect(p.current().accountStatus).toEqual({ kind: "restriction", restriction: { kind: "other", until: 5 } });
    p.unmount();
  });

  it("shows a ban stored by the previous run again as a ban status when signed out", async () => {
    localStorage.setItem("tz-ban-status", JSON.stringify({ info: { kind: "profile", message: "spam" }, profileId: 9 }));
    const p = await mount();
    expect(p.current().userId).toBeNull();
    expect(p.current().accountStatus).toEqual({ kind: "banned", info: { kind: "profile", message: "spam" }, profileId: 9 });
    p.unmount();
  });

  it("has no status without a restriction or a stored ban", async () => {
    answers.set("auth_state", 7);
    const p = await mount();
    expect(p.current().accountStatus).toBeNull();
    p.unmount();
  });
});

// An end of the session reported while the page was still loading reached no listener.
describe("AuthProvider session end", () => {
  it.each([
    { signedIn: 7, ended: true, expired: true },
    { signedIn: null, ended: true, expired: true },
    { signedIn: 7, ended: false, expired: false },
  ])("shows the expired session when the native side reports it over (signed in: $signedIn, ended: $ended)", async (c) => {
    answers.set("auth_state", c.signedIn);
    answers.set("session_ended", c.ended);
    const p = await mount();
    expect(p.current().tokenExpired).toBe(c.expired);
    p.unmount();
  });
});
