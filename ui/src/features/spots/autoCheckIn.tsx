import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Switch, showToast } from "../../kit";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { readKey } from "../../storage/local";
import { useAuth } from "../../domain/auth/AuthProvider";
import { geohashCentre } from "../../domain/location/geohash";
import { useLocationPreferences } from "../../domain/location/preferences";
import { useDomainApi } from "../../domain/useDomainApi";
import { settingsQueries, makeSettingsApi } from "../../domain/settings/api";
import { spotListQuery, type SpotsApi, type Spot, makeSpotsApi } from "../../domain/spots/api";
import { ANONYMOUS_KEY, autoCheckInStep, confirmedSpotAt, reasonText, type Point, type Stay } from "../../domain/spots/rules";

const LOOK_MS = 30_000;
const DEFAULT_MINUTES = 10;

type PrefsApi = Pick<SpotsApi, "getCruisingPrefs" | "setCruisingAutoCheckIn">;
const prefsKey = (profileId: string) => ["cruising-prefs", profileId] as const;

export function useCruisingPrefs(api: PrefsApi, profileId: string) {
  const { t } = useTranslation();
  const client = useQueryClient();
  const prefs = useQuery({ queryKey: prefsKey(profileId), queryFn: () => api.getCruisingPrefs(), enabled: profileId !== "" });
  // The switch moves at once; a refusal puts it back.
  const setAutoCheckIn = async (on: boolean) => {
    const before = prefs.data;
    client.setQueryData(prefsKey(profileId), { ...before, autoCheckIn: on });
    try {
      await api.setCruisingAutoCheckIn(on);
    } catch (error) {
      client.setQueryData(prefsKey(profileId), before);
      showToast(reasonText(error, t), "error");
    }
  };
  return {
    loaded: prefs.data !== undefined,
    autoCheckIn: prefs.data?.autoCheckIn === true,
    minutes: prefs.data?.autoCheckInMinutes ?? DEFAULT_MINUTES,
    setAutoCheckIn,
  };
}

export function AutoCheckInSwitch({ checked, minutes, disabled, onChange }: { checked: boolean; minutes: number; disabled: boolean; onChange: (on: boolean) => void }) {
  const { t } = useTranslation();
  return (
    <Switch
      label={t("cruising.check_in_automatically")}
      description={t("cruising.after_minutes_minutes_at_a_confirmed", { minutes })}
      checked={checked}
      disabled={disabled}
      onCheckedChange={onChange}
    />
  );
}

export interface AutoCheckInOptions {
  on: boolean;
  minutes: number;
  spots: readonly Spot[];
  here: Point | null;
  geohash: string | null;
  checkedInAt: string | null;
  incognito: boolean;
  checkIn: (spotId: string, geohash: string) => Promise<unknown>;
  onCheckedIn: () => void;
}

// While it is on and the person stays at a confirmed spot for the set minutes, they are
// checked in there, once per stay. Incognito check-ins are refused, so none is tried then.
export function useAutoCheckIn({ on, minutes, spots, here, geohash, checkedInAt, incognito, checkIn, onCheckedIn }: AutoCheckInOptions) {
  const stay = useRef<Stay | null>(null);
  const tried = useRef<string | null>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setTick((n) => n + 1), LOOK_MS);
    return () => clearInterval(timer);
  }, [on]);
  const atSpot = on && !incognito ? (confirmedSpotAt(spots, here)?.id ?? null) : null;
  useEffect(() => {
    const step = autoCheckInStep(stay.current, atSpot, Date.now(), minutes, checkedInAt);
    if (step.stay?.spotId !== stay.current?.spotId) tried.current = null;
    stay.current = step.stay;
    if (!step.checkIn || !geohash || tried.current === step.checkIn) return;
    tried.current = step.checkIn;
    checkIn(step.checkIn, geohash).then(onCheckedIn, (error: unknown) => console.warn("[spots] automatic check-in failed", error));
  }, [atSpot, minutes, checkedInAt, geohash, tick, checkIn, onCheckedIn]);
}

// Automatic check-in follows the person wherever they are in the app, not only on the spots
// screen: it reads the same spot list the screen shows, and only while the switch is on.
export function AutoCheckInWorker(): null {
  const { t } = useTranslation();
  const api = useDomainApi(makeSettingsApi, makeSpotsApi);
  const client = useQueryClient();
  const { userId, settingsReady } = useAuth();
  const me = userId ?? "";
  const ready = userId !== null && settingsReady;
  const assignments = useAssignments();
  const flags = useMemo(() => merged(assignments.sources), [assignments.sources]);
  // Without the spots feature nothing is asked of the service at all.
  const offered = ready && flagOn(flags.get("cruising-spots")?.value);
  const cruising = useCruisingPrefs(api, offered ? me : "");
  const on = offered && cruising.autoCheckIn;
  const settings = useQuery({ ...settingsQueries.mine(api), enabled: on });
  const incognito = settings.data?.privacy?.incognito === true;
  const { geohash } = useLocationPreferences(userId);
  const here = geohash ? geohashCentre(geohash) : null;
  const cell = geohash ? geohash.slice(0, 4) : "";
  const list = useQuery({ ...spotListQuery(api, me, cell), enabled: on && cell !== "" });
  const checkIn = useCallback(
    (spotId: string, at: string) => api.checkInAtCruisingSpot({ spotId, geohash: at, anonymous: incognito || readKey(ANONYMOUS_KEY) === "1", note: null }),
    [api, incognito],
  );
  const onCheckedIn = useCallback(() => {
    showToast(t("cruising.checked_in"), "success");
    void client.invalidateQueries({ queryKey: ["cruising-spots", me] });
    void client.invalidateQueries({ queryKey: ["cruising-spot", me] });
  }, [client, me, t]);
  useAutoCheckIn({
    on,
    minutes: cruising.minutes,
    spots: list.data?.items ?? [],
    here,
    geohash,
    checkedInAt: list.data?.checkIn?.spotId ?? null,
    incognito,
    checkIn,
    onCheckedIn,
  });
  return null;
}
