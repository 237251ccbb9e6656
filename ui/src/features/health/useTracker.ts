import { useQuery, useQueryClient } from "@tanstack/react-query";
import { deleteEncounters, deletePrepDoses, encounters as localEncounters, getSetting, prepDoses, profileDb, setSetting } from "../../db";
import { useServiceApi } from "../serviceApi";
import { legalQueries } from "../legal/api";
import { settingsKeys, settingsQueries } from "../settings/api";
import { healthKeys } from "./api";
import { legacyDoseBody, legacyEncounterBody, localDate, type Scheme } from "./rules";

// The tracker's data for one account: the consents, the health settings, the one-time
// upload of what older versions kept on the device, then the doses and encounters.

export const deviceTimeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone;
export const today = () => localDate(Date.now());

export function useTracker(profileId: string) {
  const api = useServiceApi();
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
    queryFn: async () => {
      const db = profileDb();
      const mode = await getSetting<string>(db, "sexualHealthPrepMode");
      if (mode === "daily" || mode === "on_demand") {
        client.setQueryData(settingsKeys.mine(), await api.updateMySettings({ health: { prepScheme: mode } }));
        await setSetting(db, "sexualHealthPrepMode", null);
      }
      const doses = await prepDoses(db);
      const encounters = await localEncounters(db);
      if (doses.length + encounters.length > 0) {
        await api.importHealth({ doses: doses.map((d) => legacyDoseBody(d)), encounters: encounters.map(legacyEncounterBody) });
        await deletePrepDoses(
          db,
          doses.map((d) => d.id),
        );
        await deleteEncounters(
          db,
          encounters.map((e) => e.id),
        );
      }
      return { doses: doses.length, encounters: encounters.length };
    },
  });
  if (legacy.isError) console.warn("[health] the upload of older entries failed; it runs again on the next visit", legacy.error);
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
