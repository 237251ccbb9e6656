import { getSetting, setSetting } from "../../db";
import { userDatabase } from "../location/preferences";
import { SELECTION_SETTING, readSelection, storedSelection } from "./filters";

// A tag picked elsewhere (on a profile) becomes the grid's only tag filter; the rest of the
// selection stays. The grid reads the stored selection when it opens.
export async function applyTagAsOnlyFilter(userId: string, tag: string): Promise<void> {
  const db = await userDatabase(userId);
  const selection = readSelection(await getSetting(db, SELECTION_SETTING));
  await setSetting(db, SELECTION_SETTING, storedSelection({ ...selection, tags: [tag] }));
}
