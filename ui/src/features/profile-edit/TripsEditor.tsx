import { MapPin, Plane, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, EmptyState, IconButton, Stack, Switch, TextArea, TextField } from "../../kit";
import { encodeGeohash, geohashCentre } from "../../domain/location/geohash";
import { MapPicker } from "../../domain/map/MapPicker";
import { makeGeocoder, PlaceSearch, type GeocoderHit } from "../../domain/location/geocoder";
import { Group } from "./EditorSections";
import { limits } from "./form";
import { tripError, type TripDraft } from "./trips";
import type { ProfileEditorState } from "./useProfileEditor";

// The trips of the profile. A trip is put together in a dialog and kept in the draft;
// "Save changes" creates, updates and deletes them on the service.

const geocoder = makeGeocoder();
const blank = (): TripDraft => ({ id: `local-${crypto.randomUUID()}`, geohash: "", startDate: "", endDate: "", showOnProfile: true, notes: "" });

// Where a trip's place is; nothing for a place the service sent malformed.
function centreOf(geohash: string) {
  try {
    return geohash ? geohashCentre(geohash) : null;
  } catch {
    return null;
  }
}

function TripDialog({ trip, onDone, onClose }: { trip: TripDraft; onDone: (trip: TripDraft) => void; onClose: () => void }) {
  const { t } = useTranslation();
  const [draft, setDraft] = useState(trip);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<GeocoderHit[]>([]);
  const [picked, setPicked] = useState<GeocoderHit | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [onMap, setOnMap] = useState(false);
  const search = useMemo(() => new PlaceSearch(geocoder, (_q, outcome) => setHits(outcome.kind === "results" ? outcome.hits : [])), []);
  useEffect(() => () => search.stop(), [search]);

  const save = () => {
    const problem = tripError(draft);
    if (problem) setError(t(problem));
    else onDone({ ...draft, notes: draft.notes.trim() });
  };

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      title={t("profile_editor.trip")}
      footer={
        <>
          <Button onClick={onClose}>{t("common.cancel")}</Button>
          <Button variant="primary" onClick={save}>
            {t("profile_editor.save_trip")}
          </Button>
        </>
      }
    >
      <Stack gap={2}>
        <p className="pe-note">
          <MapPin aria-hidden="true" size={16} /> {draft.placeName ?? (draft.geohash || t("profile_editor.no_destination"))}
        </p>
        <TextField
          label={t("profile_editor.search_destination")}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            search.type(e.target.value);
          }}
        />
        {hits.length > 0 && (
          <ul className="pe-hits" aria-label={t("profile_editor.places")}>
            {hits.map((hit, i) => (
              <li key={`${hit.lat},${hit.lon},${i}`}>
                <button type="button" className="pe-hit" aria-pressed={picked === hit} onClick={() => setPicked(hit)}>
                  {hit.label ?? `${hit.lat.toFixed(3)}, ${hit.lon.toFixed(3)}`}
                </button>
              </li>
            ))}
          </ul>
        )}
        <Button
          disabled={picked === null}
          onClick={() => {
            if (!picked) return;
            setDraft((d) => ({ ...d, geohash: encodeGeohash(picked.lat, picked.lon, 7), placeName: picked.label ?? undefined }));
            setError(null);
          }}
        >
          {t("profile_editor.use_this_destination")}
        </Button>
        <Button onClick={() => setOnMap(true)}>{t("profile_editor.choose_destination_on_the_map")}</Button>
        <MapPicker
          open={onMap}
          onOpenChange={setOnMap}
          title={t("profile_editor.where_are_you_going")}
          confirmLabel={t("profile_editor.use_this_destination")}
          start={centreOf(draft.geohash)}
          onPick={(place) => {
            setDraft((d) => ({ ...d, geohash: encodeGeohash(place.lat, place.lon, 7), placeName: place.label }));
            setError(null);
            setOnMap(false);
          }}
        />
        <div className="pe-pair">
          <TextField
            label={t("profile_editor.start_date")}
            type="date"
            value={draft.startDate}
            onChange={(e) => setDraft((d) => ({ ...d, startDate: e.target.value }))}
          />
          <TextField
            label={t("profile_editor.end_date")}
            type="date"
            value={draft.endDate}
            onChange={(e) => setDraft((d) => ({ ...d, endDate: e.target.value }))}
          />
        </div>
        <Switch
          label={t("profile_editor.show_on_profile")}
          checked={draft.showOnProfile}
          onCheckedChange={(v) => setDraft((d) => ({ ...d, showOnProfile: v }))}
        />
        <label className="pe-field-label">
          {t("profile_editor.notes")}
          <TextArea rows={2} value={draft.notes} onChange={(e) => setDraft((d) => ({ ...d, notes: e.target.value }))} />
        </label>
        {error && (
          <p className="pe-error" role="alert">
            {error}
          </p>
        )}
      </Stack>
    </Dialog>
  );
}

export function TripsEditor({ editor }: { editor: ProfileEditorState }) {
  const { t, i18n } = useTranslation();
  const [editing, setEditing] = useState<TripDraft | null>(null);
  const trips = editor.trips;
  const format = (iso: string) =>
    iso ? new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium", timeZone: "UTC" }).format(new Date(`${iso}T00:00:00Z`)) : "";
  const done = (trip: TripDraft) => {
    editor.setTrips(trips.some((x) => x.id === trip.id) ? trips.map((x) => (x.id === trip.id ? trip : x)) : [...trips, trip]);
    setEditing(null);
  };
  return (
    <Group id="trips" title={t("profile_editor.trips")}>
      {trips.length === 0 ? (
        <EmptyState icon={<Plane />} title={t("profile_editor.no_trips")} />
      ) : (
        <ul className="pe-trips">
          {trips.map((trip) => (
            <li key={trip.id} className="pe-trip">
              <button type="button" className="pe-trip-main" onClick={() => setEditing(trip)}>
                <span className="pe-trip-place">{trip.placeName ?? trip.notes ?? trip.geohash}</span>
                <span className="pe-trip-dates">
                  {format(trip.startDate)} – {format(trip.endDate)}
                </span>
              </button>
              <IconButton
                label={t("profile_editor.remove_trip")}
                icon={<Trash2 />}
                onClick={() => editor.setTrips(trips.filter((x) => x.id !== trip.id))}
              />
            </li>
          ))}
        </ul>
      )}
      <Button onClick={() => setEditing(blank())} disabled={trips.length >= limits.trips}>
        {t("profile_editor.add_trip")}
      </Button>
      {editing && <TripDialog trip={editing} onDone={done} onClose={() => setEditing(null)} />}
    </Group>
  );
}
