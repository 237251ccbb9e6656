import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { profileDb } from "../../db";
import { useDomainApi } from "../useDomainApi";
import { legalQueries, makeLegalApi } from "../legal/api";
import { settingsKeys, settingsQueries, makeSettingsApi } from "../settings/api";
import { healthKeys, makeHealthApi } from "./api";
import { uploadLegacyEntries } from "./legacy";
import { localDate, type Scheme } from "./rules";

// The tracker's data for one account: the consents, the health settings, the one-time
// upload of what older versions kept on the device, then the doses and encounters.

export const deviceTimeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone;
export const today = () => localDate(Date.now());
// The clock read outside rendering: in event handlers and query functions.
export const currentTime = () => Date.now();

// The time a screen renders with, moved on every minute so statuses that turn with the
// clock follow it.
export function useNow(): number {
  const [now, setNow] = useState(currentTime);
  useEffect(() => {
    const timer = window.setInterval(() => setNow(currentTime()), 60_000);
    return () => window.clearInterval(timer);
  }, []);
  return now;
}

export function useTracker(profileId: string) {
  const api = useDomainApi(makeHealthApi, makeLegalApi, makeSettingsApi);
  const client = useQueryClient();
  const accepted = useQuery(legalQueries.accepted(api, profileId));
  const settings = useQuery(settingsQueries.mine(api));
  const tracking = accepted.data?.consents.includes("HEALTH_TRACKING") ?? false;

  // Once per app run (the query stays fresh for the run), before the first list loads; a
  // failure leaves the rows in place and the next visit tries again.
  const legacy = useQuery({
    queryKey: healthKeys.legacyUpload(profileId),
    enabled: tracking,
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    queryFn: () =>
      uploadLegacyEntries(profileDb(), {
        setScheme: async (prepScheme) => {
          client.setQueryData(settingsKeys.mine(), await api.updateMySettings({ health: { prepScheme } }));
        },
        importHealth: (body) => api.importHealth(body),
      }),
  });
  useEffect(() => {
    if (legacy.error) console.warn("[health] the upload of older entries failed; it runs again on the next visit", legacy.error);
  }, [legacy.error]);
  const ready = tracking && (legacy.isSuccess || legacy.isError);

  const doses = useQuery({
    queryKey: healthKeys.doses(profileId),
    queryFn: () => api.getPrepDoses(today()),
    enabled: ready,
    staleTime: 60_000,
  });
  const encounters = useQuery({
    queryKey: healthKeys.encounters(profileId),
    queryFn: () => api.getEncounters(),
    enabled: ready,
    staleTime: 60_000,
  });
  const scheme: Scheme = settings.data?.health?.prepScheme ?? "daily";
  return { accepted, settings, tracking, doses, encounters, scheme };
}
