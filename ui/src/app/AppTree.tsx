import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useLocation } from "react-router";
import { AuthProvider, useAuth } from "../domain/auth/AuthProvider";
import { useOwnSessionRunning } from "../features/right-now/preferences";
import { DatabaseSession } from "./DatabaseSession";
import { MaintenanceGate, UnsupportedVersionGate } from "./faultScreens";
import { PreferencesProvider, usePreferences } from "../prefs/PreferencesProvider";
import {
  AccountStatusGate,
  AppUpdateGate,
  BundleUpdateGate,
  TestReminderGate,
} from "./gates";
import { EmailVerificationGate } from "../features/auth/EmailVerificationGate";
import { TokenExpiredGate } from "../features/auth/TokenExpiredGate";
import { OnboardingGate } from "./OnboardingGate";
import { AppRoutes } from "./routes";
import { ScrollContainer } from "./pageScroll";
import { useRouteFocus } from "./routeFocus";
import { useRegionKeys } from "./regionKeys";
import { ShortcutKeys } from "../domain/settings/ShortcutList";
import { MountStages, Staged, overlays, workers, alwaysOn } from "./workers";
import { PictureRulesProvider } from "../kit";
import { ScreenSlotsProvider } from "../domain/screenSlots";
import { screenSlots } from "./screenSlots";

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

// The media-content switches, read here once for every picture the kit draws.
function PictureRules({ children }: { children: ReactNode }) {
  return <PictureRulesProvider switches={usePreferences()}>{children}</PictureRulesProvider>;
}

// The outer layout of every route: background, accent gradient and keyboard inset.
// Escape is left to the open layers (dialogs, sheets, menus), each closing itself: a
// page-wide Escape as a step back took a keyboard user off the screen they were on when
// nothing was open, or when a layer had closed on the same key without marking it handled.
function Root({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const { isExploreActive } = useExploreMode();
  const { showDebugInfo } = usePreferences();
  useRouteFocus(pathname);
  useRegionKeys();

  // The grid wears the Now colour while the user's own session runs (read once the profile's
  // database is open).
  const { userId, settingsReady } = useAuth();
  const ownSession = useOwnSessionRunning(settingsReady ? userId : null);
  useEffect(() => {
    const gradient =
      pathname === "/right-now" || (pathname === "/" && ownSession) ? "var(--right-now)" : isExploreActive ? "var(--explore)" : "var(--accent)";
    document.documentElement.style.setProperty("--app-accent-gradient", gradient);
  }, [pathname, isExploreActive, ownSession]);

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
      <ShortcutKeys />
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

// Providers, overlays, gates and workers, outermost first; the first gate whose
// condition holds owns the screen.
export function AppTree({ manager, managerLabel }: { manager: boolean; managerLabel: string }) {
  return (
    <MountStages>
      <ScreenSlotsProvider slots={screenSlots}>
      <AuthProvider>
        <Staged list={alwaysOn} manager={manager} />
        <DatabaseSession manager={manager} />
        <PreferencesProvider>
          <PictureRules>
          <ExploreProvider>
            <Staged list={overlays} manager={manager} />
            <ScrollContainer>
              <BundleUpdateGate>
                <OnboardingGate>
                  <MaintenanceGate>
                    <UnsupportedVersionGate>
                      <AccountStatusGate>
                        <TokenExpiredGate>
                          <EmailVerificationGate>
                            <AppUpdateGate>
                              <TestReminderGate>
                                <Staged list={workers} manager={manager} />
                                <Root>
                                  <AppRoutes managerLabel={managerLabel} />
                                </Root>
                              </TestReminderGate>
                            </AppUpdateGate>
                          </EmailVerificationGate>
                        </TokenExpiredGate>
                      </AccountStatusGate>
                    </UnsupportedVersionGate>
                  </MaintenanceGate>
                </OnboardingGate>
              </BundleUpdateGate>
            </ScrollContainer>
          </ExploreProvider>
          </PictureRules>
        </PreferencesProvider>
      </AuthProvider>
      </ScreenSlotsProvider>
    </MountStages>
  );
}
