import { ShieldAlert } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { readKey, writeKey } from "../../storage/local";
import { Banner, Button, Sheet } from "../../kit";
import { useLocationPreferences } from "../../domain/location/preferences";
import { ACK_KEY, acknowledgedRecently, getLgbtqRiskCountryForGeohash, readAcknowledgements } from "./lookup";

const PREVIEW_EVENT = "tz:show-lgbtq-risk-country";

function countryName(code: string, language: string): string {
  for (const tag of [language, "en"]) {
    try {
      const name = new Intl.DisplayNames([tag], { type: "region" }).of(code);
      if (name && name !== code) return name;
    } catch {
      // an unknown language tag: try the next
    }
  }
  return code;
}

// Warns once per country and 30 days when the browse location lies in or near a country
// where being gay is criminalised or persecuted.
export function RiskCountryWarning({ userId }: { userId: string }) {
  const { t, i18n } = useTranslation();
  const { geohash } = useLocationPreferences(userId);
  const [shown, setShown] = useState<{ region: string; preview: boolean } | null>(null);

  useEffect(() => {
    if (!geohash) return;
    let live = true;
    getLgbtqRiskCountryForGeohash(geohash).then(
      (region) => {
        if (!live || !region) return;
        if (acknowledgedRecently(readAcknowledgements(readKey(ACK_KEY)), region, Date.now())) return;
        setShown({ region, preview: false });
      },
      (error: unknown) => console.warn("[lgbtqRiskCountryWarning] failed to load country outlines", error),
    );
    return () => {
      live = false;
    };
  }, [geohash]);

  useEffect(() => {
    const preview = () => setShown({ region: "EG", preview: true });
    window.addEventListener(PREVIEW_EVENT, preview);
    return () => window.removeEventListener(PREVIEW_EVENT, preview);
  }, []);

  const close = useCallback(() => {
    if (shown && !shown.preview) {
      try {
        writeKey(ACK_KEY, JSON.stringify({ ...readAcknowledgements(readKey(ACK_KEY)), [shown.region]: Date.now() }));
      } catch (error) {
        console.warn("[lgbtqRiskCountryWarning] acknowledgement not stored", error);
      }
    }
    setShown(null);
  }, [shown]);

  if (!shown) return null;
  return (
    <Sheet
      side="bottom"
      open
      onOpenChange={(open) => !open && close()}
      title={t("lgbtq_risk_country.stay_safe")}
      footer={
        <Button variant="primary" onClick={close}>
          {t("lgbtq_risk_country.i_understand")}
        </Button>
      }
    >
      <p>{t("lgbtq_risk_country.your_location_is_in_country_same", { country: countryName(shown.region, i18n.language) })}</p>
      <Banner tone="danger" icon={<ShieldAlert aria-hidden="true" />}>
        {t("lgbtq_risk_country.police_are_known_to_use_fake")}
      </Banner>
    </Sheet>
  );
}
