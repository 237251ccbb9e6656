// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { RenderErrorBoundary } from "./RenderErrorBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Broken(): never {
  throw new Error("no profile");
}

it("a failed render replaces the UI and is listed in the fault overlay", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  document.body.innerHTML = '<div id="app"></div>';
  const root = createRoot(document.getElementById("app")!);
  await act(async () =>
    root.render(
      <RenderErrorBoundary>
        <p>before</p>
        <Broken />
      </RenderErrorBoundary>,
    ),
  );
  const panel = document.querySelector(".render-crash")!;
  expect(panel.getAttribute("role")).toBe("alert");
  expect(panel.querySelector(".render-crash-title")?.textContent).toBe("Render error: no profile");
  expect(document.body.textContent).not.toContain("before");
  const entry = document.getElementById("crash-overlay")?.firstElementChild;
  expect(entry?.firstElementChild?.textContent).toBe("Render error: no profile");
  expect(entry?.lastElementChild?.textContent).toContain("Broken");
  act(() => root.unmount());
});
