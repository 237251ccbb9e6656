import type { QueryClient } from "@tanstack/react-query";
import { getSetting } from "../../db";
import { userDatabase } from "../location/preferences";
import { SELECTION_SETTING, readSelection } from "./filters";
import { storeSelection } from "./selection";

// A tag picked elsewhere (on a profile) becomes the grid's only tag filter; the rest of the
// selection stays.
export async function applyTagAsOnlyFilter(client: QueryClient, userId: string, tag: string): Promise<void> {
  const selection = readSelection(await getSetting(await userDatabase(userId), SELECTION_SETTING));
  await storeSelection(client, userId, { ...selection, tags: [tag] });
}
