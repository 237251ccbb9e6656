import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { RadioGroup, Screen, Select, SettingsRow, SettingsSection, Switch, useMediaQuery } from "../../kit";
import { wideDesktopQuery } from "../../lib/inputQueries";
import { usePreferences } from "../../prefs/PreferencesProvider";
import type { Preferences } from "../../prefs/schema";
import { readKey, writeKey } from "../../storage/local";
import { confirmationShown, confirmations, doubleTapChoice, doubleTapOf, storedSkip, type DoubleTap } from "../../domain/appearance/behavior";
import { useHighlight } from "../../kit/useHighlight";
import "../../kit/settingsLinks.css";
import "../../domain/appearance/appearance.css";

const canHoldWakeLock = () => typeof navigator !== "undefined" && "wakeLock" in navigator;

// "/settings/behavior": confirmations, chats, photos, calls, the double-tap gesture and the screen.
export default function BehaviorScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const prefs = usePreferences();
  // The rail replaces the bottom bar here, and with it the touch gestures of the narrow layout.
  const wide = useMediaQuery(wideDesktopQuery);
  const [skips, setSkips] = useState(() => Object.fromEntries(confirmations.map((c) => [c.key, readKey(c.key)])));
  useHighlight();

  const set = (partial: Partial<Preferences>) =>
    void prefs.setPreferences(partial).catch((e: unknown) => console.warn("[behavior] not saved", e));

  return (
    <Screen title={t("settings_search.behavior")} data-screen="/settings/behavior" onBack={() => void navigate("/settings")}>
      <SettingsSection title={t("behavior.confirmations")}>
        {confirmations.map((c) => (
          <SettingsRow key={c.id} id={c.id}>
            <Switch
              label={t(c.label)}
              checked={confirmationShown(skips[c.key] ?? null)}
              onCheckedChange={(on) => {
                writeKey(c.key, storedSkip(on));
                setSkips((s) => ({ ...s, [c.key]: storedSkip(on) }));
              }}
            />
          </SettingsRow>
        ))}
      </SettingsSection>

      <SettingsSection title={t("behavior.chats")}>
        <SettingsRow id="behavior-chat-row-swipe-actions">
          <Switch
            label={t("settings_search.chat_row_swipe_actions")}
            checked={prefs.chatRowSwipeActions}
            onCheckedChange={(on) => set({ chatRowSwipeActions: on })}
          />
        </SettingsRow>
        <SettingsRow id="behavior-enter-to-send">
          <Switch label={t("settings_search.enter_to_send")} checked={prefs.enterToSend} onCheckedChange={(on) => set({ enterToSend: on })} />
        </SettingsRow>
        <SettingsRow id="behavior-saved-phrase-send-gesture">
          <RadioGroup
            label={t("settings_search.saved_phrase_send_gesture")}
            value={prefs.savedPhraseSendGesture}
            onValueChange={(v) => set({ savedPhraseSendGesture: v as Preferences["savedPhraseSendGesture"] })}
            options={[
              { value: "off", label: t("behavior.gesture_off") },
              { value: "tap", label: t("behavior.gesture_tap") },
              { value: "longPress", label: t("behavior.gesture_long_press") },
            ]}
          />
        </SettingsRow>
        {!wide && (
          <SettingsRow id="behavior-swipe-to-reply-direction">
            <RadioGroup
              label={t("settings_search.swipe_to_reply_direction")}
              value={prefs.swipeToReplyDirection}
              onValueChange={(v) => set({ swipeToReplyDirection: v as Preferences["swipeToReplyDirection"] })}
              options={[
                { value: "right", label: t("behavior.swipe_right") },
                { value: "left", label: t("behavior.swipe_left") },
                { value: "outward", label: t("behavior.swipe_outward") },
                { value: "inward", label: t("behavior.swipe_inward") },
              ]}
            />
          </SettingsRow>
        )}
      </SettingsSection>

      <SettingsSection title={t("behavior.photos_albums")}>
        <SettingsRow id="behavior-default-expiring-photos">
          <Switch
            label={t("settings_search.default_expiring_photos")}
            checked={prefs.defaultExpiringPhotos}
            onCheckedChange={(on) => set({ defaultExpiringPhotos: on })}
          />
        </SettingsRow>
        <SettingsRow id="behavior-default-album-expiration">
          <Select
            label={t("settings_search.default_album_expiration")}
            value={prefs.defaultAlbumExpirationType}
            onValueChange={(v) => set({ defaultAlbumExpirationType: v as Preferences["defaultAlbumExpirationType"] })}
            options={[
              { value: "INDEFINITE", label: t("behavior.expiration_indefinite") },
              { value: "ONCE", label: t("behavior.expiration_once") },
              { value: "TEN_MINUTES", label: t("behavior.expiration_ten_minutes") },
              { value: "ONE_HOUR", label: t("behavior.expiration_one_hour") },
              { value: "ONE_DAY", label: t("behavior.expiration_one_day") },
            ]}
          />
        </SettingsRow>
        <SettingsRow id="behavior-open-album-as-sheet">
          <Switch
            label={t("behavior.open_album_as_sheet")}
            checked={prefs.openAlbumAsBottomSheet}
            onCheckedChange={(on) => set({ openAlbumAsBottomSheet: on })}
          />
        </SettingsRow>
        <SettingsRow id="behavior-sort-drawer-by-frequency">
          <Switch
            label={t("behavior.sort_drawer_by_frequency")}
            checked={prefs.sortDrawerMediaByFrequency}
            onCheckedChange={(on) => set({ sortDrawerMediaByFrequency: on })}
          />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection title={t("behavior.video_calls")}>
        <SettingsRow id="behavior-start-calls-with-camera-on">
          <Switch
            label={t("settings_search.start_calls_with_camera_on")}
            checked={prefs.startCallsWithCameraOn}
            onCheckedChange={(on) => set({ startCallsWithCameraOn: on })}
          />
        </SettingsRow>
      </SettingsSection>

      <SettingsSection title={t("behavior.browsing")}>
        <SettingsRow id="behavior-double-tap-tap-type">
          <RadioGroup
            label={t("settings_search.double_tap")}
            value={doubleTapOf(prefs)}
            onValueChange={(v) => set(doubleTapChoice(v as DoubleTap, prefs))}
            options={[
              { value: "off", label: t("behavior.double_tap_off") },
              { value: "tap-0", label: t("behavior.double_tap_friendly") },
              { value: "tap-1", label: t("behavior.double_tap_hot") },
              { value: "tap-2", label: t("behavior.double_tap_looking") },
              { value: "chat", label: t("behavior.double_tap_chat") },
            ]}
          />
        </SettingsRow>
      </SettingsSection>

      {canHoldWakeLock() && (
        <SettingsSection title={t("behavior.display")}>
          <SettingsRow id="behavior-keep-screen-on">
            <Switch label={t("behavior.keep_screen_on")} checked={prefs.keepScreenOn} onCheckedChange={(on) => set({ keepScreenOn: on })} />
          </SettingsRow>
        </SettingsSection>
      )}
    </Screen>
  );
}
