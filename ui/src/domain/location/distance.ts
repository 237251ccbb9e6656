import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { distanceText, type Units } from "../../lib/formats";
import { usePreferences } from "../../prefs/PreferencesProvider";

// The distance text in the chosen language and units preset, for screens that show how far
// away someone or something is.
export function useDistanceText(): (meters: number | null | undefined, approximate?: boolean) => string | null {
  const { i18n } = useTranslation();
  const units = usePreferences().unitsPreset as Units;
  const locale = i18n.language;
  return useCallback((meters, approximate = false) => distanceText(meters, approximate, units, locale), [units, locale]);
}
