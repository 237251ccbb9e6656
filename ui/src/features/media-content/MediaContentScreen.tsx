import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { ErrorState, Screen, SettingsRow, SettingsSection, Skeleton, Switch, showToast, usePointerWording } from "../../kit";
import { usePreferences } from "../../prefs/PreferencesProvider";
import type { Preferences } from "../../prefs/schema";
import { useChangeMySettings, useMySettings } from "../../domain/settings/useMySettings";
import "./media-content.css";

type BlurSwitch = keyof Pick<
  Preferences,
  "blurIncomingMedia" | "blurProfilePictures" | "blurGridProfilePictures" | "blurAlbumMedia" | "blurRightNowMedia"
>;

// What the user's own screen shows: explicit media (an account setting, kept by the
// service) and the blur and Safe for Work switches (this device's preferences).
export default function MediaContentScreen() {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const navigate = useNavigate();
  const prefs = usePreferences();
  const settings = useMySettings();
  const change = useChangeMySettings({ onError: (error) => showToast(errorText(error, t("api.errors.save_profile")), "error") });
  const explicit = settings.data?.privacy?.showExplicitMedia ?? false;

  const blurSwitches: { id: string; field: BlurSwitch; label: string; description?: string }[] = [
    {
      id: "media-blur-incoming-media",
      field: "blurIncomingMedia",
      label: t("privacy.blur_chat_media"),
      description: t("customizability.blur_incoming_media_description", { context: pointer }),
    },
    { id: "media-blur-profile-pictures", field: "blurProfilePictures", label: t("privacy.blur_profile_pictures_everywhere") },
    { id: "media-blur-grid-profile-pictures", field: "blurGridProfilePictures", label: t("privacy.blur_profile_pictures_in_grid") },
    { id: "media-blur-album-media", field: "blurAlbumMedia", label: t("privacy.blur_album_previews") },
    { id: "media-blur-right-now-media", field: "blurRightNowMedia", label: t("privacy.blur_now_media") },
  ];

  return (
    <Screen
      title={t("privacy.media_content")}
      data-screen="/settings/media"
      onBack={() => void navigate("/settings")}
      className="media-content-screen"
    >
      <p className="media-content-lead">{t("privacy.explicit_content_and_blurring_photos_and")}</p>
      <SettingsSection title={t("privacy.nsfw_content")}>
        {settings.isPending ? (
          <SettingsRow id="media-explicit-content">
            <Skeleton width="60%" />
          </SettingsRow>
        ) : settings.isError ? (
          <ErrorState
            title={t("api.errors.load_profile")}
            onRetry={() => void settings.refetch()}
            retrying={settings.isFetching}
          />
        ) : (
          <SettingsRow id="media-explicit-content">
            <Switch
              label={t("privacy.explicit_content")}
              checked={explicit}
              onCheckedChange={(on) => change.mutate({ privacy: { showExplicitMedia: on } })}
            />
          </SettingsRow>
        )}
      </SettingsSection>
      <SettingsSection title={t("privacy.blur_hide")}>
        <SettingsRow id="media-safe-for-work">
          <Switch
            label={t("privacy.safe_for_work_mode")}
            checked={prefs.hideProfilePictures}
            onCheckedChange={(on) => void prefs.setPreferences({ hideProfilePictures: on })}
          />
        </SettingsRow>
        {/* While Safe for Work is on the single switches are out of play; their values
            stay stored and apply again once it is off. */}
        {!prefs.hideProfilePictures &&
          blurSwitches.map((s) => (
            <SettingsRow key={s.id} id={s.id}>
              <Switch
                label={s.label}
                description={s.description}
                checked={prefs[s.field]}
                onCheckedChange={(on) => void prefs.setPreferences({ [s.field]: on })}
              />
            </SettingsRow>
          ))}
      </SettingsSection>
    </Screen>
  );
}

function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
