import { Calculator, CloudSun, NotebookPen, Smartphone } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { insideShell } from "../../bridge/shell";
import { Card, RadioGroup, Stack } from "../../kit";
import "./disguise.css";
import { chooseDisguise, disguiseIds, normaliseDisguise, readDisguise, storedDisguise, type DisguiseId } from "./disguise";

const icons: Record<DisguiseId, typeof Calculator> = {
  default: Smartphone,
  calculator: Calculator,
  notes: NotebookPen,
  weather: CloudSun,
};

const labels = {
  default: "privacy.app_disguise_off",
  calculator: "privacy.app_disguise_calculator",
  notes: "privacy.app_disguise_notes",
  weather: "privacy.app_disguise_weather",
} as const;

// The privacy screen's disguise selector.
export function DisguiseSection() {
  const { t } = useTranslation();
  const [chosen, setChosen] = useState<DisguiseId>(storedDisguise);
  useEffect(() => {
    if (!insideShell()) return;
    let live = true;
    void readDisguise().then((id) => live && id && setChosen(id));
    return () => {
      live = false;
    };
  }, []);
  const Icon = icons[chosen];
  return (
    <section className="settings-group" aria-labelledby="privacy-app-disguise" id="privacy-app-disguise-section">
      <h2 id="privacy-app-disguise" className="settings-group-title">
        {t("privacy.app_disguise")}
      </h2>
      <Card padding="md">
        <Stack gap={2}>
          <div className="disguise-current">
            <span className="disguise-icon" aria-hidden="true">
              <Icon size={24} />
            </span>
            <p>{t("privacy.app_disguise_desc")}</p>
          </div>
          <RadioGroup
            label={t("privacy.app_disguise")}
            value={chosen}
            onValueChange={(v) => {
              const id = normaliseDisguise(v);
              setChosen(id);
              chooseDisguise(id);
            }}
            options={disguiseIds.map((id) => ({ value: id, label: t(labels[id]) }))}
          />
          <p className="disguise-note">{t("privacy.app_disguise_note")}</p>
        </Stack>
      </Card>
    </section>
  );
}
