import { Suspense, lazy, useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useLocation } from "react-router";
import { AccountWarningsGate } from "../features/account-status/AccountWarningsGate";
import { backupRoute, isBackupNavigation } from "../domain/account-status/backup";
import { LegalAgreementsGate } from "../features/account-status/LegalAgreementsGate";
import { useAuth } from "../domain/auth/AuthProvider";
import { ProfileSetupGate } from "../features/profile-edit/ProfileSetupGate";
import { profileDb } from "../db";
import { createStore, useStore } from "../lib/store";
import { callMethod } from "../net/callMethod";
import { keys, readKey, writeKey } from "../storage/local";
import { ReleasePromptScreen } from "../features/updates/ReleasePromptScreen";
import { releasePrompt } from "../domain/updates/checks";
import { pendingOffer } from "../domain/updates/updater";
import { AccountStatusCard } from "./screenSlots";

// A gate's own screen is seldom shown: its code loads when its gate first opens, not with
// the page. Until it is in, the gate shows its title.
const RestoreOffer = lazy(() => import("../features/backup/RestoreOffer").then((m) => ({ default: m.RestoreOffer })));
const BundleOfferScreen = lazy(() => import("../features/updates/BundleOfferScreen").then((m) => ({ default: m.BundleOfferScreen })));
// The reminder decides for itself whether to ask; it needs nothing on the first frames.
const TestReminderPrompt = lazy(() => import("../domain/health/TestReminderPrompt").then((m) => ({ default: m.TestReminderPrompt })));

// The full-screen gates of the application tree. Each takes over the screen while its
// condition holds; the logic that raises a condition belongs to the screen behind the
// gate and flips its switch here, so the tree's shape never changes as screens arrive.

export interface Switch<T> {
  get(): T | null;
  set(value: T | null): void;
  use(): T | null;
}

export function createSwitch<T>(): Switch<T> {
  const value = createStore<T | null>(null);
  return { get: value.get, set: value.set, use: () => useStore(value) };
}

// What each gate's screen shows until its own screen is built.
export interface GateOffer {
  label?: string;
}

export const gateSwitches = {
  bundleUpdate: createSwitch<GateOffer>(),
  appUpdate: createSwitch<GateOffer>(),
  testReminder: createSwitch<GateOffer>(),
  emailVerification: createSwitch<{ screen: boolean }>(),
  legalAgreements: createSwitch<GateOffer>(),
  accountWarnings: createSwitch<GateOffer>(),
  inviterPrompt: createSwitch<GateOffer>(),
  profileSetup: createSwitch<GateOffer>(),
  restoredProfile: createSwitch<GateOffer>(),
};

const gateTitles = {
  "bundle-update": { label: "ota_prompt.title" },
  "account-status": { label: "account_status.restricted_title" },
  "account-banned": { label: "account_status.banned_title" },
  "token-expired": { label: "token_expired.title" },
  "email-verification": { label: "verification.email_required_title" },
  "app-update": { label: "update_prompt.title" },
  "test-reminder": { label: "test_reminder.title" },
  "restore-offer": { label: "restore_offer.title" },
  "legal-agreements": { label: "legal_agreements.title" },
  "account-warnings": { label: "account_warnings.title" },
  "inviter-prompt": { label: "inviter_prompt.title" },
  "profile-setup": { label: "profile_setup.title" },
  "restored-profile": { label: "restored_profile.title" },
} as const;

export type GateName = keyof typeof gateTitles;

function GateScreen({ name, children }: { name: GateName; children?: ReactNode }) {
  const { t } = useTranslation();
  return (
    <main className="app-shell gate-screen" data-gate={name}>
      <h1>{t(gateTitles[name].label)}</h1>
      {children}
    </main>
  );
}

// Shows the gate's screen instead of the children while active. A gate that keeps the
// children mounted hides them instead, so what they hold survives the interruption.
export function Gate({
  name,
  active,
  keepMounted = false,
  screen,
  children,
}: {
  name: GateName;
  active: boolean;
  keepMounted?: boolean;
  screen?: ReactNode;
  children: ReactNode;
}) {
  const shown = screen ? <Suspense fallback={<GateScreen name={name} />}>{screen}</Suspense> : <GateScreen name={name} />;
  if (!keepMounted) return active ? shown : children;
  // The wrapper stays in every state: a change of shape would remount the children.
  return (
    <>
      {active && shown}
      <div hidden={active} style={active ? undefined : { display: "contents" }} data-kept-by={name}>
        {children}
      </div>
    </>
  );
}

export function BundleUpdateGate({ children }: { children: ReactNode }) {
  const offer = useStore(pendingOffer);
  const raised = gateSwitches.bundleUpdate.use() !== null;
  return (
    <Gate
      name="bundle-update"
      active={offer !== null || raised}
      keepMounted
      screen={offer ? <BundleOfferScreen offer={offer} /> : undefined}
    >
      {children}
    </Gate>
  );
}

// The session's status is {kind "banned", info} or {kind "restriction", restriction}.
function isBan(status: Record<string, unknown>): boolean {
  return status.kind === "banned";
}

export function AccountStatusGate({ children }: { children: ReactNode }) {
  const { accountStatus } = useAuth();
  const { pathname, state } = useLocation();
  // The card's "Back up data" opens the backup screen over it; leaving that screen brings
  // the card back.
  const backingUp = pathname === backupRoute && isBackupNavigation(state);
  return (
    <Gate
      name={accountStatus && isBan(accountStatus) ? "account-banned" : "account-status"}
      active={accountStatus !== null && !backingUp}
      screen={accountStatus && <AccountStatusCard status={accountStatus} />}
    >
      {children}
    </Gate>
  );
}

export function TokenExpiredGate({ children }: { children: ReactNode }) {
  const { tokenExpired } = useAuth();
  return (
    <Gate name="token-expired" active={tokenExpired}>
      {children}
    </Gate>
  );
}

const bannerPlace = {
  position: "fixed",
  insetInline: "12px",
  bottom: "calc(var(--nav-height, 0px) + 8px)",
  display: "flex",
  justifyContent: "space-between",
  zIndex: 10,
} as const;

// A full screen when verification is required or was opened, otherwise a banner above
// the navigation bar that the user may close; never over the verification route itself.
export function EmailVerificationGate({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  const verification = gateSwitches.emailVerification.use();
  const [closed, setClosed] = useState(false);
  const onRoute = pathname === "/auth/verify-email";
  if (verification?.screen && !onRoute) return <Gate name="email-verification" active>{children}</Gate>;
  return (
    <>
      {children}
      {verification && !onRoute && !closed && (
        <div className="verify-banner toast" role="status" data-banner="email-verification" style={bannerPlace}>
          <span>{t("verification.email_banner")}</span>
          <button type="button" aria-label={t("common.close")} onClick={() => setClosed(true)}>
            ×
          </button>
        </div>
      )}
    </>
  );
}

export function AppUpdateGate({ children }: { children: ReactNode }) {
  const prompt = useStore(releasePrompt);
  const raised = gateSwitches.appUpdate.use() !== null;
  return (
    <Gate name="app-update" active={prompt !== null || raised} screen={prompt ? <ReleasePromptScreen prompt={prompt} /> : undefined}>
      {children}
    </Gate>
  );
}

export function TestReminderGate({ children }: { children: ReactNode }) {
  return (
    <Gate name="test-reminder" active={gateSwitches.testReminder.use() !== null}>
      {children}
    </Gate>
  );
}

// The gates inside the signed-in guard, outermost first, around one screen; the
// restored-profile prompt stands beside them.
export function SignedInGates({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const { userId } = useAuth();
  const legal = gateSwitches.legalAgreements.use();
  const warnings = gateSwitches.accountWarnings.use();
  const inviter = gateSwitches.inviterPrompt.use();
  const setup = gateSwitches.profileSetup.use();
  const restored = gateSwitches.restoredProfile.use();
  return (
    <>
      <Gate name="legal-agreements" active={legal !== null}>
        <Gate name="account-warnings" active={warnings !== null}>
          <LegalAgreementsGate userId={userId ?? ""}>
            <AccountWarningsGate userId={userId ?? ""}>
              <Gate name="inviter-prompt" active={inviter !== null}>
                <Gate name="profile-setup" active={setup !== null}>
                  <ProfileSetupGate userId={userId ?? ""}>{children}</ProfileSetupGate>
                </Gate>
              </Gate>
            </AccountWarningsGate>
          </LegalAgreementsGate>
        </Gate>
      </Gate>
      {userId && (
        <Suspense fallback={null}>
          <TestReminderPrompt userId={userId} />
        </Suspense>
      )}
      {restored && (
        <aside className="restored-profile-prompt" data-prompt="restored-profile">
          {t(gateTitles["restored-profile"].label)}
        </aside>
      )}
    </>
  );
}

export interface RestoreOfferDeps {
  // Whether the profile's database holds conversations; absent until the database is
  // wired, and then only the backups decide.
  hasConversations?: (userId: string) => Promise<boolean>;
  listLocalBackups: () => Promise<unknown>;
}

// Whether to offer restoring a backup to this profile: once per profile, never when it
// already has conversations, and only when there are backups to restore. Every "no"
// is remembered; a "yes" is remembered once the user has answered the offer.
export async function shouldOfferRestore(userId: string, deps: RestoreOfferDeps): Promise<boolean> {
  const offered = keys.restoreOffered(userId);
  if (readKey(offered) !== null) return false;
  const decline = () => {
    writeKey(offered, "true");
    return false;
  };
  if (deps.hasConversations && (await deps.hasConversations(userId).catch(() => false))) return decline();
  const backups = await deps.listLocalBackups().catch(() => []);
  return Array.isArray(backups) && backups.length > 0 ? true : decline();
}

let restoreDeps: RestoreOfferDeps = {
  hasConversations: () => profileDb().hasConversations(),
  listLocalBackups: () => callMethod("list_local_backups"),
};
export function setRestoreOfferDeps(deps: RestoreOfferDeps): void {
  restoreDeps = deps;
}

export function RestoreOfferGate({ userId, children }: { userId: string; children: ReactNode }) {
  const { settingsReady } = useAuth();
  const [offer, setOffer] = useState(false);
  useEffect(() => {
    const replay = () => setOffer(true);
    window.addEventListener("tz:replay-restore-offer", replay);
    return () => window.removeEventListener("tz:replay-restore-offer", replay);
  }, []);
  useEffect(() => {
    if (!settingsReady) return;
    let live = true;
    void shouldOfferRestore(userId, restoreDeps).then((yes) => live && yes && setOffer(true));
    return () => {
      live = false;
    };
  }, [userId, settingsReady]);
  const answer = () => {
    writeKey(keys.restoreOffered(userId), "true");
    setOffer(false);
  };
  return (
    <Gate
      name="restore-offer"
      active={offer}
      screen={<RestoreOffer userId={userId} onAnswered={answer} />}
    >
      {children}
    </Gate>
  );
}
