import { deleteEncounters, deletePrepDoses, encounters as localEncounters, getSetting, prepDoses, setSetting, type ProfileDb } from "../../db";
import { legacyDoseBody, legacyEncounterBody, type Scheme } from "./rules";

export interface LegacyUploadDeps {
  setScheme: (scheme: Scheme) => Promise<void>;
  importHealth: (body: { doses: unknown[]; encounters: unknown[] }) => Promise<void>;
}

// What versions before the service kept the tracker left on the device: the chosen scheme
// moves to the account's settings, the rows go to the service and are then deleted. A
// failure leaves what was not sent in place for the next try.
export async function uploadLegacyEntries(db: ProfileDb, deps: LegacyUploadDeps) {
  const mode = await getSetting<string>(db, "sexualHealthPrepMode");
  if (mode === "daily" || mode === "on_demand") {
    await deps.setScheme(mode);
    await setSetting(db, "sexualHealthPrepMode", null);
  }
  const doses = await prepDoses(db);
  const encounters = await localEncounters(db);
  if (doses.length + encounters.length > 0) {
    await deps.importHealth({ doses: doses.map((d) => legacyDoseBody(d)), encounters: encounters.map(legacyEncounterBody) });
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
}
