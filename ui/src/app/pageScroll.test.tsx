// @vitest-environment jsdom
import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, useNavigate, type NavigateFunction } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ScrollContainer } from "./pageScroll";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let go: NavigateFunction = () => {};
function Steer() {
  const navigate = useNavigate();
  useEffect(() => {
    go = navigate;
  }, [navigate]);
  return null;
}

let pageTop = 0;
beforeEach(() => {
  pageTop = 0;
  vi.spyOn(window, "scrollY", "get").mockImplementation(() => pageTop);
  vi.spyOn(window, "scrollTo").mockImplementation(() => {});
  root = createRoot(document.body.appendChild(document.createElement("div")));
  act(() =>
    root!.render(
      <MemoryRouter initialEntries={["/chat"]}>
        <ScrollContainer>
          <Steer />
        </ScrollContainer>
      </MemoryRouter>,
    ),
  );
});
afterEach(() => {
  act(() => root?.unmount());
  vi.restoreAllMocks();
});

function scrollPage(top: number) {
  pageTop = top;
  act(() => window.dispatchEvent(new Event("scroll")));
}

describe("the page's place on a route change", () => {
  it("keeps the inbox where it was when one of its conversations closes", () => {
    act(() => void go("/chat/1001:1002"));
    scrollPage(300);
    vi.mocked(window.scrollTo).mockClear();
    act(() => void go("/chat"));
    expect(window.scrollTo).not.toHaveBeenCalled();
  });

  it.each([
    ["a conversation opened with the page at its top", 0, "/chat/1002", false],
    ["a conversation opened with the page scrolled", 300, "/chat/1002", true],
    ["the inbox from another screen with the page scrolled", 300, "/chat", true],
    ["the grid with the page scrolled", 300, "/", false],
    ["a scrolled page that came back to its top", -1, "/settings", false],
  ])("%s (jumps to the top: %s)", (_what, top, to, jumps) => {
    act(() => void go("/settings/profile-editor"));
    if (top < 0) {
      scrollPage(300);
      scrollPage(0);
    } else scrollPage(top);
    vi.mocked(window.scrollTo).mockClear();
    act(() => void go(to));
    expect(vi.mocked(window.scrollTo).mock.calls.length > 0).toBe(jumps);
  });
});
