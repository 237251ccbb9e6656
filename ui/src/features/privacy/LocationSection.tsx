import { useTranslation } from "react-i18next";
import { SettingsRow, SettingsSection } from "../../kit";
import { LocationPrivacyControls } from "../../domain/privacy/LocationPrivacyControls";

// The privacy screen's distance and map section: the location controls as settings rows.
export function LocationSection({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  return (
    <SettingsSection title={t("browse_location.location_preferences")} id="privacy.location">
      <LocationPrivacyControls
        profileId={profileId}
        row={(id, content) => (
          <SettingsRow key={id} id={id}>
            {content}
          </SettingsRow>
        )}
      />
    </SettingsSection>
  );
}
