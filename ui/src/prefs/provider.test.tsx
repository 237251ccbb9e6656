// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { PreferencesProvider, usePreferences, type PreferencesValue } from "./PreferencesProvider";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

async function mount(): Promise<{ current: () => PreferencesValue; unmount(): void }> {
  let value: PreferencesValue | undefined;
  function Probe() {
    value = usePreferences();
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(<PreferencesProvider><Probe /></PreferencesProvider>));
  return { current: () => value!, unmount: () => act(() => root.unmount()) };
}

const stored = () => JSON.parse(localStorage.getItem("app_preferences")!) as Record<string, unknown>;

describe("PreferencesProvider", () => {
  it("applies the default theme on a first start", async () => {
    const p = await mount();
    const root = document.documentElement;
    expect(root.dataset.scheme).toBe("dark");
    expect(root.dataset.amoled).toBe("true");
    expect(root.style.getPropertyValue("--accent")).toBe("#7c3aed");
    expect(root.style.getPropertyValue("--reveal-translate-y")).toBe("20px");
    expect(document.querySelector<HTMLMetaElement>('meta[name="color-scheme"]')?.content).toBe("only dark");
    p.unmount();
  });

  it("writes every field back without the old ones, keeping fields other stores still have to take over", async () => {
    localStorage.setItem(
      "app_preferences",
      JSON.stringify({ mobileEnterToSend: true, activeRightNowId: "n1", activeRightNowExpiresAt: 5 }),
    );
    const p = await mount();
    expect(p.current().enterToSend).toBe(true);
    await act(() => p.current().setPreferences({ colorScheme: "light", amoledMode: false }));
    const record = stored();
    expect(record).toMatchObject({ colorScheme: "light", amoledMode: false, enterToSend: true, activeRightNowId: "n1" });
    expect("mobileEnterToSend" in record).toBe(false);
    expect(Object.keys(record)).toHaveLength(42 + 2);
    expect(document.documentElement.dataset.scheme).toBe("light");
    expect(document.documentElement.dataset.amoled).toBeUndefined();
    p.unmount();
  });

  it("refuses an invalid change and stores nothing", async () => {
    const p = await mount();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(p.current().setPreferences({ accentColor: "purple" })).rejects.toThrow();
    expect(warn.mock.calls[0][0]).toBe("Validation failed in setPreferences:");
    expect(localStorage.getItem("app_preferences")).toBeNull();
    expect(p.current().accentColor).toBe("#7c3aed");
    p.unmount();
  });
});
