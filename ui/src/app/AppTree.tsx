import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { useQueryClient } from "@tanstack/react-query";
import { AuthProvider } from "../auth/AuthProvider";
import { onMaintenanceEnd } from "../faults/maintenance";
import { MaintenanceGate, UnsupportedVersionGate } from "../faults/screens";
import { PreferencesProvider, usePreferences } from "../prefs/PreferencesProvider";
import { OnboardingGate } from "./OnboardingGate";
import { AppRoutes } from "./routes";

// Background work mounts stage by stage, one animation frame apart, so the first
// screen paints before it starts.
export const lastMountStage = 5;

export function useMountStage(): number {
  const [stage, setStage] = useState(0);
  useEffect(() => {
    if (stage >= lastMountStage) return;
    const frame = requestAnimationFrame(() => setStage((s) => s + 1));
    return () => cancelAnimationFrame(frame);
  }, [stage]);
  return stage;
}

interface ExploreMode {
  isExploreActive: boolean;
  setExploreActive(active: boolean): void;
}
const ExploreContext = createContext<ExploreMode>({ isExploreActive: false, setExploreActive: () => {} });
export const useExploreMode = () => useContext(ExploreContext);

function ExploreProvider({ children }: { children: ReactNode }) {
  const [isExploreActive, setExploreActive] = useState(false);
  const value = useMemo(() => ({ isExploreActive, setExploreActive }), [isExploreActive]);
  return <ExploreContext.Provider value={value}>{children}</ExploreContext.Provider>;
}

function ManagerRedirect({ manager }: { manager: boolean }) {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  useEffect(() => {
    if (manager && pathname !== "/manager") void navigate("/manager", { replace: true });
  }, [manager, pathname, navigate]);
  return null;
}

function KeepScreenOn() {
  const { keepScreenOn } = usePreferences();
  useEffect(() => {
    if (!keepScreenOn || !("wakeLock" in navigator)) return;
    let lock: WakeLockSentinel | null = null;
    let live = true;
    navigator.wakeLock.request("screen").then(
      (l) => {
        if (live) lock = l;
        else void l.release();
      },
      (error: unknown) => console.warn("[keep-screen-on] wake lock request failed", error),
    );
    return () => {
      live = false;
      void lock?.release();
    };
  }, [keepScreenOn]);
  return null;
}

// A good answer after maintenance: what is on screen is fetched again.
function RefetchAfterMaintenance() {
  const queryClient = useQueryClient();
  useEffect(() => onMaintenanceEnd(() => void queryClient.invalidateQueries()), [queryClient]);
  return null;
}

// The outer layout of every route: background, accent gradient, keyboard inset, and
// Escape as a step back.
function Root({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const { isExploreActive } = useExploreMode();
  const { showDebugInfo } = usePreferences();

  useEffect(() => {
    const gradient = pathname === "/right-now" ? "var(--right-now)" : isExploreActive ? "var(--explore)" : "var(--accent)";
    document.documentElement.style.setProperty("--app-accent-gradient", gradient);
  }, [pathname, isExploreActive]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.isContentEditable || ["INPUT", "TEXTAREA"].includes(target.tagName))) return;
      void navigate(-1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigate]);

  useEffect(() => {
    const vv = window.visualViewport;
    if (!vv) return;
    let tallest = window.innerHeight;
    let smallestGap = Number.POSITIVE_INFINITY;
    const update = () => {
      tallest = Math.max(tallest, window.innerHeight);
      const gap = tallest - (vv.height + vv.offsetTop);
      smallestGap = Math.min(smallestGap, gap);
      const inset = gap - smallestGap;
      document.documentElement.style.setProperty("--keyboard-inset", inset >= 60 ? `${inset}px` : "0px");
    };
    update();
    vv.addEventListener("resize", update);
    return () => vv.removeEventListener("resize", update);
  }, []);

  return (
    <div className="app-root">
      {children}
      {showDebugInfo && <DebugOverlay />}
    </div>
  );
}

function DebugOverlay() {
  const { pathname } = useLocation();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className="debug-overlay" aria-hidden>
      {pathname} · {new Date(now).toISOString()}
    </div>
  );
}

function Staged({ manager }: { manager: boolean }) {
  const stage = useMountStage();
  return (
    <>
      {stage >= 1 && <ManagerRedirect manager={manager} />}
      {stage >= 1 && <KeepScreenOn />}
      <RefetchAfterMaintenance />
    </>
  );
}

export function AppTree({ manager, managerLabel }: { manager: boolean; managerLabel: string }) {
  return (
    <AuthProvider>
      <PreferencesProvider>
        <ExploreProvider>
          <OnboardingGate>
            <MaintenanceGate>
              <UnsupportedVersionGate>
                <Staged manager={manager} />
                <Root>
                  <AppRoutes managerLabel={managerLabel} />
                </Root>
              </UnsupportedVersionGate>
            </MaintenanceGate>
          </OnboardingGate>
        </ExploreProvider>
      </PreferencesProvider>
    </AuthProvider>
  );
}
