// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { onboardingDone } from "./OnboardingFlow";
import { canLeave, stepsFor, themeChoiceOf, themePreferences, type ThemeChoice } from "./steps";

describe("the introduction's steps", () => {
  afterEach(() => vi.restoreAllMocks());

  it("has nine steps in the app and leaves the update step out of a plain browser", () => {
    expect(stepsFor(true)).toEqual(["welcome", "theme", "accent", "explicit", "notifications", "location", "microphone", "camera", "updates"]);
    expect(stepsFor(false)).not.toContain("updates");
  });

  it.each<[ThemeChoice, { colorScheme: string; amoledMode: boolean }]>([
    ["amoled", { colorScheme: "dark", amoledMode: true }],
    ["dark", { colorScheme: "dark", amoledMode: false }],
    ["light", { colorScheme: "light", amoledMode: false }],
    ["system", { colorScheme: "system", amoledMode: false }],
  ])("%s is stored as %j and read back as the same choice", (choice, stored) => {
    expect(themePreferences(choice)).toEqual(stored);
    expect(themeChoiceOf(themePreferences(choice))).toBe(choice);
  });

  it("holds the two question steps until they are answered", () => {
    const none = { explicit: false, updates: false };
    expect(["welcome", "theme", "accent", "camera"].every((s) => canLeave(s as "camera", none))).toBe(true);
    expect(canLeave("explicit", none)).toBe(false);
    expect(canLeave("updates", none)).toBe(false);
    expect(canLeave("explicit", { ...none, explicit: true })).toBe(true);
  });

  it("counts the introduction as done when the page storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(onboardingDone("tz-onboarding-complete")).toBe(true);
    vi.restoreAllMocks();
    localStorage.removeItem("tz-onboarding-complete");
    expect(onboardingDone("tz-onboarding-complete")).toBe(false);
  });
});
