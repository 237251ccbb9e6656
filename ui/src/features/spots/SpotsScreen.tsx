import { useQuery, useQueryClient } from "@tanstack/react-query";
import { MapPin, Plus, Trees } from "lucide-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useDistanceText } from "../../domain/location/distance";
import { useNavigate } from "react-router";
import { Badge, Button, Dialog, EmptyState, ErrorState, Field, Screen, Select, Skeleton, TextArea, TextField, showToast } from "../../kit";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { useAuth } from "../../domain/auth/AuthProvider";
import { geohashCentre } from "../../domain/location/geohash";
import { useLocationPreferences } from "../../domain/location/preferences";
import { useDomainApi } from "../../domain/useDomainApi";
import { settingsQueries, makeSettingsApi } from "../../domain/settings/api";
import { spotListQuery, type Spot, makeSpotsApi } from "../../domain/spots/api";
import { AutoCheckInSwitch, useCruisingPrefs } from "./autoCheckIn";
import { CATEGORIES, DESCRIPTION_LIMIT, NAME_LIMIT, distanceMeters, reasonText } from "../../domain/spots/rules";
import { SpotSheet } from "../../domain/spots/SpotSheet";
import { MapPicker, type PickedPlace } from "../../domain/map/MapPicker";
import { mapOffered } from "../../domain/map/viewMode";
import "./spots.css";

const statusTone = { approved: "success", pending: "warning", rejected: "danger" } as const;

type Suggestion = { name: string; category: string; description: string; lat: number; lon: number };

function SuggestDialog({
  open,
  onOpenChange,
  onSuggest,
  busy,
  start,
}: {
  open: boolean;
  onOpenChange: (o: boolean) => void;
  onSuggest: (s: Suggestion) => void;
  busy: boolean;
  // The browse location, where the pin starts.
  start: PickedPlace | null;
}) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [category, setCategory] = useState("");
  const [description, setDescription] = useState("");
  const [chosen, setChosen] = useState<PickedPlace | null>(null);
  const [picking, setPicking] = useState(false);
  const place = chosen ?? start;
  const valid = name.trim() !== "" && category !== "" && place !== null;
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("cruising.suggest_a_spot")}
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>{t("right_now.cancel")}</Button>
          <Button
            variant="primary"
            disabled={!valid}
            loading={busy}
            onClick={() => place && onSuggest({ name: name.trim(), category, description: description.trim(), lat: place.lat, lon: place.lon })}
          >
            {t("cruising.suggest_a_spot")}
          </Button>
        </>
      }
    >
      <div className="sp-form">
        <TextField label={t("cruising.name")} value={name} maxLength={NAME_LIMIT} required onChange={(e) => setName(e.target.value)} />
        <Select
          label={t("cruising.type")}
          value={category}
          onValueChange={setCategory}
          placeholder={t("cruising.choose_type")}
          options={CATEGORIES.map((c) => ({ value: c, label: t(`cruising.category.${c}`) }))}
        />
        <Field label={t("cruising.description")}>
          <TextArea value={description} maxLength={DESCRIPTION_LIMIT} rows={3} onChange={(e) => setDescription(e.target.value)} />
        </Field>
        <div className="sp-place" role="group" aria-label={t("cruising.place")}>
          <span className="sp-place-label">
            <MapPin aria-hidden="true" size={16} /> {place?.label ?? t("cruising.no_place_yet")}
          </span>
          <Button size="sm" onClick={() => setPicking(true)}>
            {t("cruising.choose_on_the_map")}
          </Button>
        </div>
        <p className="sp-muted">{t("cruising.suggest_position_hint")}</p>
      </div>
      <MapPicker
        open={picking}
        onOpenChange={setPicking}
        title={t("cruising.where_is_the_spot")}
        confirmLabel={t("cruising.use_this_location")}
        start={place}
        onPick={(picked) => {
          setChosen(picked);
          setPicking(false);
        }}
      />
    </Dialog>
  );
}

// The cruising spots around the browse location, as a list; a spot opens its sheet.
export default function SpotsScreen() {
  const { t } = useTranslation();
  const distance = useDistanceText();
  const api = useDomainApi(makeSettingsApi, makeSpotsApi);
  const client = useQueryClient();
  const navigate = useNavigate();
  const { userId } = useAuth();
  const me = userId ?? "";
  const location = useLocationPreferences(userId);
  const assignments = useAssignments();
  const flags = useMemo(() => merged(assignments.sources), [assignments.sources]);
  const shown = flagOn(flags.get("cruising-spots")?.value);
  // The browse screen shows a handed-over spot only where it offers its map.
  const mapShown = mapOffered(flags.get("browse-views")?.value);
  const settings = useQuery({ ...settingsQueries.mine(api), enabled: userId !== null });
  const incognito = settings.data?.privacy?.incognito === true;
  const geohash = location.geohash;
  const here = geohash ? geohashCentre(geohash) : null;
  const cell = geohash ? geohash.slice(0, 4) : "";
  const list = useQuery({ ...spotListQuery(api, me, cell), enabled: shown && cell !== "" });
  const [open, setOpen] = useState<string | null>(null);
  const [suggesting, setSuggesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const refresh = () => void client.invalidateQueries({ queryKey: ["cruising-spots", me] });

  const suggest = async (s: Suggestion) => {
    setSaving(true);
    try {
      await api.suggestCruisingSpot(s);
      showToast(t("cruising.thanks_your_suggestion_is_on_the"), "success");
      setSuggesting(false);
      refresh();
    } catch (error) {
      showToast(reasonText(error, t), "error");
    } finally {
      setSaving(false);
    }
  };

  const spots: Spot[] = (list.data?.items ?? [])
    .filter((s) => s.status !== "rejected")
    .map((s) => ({ s, d: here ? distanceMeters(here, s) : 0 }))
    .sort((a, b) => a.d - b.d)
    .map(({ s }) => s);

  const cruising = useCruisingPrefs(api, me);
  let body;
  if (!shown) body = <EmptyState icon={<Trees />} title={t("cruising.not_available")} />;
  else if (!location.isLoading && !geohash)
    body = (
      <EmptyState
        icon={<MapPin />}
        title={t("cruising.set_location_first")}
        description={
          <Button variant="primary" onClick={() => navigate("/")}>
            {t("right_now.set_location")}
          </Button>
        }
      />
    );
  else if (list.isError && !list.data) body = <ErrorState title={reasonText(list.error, t)} onRetry={() => void list.refetch()} retrying={list.isFetching} />;
  else if (!list.data)
    body = (
      <div className="sp-list" aria-busy="true">
        {Array.from({ length: 5 }, (_, i) => (
          <Skeleton key={i} shape="block" className="sp-skeleton" />
        ))}
      </div>
    );
  else if (spots.length === 0) body = <EmptyState icon={<Trees />} title={t("cruising.no_spots")} />;
  else
    body = (
      <ul className="sp-list" aria-label={t("cruising.spots")}>
        {spots.map((spot) => {
          const mineHere = list.data?.checkIn?.spotId === spot.id;
          return (
            <li key={spot.id}>
              <button type="button" className="sp-row" onClick={() => setOpen(spot.id)} aria-haspopup="dialog">
                <span className="sp-row-main">
                  <span className="sp-row-name">{spot.name}</span>
                  <span className="sp-muted">
                    {t(`cruising.category.${spot.category ?? "other"}`)}
                    {here && ` · ${distance(distanceMeters(here, spot))}`}
                  </span>
                </span>
                <span className="sp-row-side">
                  {mineHere && <Badge tone="accent">{t("cruising.checked_in")}</Badge>}
                  {spot.status === "approved" ? (
                    <span className="sp-muted">{t("cruising.here_coming", { here: spot.checkInCount ?? 0, coming: spot.arrivingCount ?? 0 })}</span>
                  ) : (
                    <Badge tone={statusTone[spot.status]}>{t(`cruising.status.${spot.status}`)}</Badge>
                  )}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    );

  return (
    <Screen
      title={t("cruising.title")}
      width="regular"
      data-screen="/spots"
      onBack={() => navigate("/right-now")}
      backLabel={t("nav.right_now")}
      actions={
        shown && geohash ? (
          <Button size="sm" variant="primary" onClick={() => setSuggesting(true)}>
            <Plus aria-hidden="true" /> {t("cruising.suggest_a_spot")}
          </Button>
        ) : null
      }
      className="sp-screen"
    >
      {shown && geohash && (
        <div className="sp-auto">
          <AutoCheckInSwitch checked={cruising.autoCheckIn} minutes={cruising.minutes} disabled={!cruising.loaded} onChange={(on) => void cruising.setAutoCheckIn(on)} />
        </div>
      )}
      {body}
      {suggesting && (
        <SuggestDialog
          open
          onOpenChange={setSuggesting}
          onSuggest={(s) => void suggest(s)}
          busy={saving}
          start={here ? { ...here, label: location.locationName ?? t("browse_location.lat_lat_lon_lon", { lat: here.lat.toFixed(4), lon: here.lon.toFixed(4) }) } : null}
        />
      )}
      <SpotSheet
        spotId={open}
        profileId={me}
        geohash={geohash}
        here={here}
        incognito={incognito}
        onClose={() => setOpen(null)}
        onChanged={refresh}
        onShowOnMap={mapShown ? (spot) => navigate("/", { state: { mapSpot: spot } }) : undefined}
      />
    </Screen>
  );
}
