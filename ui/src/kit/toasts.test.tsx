// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { ToastHost, clearanceOf, showToast, type ToastKind } from "./toasts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;

afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  document.body.innerHTML = "";
});

async function mountHost() {
  document.body.innerHTML = '<div id="app"></div>';
  root = createRoot(document.getElementById("app")!);
  await act(async () => root!.render(<ToastHost />));
}

const until = async (check: () => boolean) => {
  for (let i = 0; i < 50 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
};

describe("toasts", () => {
  it.each<[ToastKind, string]>([
    ["info", "Login successful"],
    ["success", "Account created"],
    ["error", "Couldn't send the code. Please try again."],
  ])("shows a %s toast's text in the notification region", async (kind, text) => {
    await mountHost();
    await act(async () => showToast(text, kind));
    await until(() => document.body.textContent?.includes(text) ?? false);
    const region = document.querySelector("section[aria-label]");
    expect(region?.getAttribute("aria-label")).toContain("Notifications");
    expect(region?.textContent).toContain(text);
    if (kind !== "info") expect(region?.querySelector(`[data-type="${kind}"]`)?.textContent).toContain(text);
  });

  it("takes a toast away once its time is up", async () => {
    await mountHost();
    await act(async () => showToast("Short lived", "info", 50));
    await until(() => document.body.textContent?.includes("Short lived") ?? false);
    expect(document.body.textContent).toContain("Short lived");
    await until(() => !(document.body.textContent?.includes("Short lived") ?? true));
    expect(document.body.textContent).not.toContain("Short lived");
  });
});

describe("the room toasts keep clear of", () => {
  const rect = (top: number, height: number) => ({ top, bottom: top + height, height });
  it.each([
    // what lies at the bottom of an 800 px window, with toasts 16 px up in a 140 px band
    ["nothing", [], null],
    ["a banner 8 px above the edge", [rect(740, 52)], 68],
    ["legal links at the end of a form", [rect(700, 40), rect(300, 200)], 108],
    ["content above the toasts' band", [rect(500, 100)], null],
    ["content scrolled out below the window", [rect(820, 40)], null],
    ["a hidden element", [rect(760, 0)], null],
  ] as const)("%s", (_case, elements, lift) => {
    expect(clearanceOf(elements, 800, 16, 140)).toBe(lift);
  });
});
