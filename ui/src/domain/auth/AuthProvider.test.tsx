// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthProvider, useAuth, type AuthActions, type AuthState } from "./AuthProvider";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// An answer, or a function that makes the answer's promise when the command is called.
const answers = vi.hoisted(() => new Map<string, unknown>());
vi.mock("../../net/callMethod", () => ({
  callMethod: (cmd: string) => {
    const answer = answers.get(cmd);
    return typeof answer === "function" ? (answer as () => Promise<unknown>)() : Promise.resolve(answer ?? null);
  },
}));

// The native events the provider listens to, by name; a test sends one by calling it.
const listeners = vi.hoisted(() => new Map<string, (payload: unknown) => void>());
vi.mock("../../bridge/shell", async (original) => ({
  ...(await original<typeof import("../../bridge/shell")>()),
  subscribe: (event: string, handler: (payload: unknown) => void, listening?: () => void) => {
    listeners.set(event, handler);
    listening?.();
    return () => listeners.delete(event);
  },
}));

async function mount(): Promise<{ current: () => AuthState & AuthActions; unmount(): void }> {
  let value: (AuthState & AuthActions) | undefined;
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

// The ban card's "Sign Out" when the ban came with a refused sign-in: a reload (or a restart)
// while the native side is still signing out comes back to the sign-in screen, and a
// sign-out that fails keeps the card for the next start.
describe("AuthProvider sign-out from a remembered ban", () => {
  const ban = { info: { kind: "underage", message: "This account is banned" }, profileId: "1004" };

  it.each([
    { outcome: "still under way", settle: null, card: false },
    { outcome: "refused", settle: "reject", card: true },
  ] as const)("a reload while the sign-out is $outcome shows the card: $card", async (c) => {
    localStorage.setItem("tz-ban-status", JSON.stringify(ban));
    let refuse: (error: unknown) => void = () => {};
    answers.set("logout", () => new Promise((_, reject) => (refuse = reject)));
    const before = await mount();
    expect(before.current().accountStatus?.kind).toBe("banned");
    let leaving!: Promise<void>;
    await act(async () => {
      leaving = before.current().logout();
      leaving.catch(() => {});
      await new Promise((r) => setTimeout(r, 0));
    });
    if (c.settle === "reject")
      await act(async () => {
        refuse({ kind: "Auth", message: "the store is locked" });
        await leaving.catch(() => {});
      });
    before.unmount();

    const after = await mount();
    expect(after.current().accountStatus !== null).toBe(c.card);
    after.unmount();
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

// A timed ban keeps a realtime connection of its own: the service's word that the ban
// changed ends the screen, and the connection then starts over without the ban.
describe("AuthProvider during a timed ban", () => {
  it("connects, hears the ban lifted, leaves the ban screen and reconnects", async () => {
    const called: string[] = [];
    for (const cmd of ["ws_connect", "ws_reconnect", "refresh_token"])
      answers.set(cmd, () => (called.push(cmd), Promise.resolve(cmd === "refresh_token" ? { userId: 7 } : null)));
    answers.set("auth_state", 7);
    answers.set("account_restriction", { kind: "timedBan", expiresAt: Date.now() + 3_600_000 });
    const p = await mount();
    expect(p.current().accountStatus).toMatchObject({ kind: "restriction", restriction: { kind: "timedBan" } });
    expect(called).toEqual(["ws_connect"]);

    // A frame about something else changes nothing.
    await act(async () => listeners.get("api-ws://event")?.({ kind: "message", data: JSON.stringify({ type: "account.changed", data: { change: "warning" } }) }));
    expect(called).toEqual(["ws_connect"]);

    await act(async () => {
      listeners.get("api-ws://event")?.({ kind: "message", data: JSON.stringify({ type: "account.changed", data: { change: "ban" } }) });
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(p.current().accountStatus).toBeNull();
    expect(called).toEqual(["ws_connect", "refresh_token", "ws_reconnect"]);
    expect(listeners.has("api-ws://event")).toBe(false);
    p.unmount();
  });

  it("neither connects for another restriction nor reconnects after it", async () => {
    const called: string[] = [];
    for (const cmd of ["ws_connect", "ws_reconnect"]) answers.set(cmd, () => (called.push(cmd), Promise.resolve(null)));
    answers.set("auth_state", 7);
    answers.set("account_restriction", { kind: "other" });
    const p = await mount();
    expect(called).toEqual([]);
    p.unmount();
  });
});
