// @vitest-environment jsdom
import i18next from "i18next";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider, useTranslation } from "react-i18next";
import { describe, expect, it, vi } from "vitest";
import type { Catalogue } from "../i18n/catalogue";
import { englishCatalogue } from "../i18n/english";
import { usePointerWording } from "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function keys(node: Catalogue, prefix = ""): string[] {
  return Object.entries(node).flatMap(([k, v]) => (typeof v === "string" ? [`${prefix}${k}`] : keys(v, `${prefix}${k}.`)));
}

// A pointer that can be swapped while the page is open (a mouse plugged into a tablet).
function stubPointer(fine: boolean) {
  const listeners = new Set<() => void>();
  vi.stubGlobal("matchMedia", (query: string) => ({
    get matches() {
      return query === "(pointer: fine)" && fine;
    },
    addEventListener: (_: string, f: () => void) => listeners.add(f),
    removeEventListener: (_: string, f: () => void) => listeners.delete(f),
  }));
  return (next: boolean) => {
    fine = next;
    listeners.forEach((f) => f());
  };
}

function Hint() {
  const { t } = useTranslation();
  return <>{t("chat.tap_to_view", { context: usePointerWording() })}</>;
}

describe("words for the pointer", () => {
  it("gives a mouse the desktop wording, and a finger the touch one as the pointer changes", async () => {
    const i18n = i18next.createInstance();
    await i18n.init({ lng: "en-US", resources: { "en-US": { translation: englishCatalogue } } });
    const swap = stubPointer(true);
    const host = document.createElement("div");
    const root = createRoot(host);
    act(() =>
      root.render(
        <I18nextProvider i18n={i18n}>
          <Hint />
        </I18nextProvider>,
      ),
    );
    expect(host.textContent).toBe("Click to view");
    act(() => swap(false));
    expect(host.textContent).toBe("Tap to view");
    act(() => root.unmount());
    vi.unstubAllGlobals();
  });

  it("words each text for a mouse only beside a touch wording of the same key", () => {
    const all = new Set(keys(englishCatalogue));
    const mouse = [...all].filter((k) => k.endsWith("_mouse"));
    expect(mouse.length).toBeGreaterThan(5);
    expect(mouse.filter((k) => !all.has(k.slice(0, -"_mouse".length)))).toEqual([]);
  });
});
