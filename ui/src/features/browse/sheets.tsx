import { LocateFixed } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Banner, Button, Select, Sheet, Slider, Stack, Switch, TextField, usePointerWording } from "../../kit";
import { formatNumber } from "../../lib/formats";
import { encodeGeohash } from "../../domain/location/geohash";
import { readDeviceFix } from "../../domain/location/device";
import { fixErrorKind, tooRoughKm } from "../../domain/location/rules";
import { makeGeocoder } from "../../domain/location/geocoder";
import { usePlaceSearch } from "../../domain/location/usePlaceSearch";
import { clearedSelection, distanceSteps, NO_DISTANCE_LIMIT, type BooleanFilter, type BrowseSelection, type Sort } from "../../domain/browse/filters";

const sortLabels: Record<Exclude<Sort, "default">, string> = {
  distance: "browse_page.sort_distance",
  "age-asc": "browse_page.sort_youngest",
  "age-desc": "browse_page.sort_oldest",
  popular: "browse_page.sort_popular",
  recent: "browse_page.sort_recent",
};

export const quickLabelKeys: Record<string, string> = {
  favorites: "browse_page.quick.favorites",
  onlineOnly: "browse_page.quick.onlineOnly",
  isVisiting: "browse_page.quick.isVisiting",
  rightNow: "browse_page.quick.rightNow",
  hosting: "browse_page.quick.hosting",
  upcoming: "browse_page.quick.upcoming",
  photoOnly: "browse_page.quick.photoOnly",
  faceOnly: "browse_page.quick.faceOnly",
  verifiedOnly: "browse_page.quick.verifiedOnly",
  hasAlbum: "browse_page.quick.hasAlbum",
  notRecentlyChatted: "browse_page.quick.notRecentlyChatted",
  fresh: "browse_page.quick.fresh",
  hot: "browse_page.quick.hot",
  hasNsfwPhotos: "browse_page.quick.hasNsfwPhotos",
  matchesMe: "browse_page.quick.matchesMe",
  couples: "browse_page.quick.couples",
};

const AGE_MIN = 18;
const AGE_MAX = 99;

function distanceLabel(metres: number, noLimit: string, locale: string) {
  if (metres >= NO_DISTANCE_LIMIT) return noLimit;
  const [value, unit] = metres < 1000 ? [metres, "meter"] : [metres / 1000, "kilometer"];
  return formatNumber(value, locale, { style: "unit", unit, unitDisplay: "short", maximumFractionDigits: 1 });
}

export interface FilterSheetProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  selection: BrowseSelection;
  quickFilters: readonly string[];
  exploring: boolean;
  onApply(selection: BrowseSelection): void;
}

// Works on a copy of the selection: Apply replaces it, Clear all resets all but sort and name.
export function FilterSheet({ open, onOpenChange, selection, quickFilters, exploring, onApply }: FilterSheetProps) {
  const { t, i18n } = useTranslation();
  // Mounted each time it opens (see the screen), so the copy starts from the selection.
  const [draft, setDraft] = useState(selection);
  const distanceIndex = (() => {
    const n = Number(draft.maxDistanceMeters);
    if (!(n > 0)) return distanceSteps.length - 1;
    const i = distanceSteps.findIndex((s) => s >= n);
    return i < 0 ? distanceSteps.length - 1 : i;
  })();
  const ageMin = Number(draft.ageMin) >= AGE_MIN ? Number(draft.ageMin) : AGE_MIN;
  const ageMax = Number(draft.ageMax) >= AGE_MIN ? Number(draft.ageMax) : AGE_MAX;
  const sortOptions = (exploring ? (["distance", "recent"] as const) : (Object.keys(sortLabels) as (keyof typeof sortLabels)[])).map((s) => ({
    value: s,
    label: t(sortLabels[s]),
  }));
  const toggles = quickFilters.filter((k): k is BooleanFilter => k in draft.browseFilters && !(exploring && (k === "favorites" || k === "rightNow" || k === "hosting")));
  return (
    <Sheet
      open={open}
      onOpenChange={onOpenChange}
      title={t("browse_page.filters")}
      footer={
        <>
          <Button onClick={() => setDraft(clearedSelection(draft))}>{t("browse_page.clear_all")}</Button>
          <Button
            variant="primary"
            onClick={() => {
              onApply(draft);
              onOpenChange(false);
            }}
          >
            {t("browse_page.apply")}
          </Button>
        </>
      }
    >
      <Stack gap={2}>
        <Select
          label={t("browse_page.sort")}
          value={draft.sortBy === "default" ? "distance" : draft.sortBy}
          onValueChange={(v) => setDraft({ ...draft, sortBy: v as Sort })}
          options={sortOptions}
        />
        <fieldset className="bw-fieldset">
          <legend className="k-label">{t("browse_page.quick_filters")}</legend>
          {toggles.map((k) => (
            <Switch
              key={k}
              label={t(quickLabelKeys[k])}
              checked={draft.browseFilters[k]}
              onCheckedChange={(v) => setDraft({ ...draft, browseFilters: { ...draft.browseFilters, [k]: v } })}
            />
          ))}
        </fieldset>
        <Slider
          label={t("browse_page.max_distance")}
          showValue
          formatValue={(i) => distanceLabel(distanceSteps[i], t("browse_page.no_limit"), i18n.language)}
          min={0}
          max={distanceSteps.length - 1}
          step={1}
          value={[distanceIndex]}
          onValueChange={([i]) => setDraft({ ...draft, maxDistanceMeters: distanceSteps[i] >= NO_DISTANCE_LIMIT ? "" : String(distanceSteps[i]) })}
        />
        <Slider
          label={t("browse_page.age")}
          showValue
          formatValue={(v) => (v >= AGE_MAX ? `${v}+` : String(v))}
          thumbLabels={[t("browse_page.age_min"), t("browse_page.age_max")]}
          min={AGE_MIN}
          max={AGE_MAX}
          step={1}
          value={[ageMin, ageMax]}
          onValueChange={([lo, hi]) => setDraft({ ...draft, ageMin: lo > AGE_MIN ? String(lo) : "", ageMax: hi < AGE_MAX ? String(hi) : "" })}
        />
      </Stack>
    </Sheet>
  );
}

export interface LocationSheetProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  onPick(place: { geohash: string; label: string | null; automatic: boolean }): void;
}

const geocoder = makeGeocoder();

// Where the grid browses: the device's position, or a place found by name.
export function LocationSheet({ open, onOpenChange, onPick }: LocationSheetProps) {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const { query, hits, type } = usePlaceSearch(geocoder, setProblem);

  const pickCurrent = async () => {
    setBusy(true);
    setProblem(null);
    try {
      const fix = await readDeviceFix();
      const km = tooRoughKm(fix);
      if (km !== null) {
        setProblem(t("browse_location.your_device_can_only_roughly_estimate", { km, context: pointer }));
        return;
      }
      const label = t("browse_location.lat_lat_lon_lon", { lat: fix.lat.toFixed(4), lon: fix.lon.toFixed(4) });
      onPick({ geohash: encodeGeohash(fix.lat, fix.lon), label, automatic: true });
    } catch (error) {
      const kind = fixErrorKind(error);
      setProblem(
        kind === "permission_denied"
          ? t("browse_location.error_permission_denied")
          : kind === "timeout"
            ? t("browse_location.error_timeout")
            : kind === "network"
              ? t("browse_location.error_network")
              : t("browse_location.error_unavailable"),
      );
    } finally {
      setBusy(false);
    }
  };

  return (
    <Sheet open={open} onOpenChange={onOpenChange} title={t("browse_location.title")}>
      <Stack gap={2}>
        <Button variant="primary" loading={busy} onClick={() => void pickCurrent()}>
          <LocateFixed aria-hidden="true" /> {t("browse_location.use_current_location")}
        </Button>
        <TextField
          label={t("browse_location.search_place")}
          type="search"
          value={query}
          onChange={(e) => type(e.target.value)}
        />
        {problem && <Banner tone="warning">{problem}</Banner>}
        {hits.length > 0 && (
          <ul className="bw-hits">
            {hits.map((h) => (
              <li key={`${h.lat},${h.lon}`}>
                <Button variant="ghost" fullWidth onClick={() => onPick({ geohash: encodeGeohash(h.lat, h.lon), label: h.label, automatic: false })}>
                  {h.label ?? t("browse_location.lat_lat_lon_lon", { lat: h.lat.toFixed(4), lon: h.lon.toFixed(4) })}
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Stack>
    </Sheet>
  );
}
