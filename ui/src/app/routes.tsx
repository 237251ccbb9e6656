import { Suspense, lazy, type ComponentType, type ReactNode } from "react";
import { Navigate, Route, Routes, useLocation, type Location } from "react-router";
import { useAuth } from "../domain/auth/AuthProvider";
import { usePreferences } from "../prefs/PreferencesProvider";
import { authScreens, AccountSection } from "../features/auth/screens";
import { AccountScreen } from "../features/account/screens";
import { privacyScreens } from "../features/privacy/screens";
import { mediaContentScreens } from "../features/media-content/screens";
import { backupScreens } from "../features/backup/screens";
import { automationScreens } from "../features/automation/screens";
import { issueScreens } from "../features/issues/screens";
import { InviterPromptGate } from "../features/auth/InviterPrompt";
import { SavedProfileRecorder } from "../features/auth/SavedProfileRecorder";
import NotFound from "../screens/NotFound";
import { useGridStartPending } from "../features/browse/feed";
import { KeepOnline } from "../features/browse/KeepOnline";
import { RestoreOfferGate, SignedInGates } from "./gates";
import { MainLayout } from "./MainLayout";
import { preloaded } from "./preloaded";
import { lastMountStage, useHoldStages, useMountStage } from "./workers";

// The first signed-in screen (Browse) loads as soon as someone is signed in, beside the
// saved cards it shows, and never suspends (see preloaded.ts). The other screens load on
// first use.
export const inboxPath = "/chat/:conversationId?";
export const sharedAlbumsPath = "/chat/albums";

const browseScreen = preloaded(() => import("../features/browse/BrowseScreen"));
// The signed-in profile's background steps: the restored-profile question (which carries
// the backup, upload and chat code) and the automation rules' sign-in step. Their code
// loads once the first screen is up, like the workers'.
const RestoredProfilePrompt = lazy(() =>
  import("../features/backup/RestoredProfilePrompt").then((m) => ({ default: m.RestoredProfilePrompt })),
);
const AutomationStartup = lazy(() => import("../features/automation/AutomationStartup").then((m) => ({ default: m.AutomationStartup })));
const InboxScreen = lazy(() => import("../features/chat/InboxScreen"));
const SharedAlbumsScreen = lazy(() => import("../features/albums/SharedAlbumsScreen"));
const ProfileScreen = lazy(() => import("../features/profile/ProfileScreen"));
// The own profile runs its editor in place; the app hands it in, as one area does not import another.
const OwnProfileEditor = lazy(() => import("../features/profile-edit/OwnProfileEditor"));
const ManagerPage = lazy(() => import("../features/manager/ManagerScreen"));
const RightNowScreen = lazy(() => import("../features/right-now/RightNowScreen"));
const SpotsScreen = lazy(() => import("../features/spots/SpotsScreen"));
// The home and its account section load together rather than one after the other.
const SettingsHome = lazy(() => {
  void import("../features/auth/AccountSwitcher");
  return import("../features/settings/SettingsHomeScreen");
});
// The screens shown by route; every route of the lists below must name one here.
const builtScreens = {
  "/settings/account": AccountScreen,
  "/settings/privacy": privacyScreens.privacy,
  "/settings/media": mediaContentScreens.media,
  "/settings/data": backupScreens.data,
  "/settings/customizability": lazy(() => import("../features/appearance/CustomizabilityScreen")),
  "/settings/developer": lazy(() => import("../features/developer/DeveloperScreen")),
  "/settings/profile-editor": lazy(() => import("../features/profile-edit/ProfileEditorScreen")),
  "/settings/friends": lazy(() => import("../features/friends/FriendsScreen")),
  "/settings/verification": lazy(() => import("../features/verification/VerificationScreen")),
  "/upload": lazy(() => import("../features/media-upload/MediaUploadScreen")),
  "/settings/regional": lazy(() => import("../features/appearance/RegionalScreen")),
  "/settings/behavior": lazy(() => import("../features/appearance/BehaviorScreen")),
  "/settings/optional-features": lazy(() => import("../features/appearance/OptionalFeaturesScreen")),
  "/settings/shared-albums": SharedAlbumsScreen,
  [sharedAlbumsPath]: SharedAlbumsScreen,
  "/settings/sexual-health": lazy(() => import("../features/health/SexualHealthScreen")),
  "/interest": lazy(() => import("../features/interest/InterestScreen")),
  "/settings/insights": lazy(() => import("../features/interest/InsightsScreen")),
  "/settings/notifications": lazy(() => import("../features/notifications/NotificationsScreen")),
  "/settings/translation": lazy(() => import("../features/translation/TranslationScreen")),
  ...automationScreens,
  ...issueScreens,
  "/settings/api-inspector": lazy(() => import("../features/developer/ApiInspectorScreen")),
  "/settings/ws-explorer": lazy(() => import("../features/developer/WsExplorerScreen")),
  "/settings/assignments": lazy(() => import("../features/developer/AssignmentsScreen")),
} satisfies Record<string, ComponentType>;

type ScreenRoute = keyof typeof builtScreens;
type SettingsName<R> = R extends `/settings/${infer N}` ? N : never;

export const settingsScreens = [
  "automation",
  "translation",
  "data",
  "account",
  "privacy",
  "media",
  "blocked",
  "hidden",
  "insights",
  "sexual-health",
  "report-issue",
  "issues",
  "shared-albums",
  "customizability",
  "regional",
  "optional-features",
  "behavior",
  "notifications",
  "profile-editor",
  "friends",
] as const satisfies readonly SettingsName<ScreenRoute>[];
export const developerScreens = ["developer", "api-inspector", "ws-explorer", "assignments"] as const satisfies readonly SettingsName<ScreenRoute>[];

function Spinner() {
  return <div className="spinner" role="progressbar" aria-busy="true" />;
}

// Right after a start, the browse screen comes once the saved cards the start is reading
// and its code are in, so it draws them at once; until then the spinner stays, and the
// background workers wait with it.
function BrowseStart() {
  const { userId } = useAuth();
  const pending = useGridStartPending(userId);
  const screen = browseScreen.useElement({});
  // The background work starts once the grid is drawn, not on the frames that draw it.
  useHoldStages(pending || !screen);
  return pending || !screen ? <Spinner /> : screen;
}

function Screen({ route }: { route: ScreenRoute }) {
  const Built = builtScreens[route];
  return (
    <Suspense fallback={<Spinner />}>
      <Built />
    </Suspense>
  );
}

function AfterFirstScreen({ children }: { children: ReactNode }) {
  const stage = useMountStage();
  return stage >= lastMountStage ? <Suspense fallback={null}>{children}</Suspense> : null;
}

export function SignedIn({ children }: { children: ReactNode }) {
  const { userId, isLoading } = useAuth();
  if (isLoading) return <Spinner />;
  if (!userId) return <Navigate to="/auth/sign-in" replace />;
  // Browse is where a signed-in person goes first and most: its code is on its way.
  void browseScreen.load().catch(() => undefined);
  return (
    <MainLayout>
      <RestoreOfferGate userId={userId}>
        <SignedInGates>
          <InviterPromptGate userId={userId}>{children}</InviterPromptGate>
        </SignedInGates>
        <SavedProfileRecorder />
        <KeepOnline />
        <AfterFirstScreen>
          <AutomationStartup />
          <RestoredProfilePrompt />
        </AfterFirstScreen>
      </RestoreOfferGate>
    </MainLayout>
  );
}

function DeveloperOnly({ children }: { children: ReactNode }) {
  const { developerMode } = usePreferences();
  return developerMode ? children : <Navigate to="/settings" replace />;
}

const signedIn = (route: ScreenRoute) => (
  <SignedIn>
    <Screen route={route} />
  </SignedIn>
);

const lazyScreen = (screen: ReactNode) => (
  <SignedIn>
    <Suspense fallback={<Spinner />}>{screen}</Suspense>
  </SignedIn>
);

const profileScreen = (
  <SignedIn>
    <Suspense fallback={<Spinner />}>
      <ProfileScreen ownEditor={OwnProfileEditor} />
    </Suspense>
  </SignedIn>
);

function routeSet(managerLabel: string, location?: Location) {
  return (
    <Routes location={location}>
      <Route
        path="/manager"
        element={
          <Suspense fallback={<Spinner />}>
            <ManagerPage label={managerLabel} />
          </Suspense>
        }
      />
      {Object.entries(authScreens).map(([p, AuthScreen]) => (
        <Route
          key={p}
          path={`/auth/${p}`}
          element={
            <Suspense fallback={<Spinner />}>
              <AuthScreen />
            </Suspense>
          }
        />
      ))}
      <Route path="/report-issue" element={<Navigate to="/settings/report-issue" replace />} />
      {/* The shell opens the page as its index file. */}
      <Route path="/index.html" element={<Navigate to="/" replace />} />
      {/* The start screen is in the first chunk, so sign-in never waits on a fallback. */}
      <Route
        path="/"
        element={
          <SignedIn>
            <BrowseStart />
          </SignedIn>
        }
      />
      <Route path="/right-now" element={lazyScreen(<RightNowScreen />)} />
      <Route path="/spots" element={lazyScreen(<SpotsScreen />)} />
      <Route path="/interest" element={signedIn("/interest")} />
      <Route path={sharedAlbumsPath} element={signedIn(sharedAlbumsPath)} />
      <Route
        path={inboxPath}
        element={
          <SignedIn>
            <Suspense fallback={<Spinner />}>
              <InboxScreen />
            </Suspense>
          </SignedIn>
        }
      />
      <Route path="/profile/:profileId" element={profileScreen} />
      <Route path="/upload" element={signedIn("/upload")} />
      <Route path="/settings/verification" element={signedIn("/settings/verification")} />
      <Route
        path="/settings"
        element={
          <SignedIn>
            <Suspense fallback={<Spinner />}>
              <SettingsHome accountSection={<AccountSection />} />
            </Suspense>
          </SignedIn>
        }
      />
      {settingsScreens.map((s) => (
        <Route key={s} path={`/settings/${s}`} element={signedIn(`/settings/${s}`)} />
      ))}
      {["albums", "transfer-account"].map((s) => (
        <Route
          key={s}
          path={`/settings/${s}`}
          element={
            <SignedIn>
              <Navigate to="/settings" replace />
            </SignedIn>
          }
        />
      ))}
      {/* Push notifications are a phone matter: the desktop has nothing to inspect there. */}
      <Route
        path="/settings/push-inspector"
        element={
          <SignedIn>
            <Navigate to="/settings/developer" replace />
          </SignedIn>
        }
      />
      {developerScreens.map((s) => (
        <Route
          key={s}
          path={`/settings/${s}`}
          element={
            <SignedIn>
              <DeveloperOnly>
                <Screen route={`/settings/${s}`} />
              </DeveloperOnly>
            </SignedIn>
          }
        />
      ))}
      <Route path="*" element={<NotFound />} />
    </Routes>
  );
}

// The route table; a navigation that carries a background location shows a profile
// as a layer above the page it came from.
export function AppRoutes({ managerLabel }: { managerLabel: string }) {
  const location = useLocation();
  const background = (location.state as { backgroundLocation?: Location } | null)?.backgroundLocation;
  if (!background) return routeSet(managerLabel);
  return (
    <>
      {routeSet(managerLabel, background)}
      <Routes>
        <Route path="/profile/:profileId" element={profileScreen} />
      </Routes>
    </>
  );
}

// The manager process shows nothing but the instance manager.
export function ManagerRoot({ label }: { label: string }) {
  return (
    <Suspense fallback={<Spinner />}>
      <ManagerPage label={label} />
    </Suspense>
  );
}
