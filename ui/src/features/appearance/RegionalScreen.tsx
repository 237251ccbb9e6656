import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { RadioGroup, Screen, Select, SettingsRow, SettingsSection, showToast } from "../../kit";
import { chooseLanguage, languageOptions } from "../../i18n/setup";
import { resolveLocale } from "../../i18n/locales";
import { usePreferences } from "../../prefs/PreferencesProvider";
import type { Preferences } from "../../prefs/schema";
import { readKey, writeKey } from "../../storage/local";
import { timeFormatKey, timeFormatOf, type TimeFormat } from "../../domain/appearance/localKeys";
import { useHighlight } from "../../kit/useHighlight";
import "../../kit/settingsLinks.css";
import "../../domain/appearance/appearance.css";
import { errorText } from "../../net/errors";

// "/settings/regional": the language, the units of distances and sizes, the clock.
export default function RegionalScreen() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const prefs = usePreferences();
  const [timeFormat, setTimeFormat] = useState(() => timeFormatOf(readKey(timeFormatKey)));
  useHighlight();

  return (
    <Screen title={t("settings_search.regional")} data-screen="/settings/regional" onBack={() => void navigate("/settings")}>
      <SettingsSection title={t("settings.language")}>
        <SettingsRow id="regional-language">
          <Select
            label={t("settings.language")}
            value={resolveLocale(i18n.language)}
            onValueChange={(tag) =>
              void chooseLanguage(tag, i18n).catch((e: unknown) =>
                showToast(errorText(e, t("settings.language_failed")), "error"),
              )
            }
            options={languageOptions().map((o) => ({ value: o.tag, label: o.name }))}
          />
        </SettingsRow>
      </SettingsSection>
      <SettingsSection title={t("settings_search.units")}>
        <SettingsRow id="cust-units">
          <RadioGroup
            label={t("settings_search.units")}
            hideLabel
            value={prefs.unitsPreset}
            onValueChange={(v) =>
              void prefs
                .setPreferences({ unitsPreset: v as Preferences["unitsPreset"] })
                .catch((e: unknown) => console.warn("[regional] not saved", e))
            }
            options={[
              { value: "world", label: t("regional.units_world") },
              { value: "uk", label: t("regional.units_uk") },
              { value: "american", label: t("regional.units_american") },
            ]}
          />
        </SettingsRow>
      </SettingsSection>
      <SettingsSection title={t("settings_search.time_format")}>
        <SettingsRow id="cust-time-format">
          <RadioGroup
            label={t("settings_search.time_format")}
            hideLabel
            value={timeFormat}
            onValueChange={(v) => {
              writeKey(timeFormatKey, v);
              setTimeFormat(v as TimeFormat);
            }}
            options={[
              { value: "system", label: t("regional.time_system") },
              { value: "12h", label: t("regional.time_12h") },
              { value: "24h", label: t("regional.time_24h") },
            ]}
          />
        </SettingsRow>
      </SettingsSection>
    </Screen>
  );
}
