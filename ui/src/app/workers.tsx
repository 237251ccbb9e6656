import { createContext, lazy, Suspense, useCallback, useContext, useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { useAuth } from "../domain/auth/AuthProvider";
import { profileQueries, makeProfilesApi } from "../domain/profiles/api";
import { useDomainApi } from "../domain/useDomainApi";
import { syncPushSettings, makeSettingsApi } from "../domain/settings/api";
import { onMaintenanceEnd } from "../faults/maintenance";
import { AssignmentLoader } from "./AssignmentLoader";
import { OfflineRuntime } from "../offline/OfflineRuntime";
import { usePreferences } from "../prefs/PreferencesProvider";
import { ReleaseCheckAtStart, UpdateToast } from "../features/updates/workers";
import { DeveloperCelebration } from "../features/developer/Celebration";
import { SeasonalVignette } from "./SeasonalVignette";
import { NowSessionCelebration } from "../features/right-now/celebration";

// The later stages' workers bring the chat, calls, backups and check-ins with them: their
// code loads as they mount, after the first screen, not with the page.
const ChatRealtime = lazy(() => import("../features/chat/ChatRealtime").then((m) => ({ default: m.ChatRealtime })));
const VideoCallManager = lazy(() => import("../features/calls/VideoCallManager").then((m) => ({ default: m.VideoCallManager })));
const RestoreTasksWorker = lazy(() => import("../domain/backup/RestoreStatus").then((m) => ({ default: m.RestoreTasksWorker })));
const AutoCheckInWorker = lazy(() => import("../features/spots/autoCheckIn").then((m) => ({ default: m.AutoCheckInWorker })));
const ReadReceiptSync = lazy(() => import("../features/privacy/ReadReceiptSync").then((m) => ({ default: m.ReadReceiptSync })));
const Notifier = lazy(() => import("../features/notifications/Notifier").then((m) => ({ default: m.Notifier })));
const ActiveSessionSync = lazy(() => import("../features/right-now/sessionSync").then((m) => ({ default: m.ActiveSessionSync })));
const RiskCountryWarning = lazy(() => import("../features/risk/RiskCountryWarning").then((m) => ({ default: m.RiskCountryWarning })));

// Background work mounts stage by stage, one animation frame apart, so the first
// screen paints before it starts. Staging changes when a worker mounts, never which.
export const lastMountStage = 5;

const StageContext = createContext(lastMountStage);
const HoldContext = createContext<(change: 1 | -1) => void>(() => {});

// One counter for the whole tree: only the staged parts re-render as it rises. It stands
// still while a first screen waits for what it draws first (useHoldStages): rising meanwhile,
// the workers' code and their first answers landed on the frames that paint that screen.
export function MountStages({ children }: { children: ReactNode }) {
  const [stage, setStage] = useState(0);
  const [holds, setHolds] = useState(0);
  const hold = useCallback((change: 1 | -1) => setHolds((n) => n + change), []);
  useEffect(() => {
    if (stage >= lastMountStage || holds > 0) return;
    const frame = requestAnimationFrame(() => setStage((s) => s + 1));
    return () => cancelAnimationFrame(frame);
  }, [stage, holds]);
  return (
    <HoldContext.Provider value={hold}>
      <StageContext.Provider value={stage}>{children}</StageContext.Provider>
    </HoldContext.Provider>
  );
}

export const useMountStage = () => useContext(StageContext);

// Holds the stages where they are while `held`; they rise again, a frame apart, once it is let go.
export function useHoldStages(held: boolean): void {
  const hold = useContext(HoldContext);
  useEffect(() => {
    if (!held) return;
    hold(1);
    return () => hold(-1);
  }, [held, hold]);
}

export interface Worker {
  name: string;
  stage: number;
  Component: ComponentType<{ manager: boolean }>;
}

// A manager process that got this far shows the manager page and nothing else.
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

// The catalogues of genders, pronouns and tags in the current language, asked once a
// session (one call answers all three) so that every screen finds them in the cache.
function ReferenceDataLoader() {
  const { userId, settingsReady } = useAuth();
  const { i18n } = useTranslation();
  const api = useDomainApi(makeProfilesApi, makeSettingsApi);
  const queryClient = useQueryClient();
  const language = i18n.language ?? "";
  useEffect(() => {
    if (!userId || !settingsReady) return;
    const tagsKey = profileQueries.tagCategories(api, language).queryKey;
    if (queryClient.getQueryData(tagsKey) !== undefined) return;
    api.getCatalogs().then(
      (catalogs) => {
        queryClient.setQueryData(profileQueries.genders(api).queryKey, catalogs.genders);
        queryClient.setQueryData(profileQueries.pronouns(api).queryKey, catalogs.pronouns);
        queryClient.setQueryData(tagsKey, catalogs.tagCategories);
      },
      (error: unknown) => console.warn("[reference-data] not loaded", error),
    );
  }, [userId, settingsReady, language, api, queryClient]);
  return null;
}

// Once per signed-in profile: notification switches turned off on this device reach the
// service, and the service's push settings come back to the device.
function NotificationSettingsSync() {
  const { userId } = useAuth();
  const api = useDomainApi(makeProfilesApi, makeSettingsApi);
  const synced = useRef<string | null>(null);
  useEffect(() => {
    if (!userId || synced.current === userId) return;
    synced.current = userId;
    syncPushSettings(api).catch((error: unknown) => console.warn("[push-settings] sync failed", error));
  }, [userId, api]);
  return null;
}

function ReconnectHandler() {
  const { userId, settingsReady } = useAuth();
  return <OfflineRuntime userId={userId} settingsReady={settingsReady} />;
}

function NotificationRouter() {
  const { userId } = useAuth();
  return <Notifier userId={userId} />;
}

// The warning about the country the browse location lies in, for the signed-in profile.
function RiskCountryNotice() {
  const { userId } = useAuth();
  return userId ? <RiskCountryWarning userId={userId} /> : null;
}

function ChatEvents() {
  const { userId, settingsReady } = useAuth();
  return <ChatRealtime userId={userId} settingsReady={settingsReady} />;
}

// The workers inside the gates, in mount order. Two pieces of background work named with
// them run where their screens are: a profile is shared by the share picker the profile and
// the grid open (domain/chat/share), and the grid refreshes itself while it is shown
// (features/browse/BrowseScreen.tsx). The own Now session's status is read from the service
// at start and after a reconnection by the last worker; while the Now screen is open, the
// screen keeps it in step as well (features/right-now/RightNowScreen.tsx). What follows the
// route reads the router's location where it acts: the navigation bar's dots (app/badges.ts),
// the focus and the scroll on a route change (app/routeFocus.ts, app/pageScroll.tsx).
export const workers: readonly Worker[] = [
  { name: "refetch-after-maintenance", stage: 0, Component: RefetchAfterMaintenance },
  { name: "manager-redirect", stage: 1, Component: ManagerRedirect },
  { name: "keep-screen-on", stage: 1, Component: KeepScreenOn },
  { name: "notification-click-router", stage: 2, Component: NotificationRouter },
  { name: "reference-data-loader", stage: 2, Component: ReferenceDataLoader },
  { name: "risk-country-notice", stage: 2, Component: RiskCountryNotice },
  { name: "release-check", stage: 2, Component: ReleaseCheckAtStart },
  { name: "notification-settings-sync", stage: 3, Component: NotificationSettingsSync },
  { name: "notification-and-chat-events", stage: 3, Component: ChatEvents },
  { name: "read-receipt-sync", stage: 3, Component: ReadReceiptSync },
  { name: "incoming-video-call", stage: 3, Component: VideoCallManager },
  { name: "reconnect-handler", stage: 3, Component: ReconnectHandler },
  { name: "restore-tasks", stage: 3, Component: RestoreTasksWorker },
  { name: "cruising-auto-check-in", stage: 3, Component: AutoCheckInWorker },
  { name: "active-session-sync", stage: 5, Component: ActiveSessionSync },
];

// Present from the start, above every gate.
export const alwaysOn: readonly Worker[] = [{ name: "update-toast", stage: 0, Component: UpdateToast }];

// The overlays above the gates: celebrations and the seasonal vignette from the start,
// the feature-assignment loader once the first screen is up.
export const overlays: readonly Worker[] = [
  { name: "developer-mode-celebration", stage: 0, Component: DeveloperCelebration },
  { name: "seasonal-vignette", stage: 0, Component: SeasonalVignette },
  { name: "now-session-celebration", stage: 0, Component: NowSessionCelebration },
  { name: "feature-assignment-loader", stage: 2, Component: AssignmentLoader },
];

export function Staged({ list, manager }: { list: readonly Worker[]; manager: boolean }) {
  const stage = useMountStage();
  return list
    .filter((w) => w.stage <= stage)
    .map(({ name, Component }) => (
      // A worker whose code is still loading holds up nothing else.
      <Suspense key={name} fallback={null}>
        <Component manager={manager} />
      </Suspense>
    ));
}
