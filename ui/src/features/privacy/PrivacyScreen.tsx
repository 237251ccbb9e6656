import { useQueryClient } from "@tanstack/react-query";
import { ChevronRight } from "../../kit/icons";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate } from "react-router";
import { profileDb } from "../../db";
import { ErrorState, RadioGroup, Screen, SettingsRow, SettingsSection, Skeleton, Switch, showToast } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { DisguiseSection } from "../../domain/disguise/DisguiseSection";
import "../../kit/settingsLinks.css";
import { useStore } from "../../lib/store";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { useDomainApi } from "../../domain/useDomainApi";
import { settingsKeys, settingsQueries, type Settings, makeSettingsApi } from "../../domain/settings/api";
import { useChangeMySettings, useMySettings } from "../../domain/settings/useMySettings";
import {
  adoptServiceValues,
  changeReadReceipts,
  loadLocalPrivacy,
  localPrivacy,
  readReceiptsChangedEvent,
  reconcileIncognito,
  toggleIncognito,
  type IncognitoDeps,
  type SyncDeps,
} from "../../domain/privacy/localPrivacy";
import { LocationSection } from "./LocationSection";
import "./privacy.css";

type PhotoRequirement = "off" | "photo" | "face";

// What others learn about the user: incognito, read receipts, profile views, the
// explore listing and who may start a chat.
export default function PrivacyScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const api = useDomainApi(makeSettingsApi);
  const client = useQueryClient();
  const prefs = usePreferences();
  const settings = useMySettings();
  const { userId } = useAuth();
  const local = useStore(localPrivacy);
  const [, reread] = useState(0);
  const failed = (error: unknown) => showToast(errorText(error, t("api.errors.save_profile")), "error");
  const change = useChangeMySettings({ onError: failed });

  const deps = useMemo<SyncDeps & IncognitoDeps>(
    () => ({
      db: profileDb(),
      updateMySettings: async (patch) => {
        const answer = await api.updateMySettings(patch);
        client.setQueryData(settingsKeys.mine(), answer);
        return answer;
      },
      sendIncognito: async (on) => {
        const answer = await api.updateMySettings({ privacy: { incognito: on } });
        client.setQueryData(settingsKeys.mine(), answer);
      },
    }),
    [api, client],
  );

  // On opening: the device's values first, then the service's record, then the two are
  // brought into line. A failed read changes nothing.
  useEffect(() => {
    let live = true;
    void (async () => {
      await loadLocalPrivacy(deps.db);
      let service: Settings;
      try {
        service = await client.fetchQuery({ ...settingsQueries.mine(api), staleTime: 0 });
      } catch {
        return;
      }
      if (!live) return;
      await reconcileIncognito(deps, service.privacy?.incognito);
      await adoptServiceValues(deps, service);
    })();
    const onChanged = () => void loadLocalPrivacy(deps.db).then(() => reread((n) => n + 1));
    window.addEventListener(readReceiptsChangedEvent, onChanged);
    return () => {
      live = false;
      window.removeEventListener(readReceiptsChangedEvent, onChanged);
    };
  }, [api, client, deps]);

  const onIncognito = (on: boolean) =>
    void toggleIncognito(deps, on).then((sent) => {
      if (!sent) showToast(t("api.errors.save_profile"), "error");
    });

  const requirement: PhotoRequirement = settings.data?.chat?.photoRequirement ?? "off";
  const loaded = settings.data !== undefined;

  return (
    <Screen title={t("privacy.privacy")} data-screen="/settings/privacy" onBack={() => void navigate("/settings")}>
      <SettingsSection title={t("privacy.activity")} id="privacy.activity">
        <SettingsRow id="privacy-incognito-mode">
          <Switch
            label={t("privacy.incognito_mode")}
            description={t("privacy.incognito_mode_desc")}
            checked={local.incognito}
            onCheckedChange={onIncognito}
          />
        </SettingsRow>
        <SettingsRow id="privacy-send-read-receipts">
          <Switch
            label={t("privacy.send_read_receipts")}
            description={`${t("privacy.send_read_receipts_desc")} ${t("privacy.read_receipts_grid_unread_note")}`}
            checked={!local.hideReadReceipts}
            onCheckedChange={(on) => void changeReadReceipts(deps, { hideReadReceipts: !on })}
          />
        </SettingsRow>
        <SettingsRow id="privacy-per-chat-overrides">
          <Switch
            label={t("privacy.per_chat_overrides_eye_button")}
            checked={local.showReadReceiptToggle}
            onCheckedChange={(on) => void changeReadReceipts(deps, { showReadReceiptToggle: on })}
          />
        </SettingsRow>
        <SettingsRow id="privacy-notify-album-updates">
          <Switch
            label={t("privacy.notify_others_about_album_updates")}
            checked={prefs.notifyAlbumUpdates}
            onCheckedChange={(on) => void prefs.setPreferences({ notifyAlbumUpdates: on })}
          />
        </SettingsRow>
        <SettingsRow id="privacy-record-profile-views">
          <Switch
            label={t("privacy.record_profile_views")}
            checked={local.recordProfileViews}
            onCheckedChange={(on) => void changeReadReceipts(deps, { recordProfileViews: on })}
          />
        </SettingsRow>
        {loaded && (
          <SettingsRow id="privacy-hide-from-explore">
            <Switch
              label={t("privacy.hide_from_explore")}
              checked={settings.data.privacy?.hideFromExplore ?? false}
              onCheckedChange={(on) => change.mutate({ privacy: { hideFromExplore: on } })}
            />
          </SettingsRow>
        )}
        {settings.isPending && (
          <SettingsRow id="privacy-hide-from-explore">
            <Skeleton width="50%" />
          </SettingsRow>
        )}
      </SettingsSection>

      <SettingsSection title={t("privacy.who_can_message")} id="privacy.who_can_message">
        {loaded ? (
          <SettingsRow id="privacy-chat-photo-requirement">
            <RadioGroup
              label={t("privacy.no_pic_no_chat")}
              value={requirement}
              onValueChange={(v) => change.mutate({ chat: { photoRequirement: v as PhotoRequirement } })}
              options={[
                { value: "off", label: t("privacy.everyone") },
                { value: "photo", label: t("privacy.profile_photo_or_a_photo_album") },
                { value: "face", label: t("privacy.face_photo") },
              ]}
            />
            <p className="privacy-note">{requirementNote(t, requirement)}</p>
          </SettingsRow>
        ) : settings.isError ? (
          <ErrorState title={t("api.errors.load_profile")} onRetry={() => void settings.refetch()} retrying={settings.isFetching} />
        ) : (
          <SettingsRow id="privacy-chat-photo-requirement">
            <Skeleton width="70%" />
            <Skeleton width="40%" />
          </SettingsRow>
        )}
      </SettingsSection>

      {userId && <LocationSection profileId={userId} />}

      <SettingsSection title={t("privacy.notifications")}>
        <SettingsRow id="privacy-message-preview">
          <Link className="privacy-link" to="/settings/notifications#notif-message-preview">
            <span>{t("privacy.message_previews")}</span>
            <ChevronRight size={18} aria-hidden="true" />
          </Link>
        </SettingsRow>
      </SettingsSection>

      <DisguiseSection />
    </Screen>
  );
}

function requirementNote(t: (key: string) => string, value: PhotoRequirement): string {
  if (value === "face") return t("privacy.chat_photo_requirement_note_face");
  if (value === "photo") return t("privacy.chat_photo_requirement_note_photo");
  return t("privacy.chat_photo_requirement_note_off");
}

function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
