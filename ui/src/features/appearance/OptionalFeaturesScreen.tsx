import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Screen, SettingsRow, SettingsSection, Switch } from "../../kit";
import { readKey, writeKey } from "../../storage/local";
import { sexualHealthKey, sexualHealthShown } from "../../domain/appearance/localKeys";
import { useHighlight } from "../../kit/useHighlight";
import "../../kit/settingsLinks.css";

// "/settings/optional-features": the sections a user may leave out of the app.
export default function OptionalFeaturesScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [sexualHealth, setSexualHealth] = useState(() => sexualHealthShown(readKey(sexualHealthKey)));
  useHighlight();

  return (
    <Screen title={t("settings_search.optional_features")} data-screen="/settings/optional-features" onBack={() => void navigate("/settings")}>
      <SettingsSection title={t("settings_search.optional_features")}>
        <SettingsRow id="cust-show-sexual-health">
          <Switch
            label={t("settings_search.show_sexual_health")}
            description={t("optional_features.sexual_health_desc")}
            checked={sexualHealth}
            onCheckedChange={(on) => {
              writeKey(sexualHealthKey, on ? "true" : "false");
              setSexualHealth(on);
            }}
          />
        </SettingsRow>
      </SettingsSection>
    </Screen>
  );
}
