// @vitest-environment jsdom
import { act, lazy, Suspense, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { Link, Route, Routes, useNavigate, useParams } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { AppRouter } from "./AppRouter";
import { NavBar } from "./NavBar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A screen whose code never finishes loading.
const Loading = lazy(() => new Promise<never>(() => {}));

function Shown() {
  const { conversationId } = useParams();
  return <p>{conversationId ? `conversation ${conversationId}` : "inbox"}</p>;
}

function Screens() {
  return (
    <Suspense fallback={<p>spinner</p>}>
      <Routes>
        <Route path="/chat/albums" element={<Loading />} />
        <Route
          path="/chat/:conversationId?"
          element={
            <>
              <Link to="/chat/7">open 7</Link>
              <Link to="/chat/albums">albums</Link>
              <Link to="/spots">spots</Link>
              <Shown />
            </>
          }
        />
        <Route path="/spots" element={<Loading />} />
      </Routes>
    </Suspense>
  );
}

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

async function startAt(path: string, screens: ReactNode = <Screens />) {
  window.history.replaceState(null, "", path);
  document.body.innerHTML = '<div id="app"></div>';
  root = createRoot(document.getElementById("app")!);
  await act(async () =>
    root!.render(
      <AppRouter>{screens}</AppRouter>,
    ),
  );
}

const link = (name: string) => [...document.querySelectorAll("a")].find((a) => a.textContent === name)!;

describe("app router", () => {
  it("draws a conversation opened from the inbox within the click", async () => {
    await startAt("/chat");
    expect(document.body.textContent).toContain("inbox");
    // No act(), and only the click's own microtasks: a move drawn in time slices waits for
    // the scheduler's next task, after the frame the user sees.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    try {
      link("open 7").click();
      await Promise.resolve();
      expect(document.body.textContent).toContain("conversation 7");
      expect(window.location.pathname).toBe("/chat/7");
    } finally {
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    }
  });

  it.each([
    ["another screen", "spots", "/spots"],
    ["the shared albums, though under the inbox's path", "albums", "/chat/albums"],
  ])("keeps the inbox up while %s still loads", async (_, name, path) => {
    await startAt("/chat");
    await act(async () => link(name).click());
    expect(window.location.pathname).toBe(path);
    expect(document.body.textContent).toContain("inbox");
    expect(document.body.textContent).not.toContain("spinner");
  });

  it("takes a tab pressed while its screen is still drawn but being left", async () => {
    // Browse's code arrives when the test says so; until then the settings stay drawn, as
    // they do after an account switch while Browse draws on a busy machine.
    let arrive = () => {};
    const Browse = lazy(
      () => new Promise<{ default: () => ReactNode }>((resolve) => (arrive = () => resolve({ default: () => <p>browse</p> }))),
    );
    function Settings() {
      const navigate = useNavigate();
      return (
        <button type="button" onClick={() => void navigate("/")}>
          switch
        </button>
      );
    }
    await startAt(
      "/settings",
      <>
        <NavBar />
        <Suspense fallback={<p>spinner</p>}>
          <Routes>
            <Route path="/" element={<Browse />} />
            <Route path="/settings" element={<Settings />} />
          </Routes>
        </Suspense>
      </>,
    );
    await act(async () => [...document.querySelectorAll("button")].find((b) => b.textContent === "switch")!.click());
    expect(window.location.pathname).toBe("/");
    expect(document.body.textContent).toContain("switch");

    await act(async () => document.querySelector<HTMLButtonElement>('[data-nav="settings"]')!.click());
    expect(window.location.pathname).toBe("/settings");
    await act(async () => arrive());
    expect(document.body.textContent).toContain("switch");
    expect(document.body.textContent).not.toContain("browse");
  });

  it("gives the bar's room back when a screen shown without the bar opens", async () => {
    const room = () => document.documentElement.style.getPropertyValue("--nav-height");
    await startAt(
      "/chat",
      <Routes>
        <Route path="/chat/:conversationId" element={<p>conversation</p>} />
        <Route path="*" element={<NavBar />} />
      </Routes>,
    );
    expect(room()).toMatch(/^[1-9]\d*px$/);
    await act(async () => {
      window.history.pushState(null, "", "/chat/7");
      window.dispatchEvent(new PopStateEvent("popstate"));
    });
    expect(document.body.textContent).toContain("conversation");
    expect(room()).toBe("");
  });
});
