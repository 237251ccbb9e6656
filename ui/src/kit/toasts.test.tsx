// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { ToastHost, showToast, type ToastKind } from "./toasts";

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
