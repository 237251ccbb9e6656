import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog, RadioGroup, Spinner, showToast } from "../../../../kit";
import { pageSources } from "../../../../domain/location/device";
import { loadLocationPreferences, locationPreferences } from "../../../../domain/location/preferences";
import { coordinatesText, placeChoices, savedPlace, type SharedPlace } from "./place";

// "Share location": the device's position or the saved browse place, confirmed before it
// is sent. With neither there is nothing to share.

async function readPlaces(me: string): Promise<SharedPlace[]> {
  const [gps] = await Promise.all([
    pageSources.position({ enableHighAccuracy: true, timeout: 10_000, maximumAge: 60_000 }).catch(() => null),
    loadLocationPreferences(me).catch(() => {}),
  ]);
  return placeChoices(gps, savedPlace(locationPreferences()));
}

export function ShareLocationDialog({ me, onShare, onClose }: { me: string; onShare(place: SharedPlace): void; onClose(): void }) {
  const { t } = useTranslation();
  const [places, setPlaces] = useState<SharedPlace[] | null>(null);
  const [chosen, setChosen] = useState(0);

  useEffect(() => {
    let live = true;
    void readPlaces(me).then((found) => {
      if (!live) return;
      if (found.length === 0) {
        showToast(t("chat.errors.no_location_set"), "error");
        onClose();
      } else setPlaces(found);
    });
    return () => {
      live = false;
    };
  }, [me, onClose, t]);

  const label = (p: SharedPlace) =>
    p.source === "gps" ? t("chat.location.current") : t("chat.location.saved", { name: p.name || coordinatesText(p.lat, p.lon) });
  const place = places?.[chosen] ?? null;
  return (
    <ConfirmDialog
      open
      onOpenChange={(open) => !open && onClose()}
      title={t("chat.share_this_location")}
      description={place ? coordinatesText(place.lat, place.lon) : t("chat.location.finding")}
      confirmLabel={t("chat.share_location")}
      cancelLabel={t("chat.cancel")}
      confirmDisabled={!place}
      onConfirm={() => {
        if (place) onShare(place);
        onClose();
      }}
    >
      {!places ? (
        <Spinner size="sm" />
      ) : places.length > 1 ? (
        <RadioGroup
          label={t("chat.location.which")}
          hideLabel
          value={String(chosen)}
          onValueChange={(v) => setChosen(Number(v))}
          options={places.map((p, i) => ({ value: String(i), label: label(p), description: coordinatesText(p.lat, p.lon) }))}
        />
      ) : (
        <p className="thread-location-choice">{label(places[0])}</p>
      )}
    </ConfirmDialog>
  );
}
