// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { MemoryRouter } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { endMaintenance, enterMaintenance } from "../faults/maintenance";
import { raiseUnsupportedVersion, resetUnsupportedVersionForTests } from "../faults/unsupportedVersion";
import { loadAssignments } from "../net/assignments";
import type { api } from "../net/service";
import { AppTree } from "./AppTree";
import { gateSwitches, shouldOfferRestore } from "./gates";
import { MountStages, Staged, overlays, useHoldStages, workers, type Worker } from "./workers";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The native side: a signed-in profile whose restriction, when given, arrives with the
// session check; or, with `profile` null, no session.
function nativeSide(restriction: Record<string, unknown> | null = null, profile: number | null = 42) {
  const invoke = vi.fn(async (cmd: string) => {
    if (cmd === "auth_state") return profile;
    if (cmd === "account_restriction") return restriction;
    if (cmd === "list_saved_accounts") return [];
    throw { kind: "NotInitialized" };
  });
  Object.defineProperty(window, "__QARVO_SHELL__", { value: { invoke, listen }, configurable: true, writable: true });
}

// Native events are subscribed and never arrive here.
const listen = async () => async () => {};

// The service's flags for the signed-in profile, as the assignment loader publishes them.
async function serviceFlags(flags: string[]) {
  await loadAssignments("42", {}, (async (call: string) =>
    call === "GET /me" ? { roles: [], features: [], flags } : { items: [], flags: [] }) as unknown as typeof api);
}

let root: Root | null = null;
async function mount(path = "/") {
  document.body.innerHTML = '<div id="app"></div>';
  root = createRoot(document.getElementById("app")!);
  await act(async () => {
    root!.render(
      <QueryClientProvider client={new QueryClient()}>
        <MemoryRouter initialEntries={[path]}>
          <AppTree manager={false} managerLabel="default" />
        </MemoryRouter>
      </QueryClientProvider>,
    );
  });
}

const shownGate = () => document.querySelector<HTMLElement>("#app > [data-gate], #app main[data-gate]")?.dataset.gate ?? null;
const shownScreen = () => document.querySelector<HTMLElement>("[data-screen]")?.dataset.screen ?? null;

function clearSwitches() {
  for (const s of Object.values(gateSwitches)) s.set(null);
}

// The screens load on first use; loaded once here, the first case does not carry the cost
// (with time to spare: transforming them and all they import is slow on a busy machine).
beforeAll(async () => {
  await Promise.all([
    import("../features/auth/SignInScreen"),
    import("../features/auth/AccountSwitcher"),
    import("../features/chat/InboxScreen"),
  ]);
}, 120_000);

beforeEach(() => {
  localStorage.setItem("tz-onboarding-complete", "true");
  localStorage.setItem("tz-restore-offered-42", "true");
  vi.spyOn(window, "scrollTo").mockImplementation(() => {});
  // Every stage at once, inside the render that asks for it.
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => {
    cb(0);
    return 0;
  });
  resetUnsupportedVersionForTests();
});
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  clearSwitches();
  endMaintenance();
  localStorage.removeItem("tz-ban-status");
});

// Generous ceilings: the whole tree under a loaded machine, never a speed goal.
describe("the application tree's gates", { timeout: 30_000 }, () => {
  // Innermost first: each condition raised takes the screen from the ones inside it.
  const outward: [string, () => void | Promise<void>][] = [
    ["test-reminder", () => gateSwitches.testReminder.set({})],
    ["app-update", () => gateSwitches.appUpdate.set({})],
    ["email-verification", () => serviceFlags(["email_unverified", "email_verification_required"])],
    ["token-expired", () => window.dispatchEvent(new Event("tz:token-expired"))],
    ["unsupported-version", () => raiseUnsupportedVersion("client_outdated")],
    ["maintenance", () => enterMaintenance({ message: "back soon", until: null })],
    ["onboarding", () => window.dispatchEvent(new Event("tz:replay-onboarding"))],
    ["bundle-update", () => gateSwitches.bundleUpdate.set({})],
  ];

  it("nest in order, the outermost raised one owning the screen", async () => {
    nativeSide();
    await mount("/");
    await vi.waitFor(() => expect(shownScreen()).toBe("/"), { timeout: 10_000 });
    expect(shownGate()).toBeNull();
    const seen: (string | null)[] = [];
    for (const [, raise] of outward) {
      await act(async () => {
        await raise();
      });
      seen.push(shownGate());
    }
    expect(seen).toEqual(outward.map(([name]) => name));
  });

  it.each([
    ["the session's restriction", "account-status", "account_status.restricted_title"],
    ["a ban stored by the previous run", "account-banned", "account_status.banned_title"],
  ])("%s sits between the version notice and the expired session", async (source, gate, title) => {
    if (source === "the session's restriction") nativeSide({ kind: "other" });
    else {
      localStorage.setItem("tz-ban-status", JSON.stringify({ info: { kind: "profile", message: "spam" } }));
      nativeSide(null, null);
    }
    await mount("/");
    await vi.waitFor(() => expect(shownGate()).toBe(gate), { timeout: 10_000 });
    expect(document.querySelector("main[data-gate] h1")?.textContent).toBe(title);
    act(() => window.dispatchEvent(new Event("tz:token-expired")));
    expect(shownGate()).toBe(gate);
    act(() => raiseUnsupportedVersion("client_outdated"));
    expect(shownGate()).toBe("unsupported-version");
  });

  it("the bundle offer hides the app without unmounting it", async () => {
    nativeSide();
    await mount("/settings");
    // The settings home's module loads on its first use.
    await vi.waitFor(() => expect(shownScreen()).toBe("/settings"), { timeout: 10_000 });
    const screen = document.querySelector("[data-screen]");
    act(() => gateSwitches.bundleUpdate.set({}));
    expect(shownGate()).toBe("bundle-update");
    expect(document.querySelector('[data-kept-by="bundle-update"]')?.contains(screen)).toBe(true);
    act(() => gateSwitches.bundleUpdate.set(null));
    expect(document.querySelector("[data-screen]")).toBe(screen);
  });

  it.each([
    ["required", "/", ["email_unverified", "email_verification_required"], "email-verification", false],
    ["suggested", "/", ["email_unverified"], null, true],
    ["required, on its own route", "/auth/verify-email", ["email_unverified", "email_verification_required"], null, false],
    ["suggested, on its own route", "/auth/verify-email", ["email_unverified"], null, false],
  ])("e-mail verification %s at %s", async (_, path, flags, gate, banner) => {
    nativeSide();
    await mount(path);
    await vi.waitFor(() => expect(document.querySelector("[data-screen], [data-gate]")).not.toBeNull(), { timeout: 10_000 });
    await act(() => serviceFlags(flags));
    expect(shownGate()).toBe(gate);
    const later = [...document.querySelectorAll<HTMLButtonElement>('[data-banner="email-verification"] button')].at(-1);
    expect(later !== undefined).toBe(banner);
    if (later) {
      act(() => later.click());
      expect(document.querySelector('[data-banner="email-verification"]')).toBeNull();
    }
  });

  it("inside the signed-in guard: legal agreements, warnings, inviter, profile set-up, the restored-profile prompt beside them", async () => {
    nativeSide();
    await mount("/chat");
    await vi.waitFor(() => expect(shownScreen()).toBe("/chat"), { timeout: 10_000 });
    const inner = () => document.querySelector<HTMLElement>(".main-layout [data-gate]")?.dataset.gate ?? null;
    const seen: (string | null)[] = [];
    for (const s of [gateSwitches.profileSetup, gateSwitches.inviterPrompt, gateSwitches.accountWarnings, gateSwitches.legalAgreements]) {
      act(() => s.set({}));
      seen.push(inner());
    }
    expect(seen).toEqual(["profile-setup", "inviter-prompt", "account-warnings", "legal-agreements"]);
    expect(document.querySelector(".nav-bar, .nav-rail")).not.toBeNull();
    act(() => gateSwitches.restoredProfile.set({}));
    expect(document.querySelector('[data-prompt="restored-profile"]')).not.toBeNull();
    expect(inner()).toBe("legal-agreements");
  });

  it("the restore offer comes once the settings are ready, and again on request", async () => {
    localStorage.removeItem("tz-restore-offered-42");
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "auth_state") return 42;
      if (cmd === "list_local_backups") return [{ name: "backup-1" }];
      if (cmd === "account_restriction") return null;
      return [];
    });
    Object.defineProperty(window, "__QARVO_SHELL__", { value: { invoke, listen }, configurable: true, writable: true });
    await mount("/");
    // The texts are keys here: the tree runs without the catalogue. The offer's own screen
    // comes with its code, after the gate's title.
    const skipButton = () =>
      [...document.querySelectorAll<HTMLButtonElement>('[data-gate="restore-offer"] button')].find(
        (b) => b.textContent === "data_backup.skip_for_now",
      );
    const skip = await vi.waitFor(
      () => {
        const button = skipButton();
        expect(button).toBeDefined();
        return button!;
      },
      { timeout: 10_000 },
    );
    act(() => skip.click());
    await vi.waitFor(() => expect(shownScreen()).toBe("/"), { timeout: 10_000 });
    expect(localStorage.getItem("tz-restore-offered-42")).toBe("true");
    act(() => window.dispatchEvent(new Event("tz:replay-restore-offer")));
    expect(document.querySelector('[data-gate="restore-offer"]')).not.toBeNull();
  });
});

describe("the restore offer's decision", () => {
  const key = "tz-restore-offered-7";
  it.each([
    ["made before", "true", false, [1], false, "true", false],
    ["the profile has conversations", null, true, [1], false, "true", false],
    ["backups exist", null, false, [1], true, null, true],
    ["no backups", null, false, [], false, "true", true],
    ["the backup list fails", null, false, new Error("no"), false, "true", true],
    ["the conversation check fails", null, new Error("db"), [1], true, null, true],
    ["no database yet", null, undefined, [1], true, null, true],
  ] as const)("%s", async (_, stored, conversations, backups, offer, after, asked) => {
    if (stored) localStorage.setItem(key, stored);
    const listLocalBackups = vi.fn(() => (backups instanceof Error ? Promise.reject(backups) : Promise.resolve(backups)));
    const hasConversations =
      conversations === undefined
        ? undefined
        : () => (conversations instanceof Error ? Promise.reject(conversations) : Promise.resolve(conversations));
    expect(await shouldOfferRestore("7", { hasConversations, listLocalBackups })).toBe(offer);
    expect(localStorage.getItem(key)).toBe(after);
    expect(listLocalBackups.mock.calls.length > 0).toBe(asked);
  });
});

describe("mount stages", () => {
  it("mount each worker at its stage, one stage per frame, after the first paint", () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    const mounted: string[] = [];
    const probe = (name: string, stage: number): Worker => ({
      name,
      stage,
      Component: () => {
        if (!mounted.includes(name)) mounted.push(name);
        return null;
      },
    });
    const list = [probe("first", 0), probe("second", 2), probe("last", 5)];
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    act(() =>
      root!.render(
        <MountStages>
          <Staged list={list} manager={false} />
        </MountStages>,
      ),
    );
    const perFrame = [[...mounted]];
    while (frames.length > 0) {
      act(() => frames.shift()!(0));
      perFrame.push([...mounted]);
    }
    expect(perFrame).toEqual([
      ["first"],
      ["first"],
      ["first", "second"],
      ["first", "second"],
      ["first", "second"],
      ["first", "second", "last"],
    ]);
  });

  it("stand still while a first screen holds them, and rise a frame apart once it lets go", () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => {
      frames[id - 1] = () => {};
    });
    const mounted: string[] = [];
    const list: Worker[] = [0, 1, 2].map((stage) => ({
      name: `w${stage}`,
      stage,
      Component: () => {
        if (!mounted.includes(`w${stage}`)) mounted.push(`w${stage}`);
        return null;
      },
    }));
    function Waiting({ held }: { held: boolean }) {
      useHoldStages(held);
      return null;
    }
    const draw = (held: boolean) =>
      act(() =>
        root!.render(
          <MountStages>
            <Staged list={list} manager={false} />
            <Waiting held={held} />
          </MountStages>,
        ),
      );
    const runFrames = (n: number) => {
      for (let i = 0; i < n; i++) act(() => frames.splice(0).forEach((f) => f(0)));
    };
    document.body.innerHTML = '<div id="app"></div>';
    root = createRoot(document.getElementById("app")!);
    draw(true);
    runFrames(4);
    expect(mounted).toEqual(["w0"]);
    draw(false);
    runFrames(1);
    expect(mounted).toEqual(["w0", "w1"]);
    runFrames(1);
    expect(mounted).toEqual(["w0", "w1", "w2"]);
  });

  it("the tree's workers are listed in mount order", () => {
    for (const list of [workers, overlays]) {
      const stages = list.map((w) => w.stage);
      expect(stages).toEqual([...stages].sort((a, b) => a - b));
      expect(new Set(list.map((w) => w.name)).size).toBe(list.length);
    }
  });
});
