import { Suspense, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { Button } from "../../kit";
import type { AccountStatus } from "../../domain/auth/session";
import { useScreenSlots } from "../../domain/screenSlots";
import { utcMonth } from "../../domain/health/rules";
import { TestReminderDialog } from "../../domain/health/TestReminderPrompt";
import type { DoubleTap } from "../../domain/appearance/behavior";
import { GestureIntroDialog, touchScreen } from "../../domain/browse/GestureIntro";
import { MapOnboardingPreview } from "../../domain/map/MapPrivacy";
import { SharePicker } from "../../domain/chat/share/SharePicker";
import type { ShareChat } from "../../domain/chat/share/sharePicker";
import "./developer.css";

// One-off screens shown over the developer screen with sample data, so they can be looked
// at without a ban or an expired session; leaving one only closes the preview.

export const screenPreviews = [
  { name: "gestures", label: "settings.grid_gestures_intro" },
  { name: "map-onboarding", label: "settings.map_onboarding" },
  { name: "ban", label: "settings.ban_screen" },
  { name: "underage", label: "settings.underage_ban_screen" },
  { name: "timed", label: "settings.timed_ban_screen" },
  { name: "agreement", label: "settings.ban_agreement_screen" },
  { name: "token", label: "settings.token_expired_screen" },
  { name: "reminder", label: "settings.test_reminder" },
  { name: "share", label: "developer.share_picker" },
] as const;

export type ScreenPreviewName = (typeof screenPreviews)[number]["name"];

const day = 86_400_000;

export function sampleStatus(name: Exclude<ScreenPreviewName, "token" | "reminder" | "gestures" | "map-onboarding" | "share">, now: number): AccountStatus {
  switch (name) {
    case "ban":
      return { kind: "banned", info: { kind: "profile", message: "Account banned", reason: "SPAM", automated: false }, profileId: null };
    case "underage":
      return { kind: "banned", info: { kind: "underage", message: "Account banned" }, profileId: null };
    case "timed":
      return { kind: "restriction", restriction: { kind: "timedBan", reason: "SPAM", expiresAt: now + 3 * day } };
    case "agreement":
      return { kind: "restriction", restriction: { kind: "timedBan", reason: "SPAM", expiresAt: now - day, agreementCompleted: false } };
  }
}

// The check-up question with a sample month; nothing is saved or counted.
function TestReminderPreview({ onClose }: { onClose(): void }) {
  const [latest] = useState(() => utcMonth(Date.now()));
  const [month, setMonth] = useState(() => utcMonth(Date.now() - 100 * day));
  return <TestReminderDialog open month={month} latest={latest} onMonth={setMonth} onSave={onClose} onSkip={onClose} />;
}

// The share picker over sample chats; sending only waits a moment and nothing leaves.
function SharePickerPreview({ onClose }: { onClose(): void }) {
  return (
    <SharePicker
      profile={{ profileId: "0", name: "Robin", mediaHash: null }}
      me=""
      load={async () => sampleShareChats}
      send={() => new Promise((resolve) => setTimeout(resolve, 400))}
      onClose={onClose}
      onOpenChat={onClose}
    />
  );
}

export const sampleShareChats: ShareChat[] = [
  { id: "s1", name: "Jonas", partner: null, photo: null, favorite: true, lastActivityAt: 5, target: { profileId: "1" } },
  { id: "s2", name: "Mira", partner: null, photo: null, favorite: false, lastActivityAt: 4, target: { profileId: "2" } },
  { id: "s3", name: "Hiking crew", partner: null, photo: null, favorite: false, lastActivityAt: 3, target: { groupId: "3" } },
  { id: "s4", name: "Kai", partner: null, photo: null, favorite: true, lastActivityAt: 2, target: { profileId: "4" } },
];

// The grid's gesture introduction; the choice is only shown, not stored, and the
// introduction still counts as unseen.
function GestureIntroPreview({ onClose }: { onClose(): void }) {
  const [choice, setChoice] = useState<DoubleTap>("tap-1");
  return <GestureIntroDialog open choice={choice} onChoice={setChoice} onDone={onClose} touch={touchScreen()} />;
}

export function ScreenPreview({ name, onClose }: { name: ScreenPreviewName; onClose(): void }) {
  if (name === "reminder") return <TestReminderPreview onClose={onClose} />;
  if (name === "gestures") return <GestureIntroPreview onClose={onClose} />;
  if (name === "map-onboarding") return <MapOnboardingPreview onClose={onClose} />;
  if (name === "share") return <SharePickerPreview onClose={onClose} />;
  return <OneOffScreen name={name} onClose={onClose} />;
}

function OneOffScreen({ name, onClose }: { name: Exclude<ScreenPreviewName, "reminder" | "gestures" | "map-onboarding" | "share">; onClose(): void }) {
  const { t } = useTranslation();
  // The gates' own screens, handed down by the app.
  const { AccountStatusCard, SessionExpired } = useScreenSlots();
  const close = useRef<HTMLButtonElement>(null);
  const label = screenPreviews.find((p) => p.name === name)!.label;
  // Made once per preview (the screen keys it by name): a timed ban keeps its end while shown.
  const [status] = useState(() => (name === "token" ? null : sampleStatus(name, Date.now())));
  useEffect(() => {
    close.current?.focus();
    // Heard before the app's own Escape (which goes back a page) and kept from it: Escape
    // closes the preview only.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return createPortal(
    <div className="developer-preview" role="dialog" aria-modal="true" aria-label={t(label)} data-preview={name}>
      {/* The status card's code loads when first shown. */}
      <Suspense fallback={null}>
        {status ? <AccountStatusCard status={status} onLeave={onClose} /> : <SessionExpired onLeave={onClose} />}
      </Suspense>
      <Button ref={close} className="developer-preview-close" size="sm" onClick={onClose}>
        {t("developer.close_preview")}
      </Button>
    </div>,
    document.body,
  );
}
