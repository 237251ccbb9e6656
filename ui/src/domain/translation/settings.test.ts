// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { autoTranslateChangedEvent } from "./autoTranslate";
import { chooseProvider, chosenProvider, invalidMarkKey, markInvalid, translationAvailable } from "./settings";

afterEach(() => localStorage.clear());

describe("translation settings in the page's storage", () => {
  it.each([
    ["default", false, false, true],
    ["openai", false, false, false],
    ["openai", true, false, true],
    ["openai", true, true, false],
    ["google", true, true, false],
  ] as const)("%s, key saved %s, marked rejected %s: available %s", (provider, saved, rejected, available) => {
    if (provider !== "default") markInvalid(provider, rejected);
    expect(translationAvailable(provider, saved)).toBe(available);
  });

  it("keeps the marks under each key's name, announces changes, and reads an unknown provider as google", () => {
    const heard = vi.fn();
    window.addEventListener(autoTranslateChangedEvent, heard);
    markInvalid("claude", true);
    expect(localStorage.getItem("tz-anthropic-api-key-invalid")).toBe("true");
    expect(invalidMarkKey("google")).toBe("tz-google-translate-api-key-invalid");
    markInvalid("claude", true);
    markInvalid("claude", false);
    expect(localStorage.getItem("tz-anthropic-api-key-invalid")).toBeNull();
    chooseProvider("gemini");
    expect(chosenProvider()).toBe("gemini");
    localStorage.setItem("tz-translate-provider", "deepl");
    expect(chosenProvider()).toBe("google");
    // The repeated mark changed nothing and was not announced.
    expect(heard).toHaveBeenCalledTimes(3);
    window.removeEventListener(autoTranslateChangedEvent, heard);
  });
});
