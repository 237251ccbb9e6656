// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot } from "react-dom/client";
import i18next from "i18next";
import { initReactI18next } from "react-i18next";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { callMethod } from "../../net/callMethod";
import { callLog, clearCallLog } from "../../net/callLog";
import { AuthProvider, useAuth } from "./AuthProvider";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The native side as the provider meets it: commands answer from a table (a function
// answer runs, an {error} answer rejects), and native events are raised by the test.
const native = vi.hoisted(() => ({
  answers: new Map<string, unknown>(),
  listeners: new Map<string, (payload: unknown) => void>(),
}));
const answer = vi.hoisted(() => async (cmd: string) => {
  const a = native.answers.get(cmd);
  if (a && typeof a === "object" && "error" in a) throw (a as { error: unknown }).error;
  return a ?? null;
});
vi.mock("../../bridge/shell", async (original) => ({
  ...(await original<typeof import("../../bridge/shell")>()),
  invoke: answer,
  callNative: answer,
  subscribe: (event: string, handler: (payload: unknown) => void) => {
    native.listeners.set(event, handler);
    return () => native.listeners.delete(event);
  },
}));
const toasts = vi.hoisted(() => [] as string[]);
vi.mock("../../kit", async (original) => ({
  ...(await original<typeof import("../../kit")>()),
  showToast: (text: string) => toasts.push(text),
}));

type Auth = ReturnType<typeof useAuth>;

beforeAll(async () => {
  await i18next.use(initReactI18next).init({
    lng: "en-US",
    resources: { "en-US": { translation: englishCatalogue } },
    interpolation: { escapeValue: false },
  });
});

async function mount(): Promise<{ auth: () => Auth; unmount(): void }> {
  let value: Auth | undefined;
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
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return { auth: () => value!, unmount: () => act(() => root.unmount()) };
}

afterEach(() => {
  native.answers.clear();
  native.listeners.clear();
  toasts.length = 0;
});

const ban = { kind: "profile", message: "spam", profileId: 0 };

describe("sign-in failures", () => {
  it.each<[string, unknown, { status: unknown; error: string | null; toast: string | null }]>([
    [
      "a ban names the saved account of the typed address",
      { kind: "Banned", message: ban },
      { status: { kind: "banned", info: ban, profileId: "31" }, error: null, toast: null },
    ],
    [
      "a rate limit is a toast",
      { kind: "RateLimited" },
      { status: null, error: null, toast: "Too many attempts. Please try again later." },
    ],
    [
      "wrong credentials are the form's text",
      { kind: "Api", message: { status: 401, code: "invalid_credentials", message: "no" } },
      { status: null, error: "Invalid email or password. Please check your credentials and try again.", toast: null },
    ],
  ])("%s", async (_, failure, expected) => {
    native.answers.set("list_saved_accounts", [{ profileId: "31", email: "Kim@Example.org", lastUsedAt: 1 }]);
    native.answers.set("login", { error: failure });
    const p = await mount();
    await act(() => p.auth().login(" kim@example.org ", "pw").catch(() => {}));
    expect(p.auth().accountStatus).toEqual(expected.status);
    expect(p.auth().error?.message ?? null).toBe(expected.error);
    expect(toasts.at(-1) ?? null).toBe(expected.toast);
    p.unmount();
  });

  it("keeps showing a ban after a restart that finds no session", async () => {
    native.answers.set("login", { error: { kind: "Banned", message: ban } });
    const first = await mount();
    await act(() => first.auth().login("x@y.z", "pw").catch(() => {}));
    first.unmount();
    const second = await mount();
    expect(second.auth().userId).toBeNull();
    expect(second.auth().accountStatus).toEqual({ kind: "banned", info: ban, profileId: null });
    second.unmount();
  });
});

describe("native session events", () => {
  it.each([
    [{ unauthorized: true }, true],
    [{ unauthorized: false }, false],
  ])("a session error %j shows the expired screen: %s", async (payload, expired) => {
    native.answers.set("auth_state", 5);
    const p = await mount();
    act(() => native.listeners.get("auth:session-error")!(payload));
    expect(p.auth().tokenExpired).toBe(expired);
    p.unmount();
  });

  it("redraws what reads the session once for an expiry, however many calls report it", async () => {
    native.answers.set("auth_state", 5);
    let renders = 0;
    function Reader() {
      useAuth();
      renders += 1;
      return null;
    }
    const root = createRoot(document.createElement("div"));
    await act(async () =>
      root.render(
        <QueryClientProvider client={new QueryClient()}>
          <AuthProvider>
            <Reader />
          </AuthProvider>
        </QueryClientProvider>,
      ),
    );
    await act(() => new Promise((r) => setTimeout(r, 0)));
    const settled = renders;
    // Every call that meets the expired session says so, each in its own turn, through the
    // error it returns and through the native event.
    for (let i = 0; i < 20; i++) {
      act(() => window.dispatchEvent(new Event("tz:token-expired")));
      act(() => native.listeners.get("auth:session-error")!({ unauthorized: true }));
    }
    expect(renders - settled).toBe(1);
    act(() => root.unmount());
  });

  it("takes a ban for the signed-in profile and ignores a malformed one", async () => {
    native.answers.set("auth_state", 5);
    const p = await mount();
    act(() => native.listeners.get("auth:banned")!({ nonsense: true }));
    expect(p.auth().accountStatus).toBeNull();
    act(() => native.listeners.get("auth:banned")!(ban));
    expect(p.auth().accountStatus).toEqual({ kind: "banned", info: ban, profileId: "5" });
    p.unmount();
  });
});

describe("the call log of the credential commands", () => {
  const secrets = ["Hunter2!pass", "482913", "4/0AbCdEfGhIjKlMnOp", "INVITE-CODE1", "New!Pass99"];
  it.each<[string, Record<string, unknown>]>([
    ["login", { email: "a@b.c", password: "Hunter2!pass" }],
    ["create_account", { email: "a@b.c", password: "Hunter2!pass", birthday: 0, inviteCode: "INVITE-CODE1" }],
    ["reset_password", { email: "a@b.c", code: "482913", password: "New!Pass99" }],
    ["confirm_email", { email: "a@b.c", code: "482913" }],
    ["google_sign_in", { code: "4/0AbCdEfGhIjKlMnOp" }],
    ["google_create_account", { code: "4/0AbCdEfGhIjKlMnOp", birthday: 0, inviteCode: "INVITE-CODE1" }],
  ])("%s keeps no secret", async (cmd, args) => {
    clearCallLog();
    // The table mixes commands, so the call is made untyped; each row is a real command.
    const untyped = callMethod as unknown as (cmd: string, args: unknown, call: () => Promise<unknown>) => Promise<unknown>;
    await untyped(cmd, args, async () => ({ profileId: "1", accessToken: "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln" }));
    const [entry] = callLog();
    const logged = `${entry.requestBody} ${entry.responseBody}`;
    for (const secret of secrets) expect(logged).not.toContain(secret);
    expect(logged).not.toContain("eyJ");
    expect(entry.requestBody).toContain("a@b.c".repeat("email" in args ? 1 : 0));
  });
});
