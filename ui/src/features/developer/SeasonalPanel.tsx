import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { RadioGroup, Stack, Switch } from "../../kit";
import { seasonChangedEvent, seasons, setSeasonMode, setVignetteHidden, storedSeasonMode, vignetteHidden, type Season, type SeasonMode } from "../../prefs/season";

const seasonLabels: Record<Season, string> = {
  halloween: "customizability.halloween",
  christmas: "customizability.christmas",
  valentines: "customizability.valentines_day",
};

const windowText = (from: number, to: number, locale: string) => {
  const format = new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" });
  return `${format.format(from)} – ${format.format(to)}`;
};

function readModes(): Record<Season, SeasonMode> {
  return Object.fromEntries(seasons.map((s) => [s.id, storedSeasonMode(s.id)])) as Record<Season, SeasonMode>;
}

// The developer screen's switches for the seasonal themes: each season's mode, and the
// Halloween vignette.
export function SeasonalPanel() {
  const { t, i18n } = useTranslation();
  const [modes, setModes] = useState(readModes);
  const [hidden, setHidden] = useState(vignetteHidden);
  useEffect(() => {
    const reread = () => {
      setModes(readModes());
      setHidden(vignetteHidden());
    };
    window.addEventListener(seasonChangedEvent, reread);
    return () => window.removeEventListener(seasonChangedEvent, reread);
  }, []);

  return (
    <Stack gap={2}>
      <div>
        <p className="k-label">{t("customizability.seasonal_overlays")}</p>
        <p className="k-field-hint">{t("customizability.auto_follows_each_window_on_forces")}</p>
      </div>
      {seasons.map((s) => (
        <div key={s.id} id={`dev-season-${s.id}`}>
          <RadioGroup
            label={t(seasonLabels[s.id])}
            value={modes[s.id]}
            onValueChange={(v) => setSeasonMode(s.id, v as SeasonMode)}
            options={[
              { value: "auto", label: t("developer.season_auto"), description: windowText(s.from, s.to, i18n.language) },
              { value: "on", label: t("developer.season_on") },
              { value: "off", label: t("developer.season_off") },
            ]}
          />
        </div>
      ))}
      <Switch label={t("developer.halloween_vignette")} checked={!hidden} onCheckedChange={(on) => setVignetteHidden(!on)} />
    </Stack>
  );
}
