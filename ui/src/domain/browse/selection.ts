import { queryOptions, type QueryClient } from "@tanstack/react-query";
import { getSetting, setSetting } from "../../db";
import { userDatabase } from "../location/preferences";
import { SELECTION_SETTING, readSelection, storedSelection, type BrowseSelection } from "./filters";

// The grid's stored selection, held in the query cache once read: coming back to the grid
// within the run needs no trip to the profile database before the remembered cards show.

export const selectionKey = (userId: string) => ["browse-selection", userId] as const;

export function selectionQuery(userId: string) {
  return queryOptions({
    queryKey: selectionKey(userId),
    // A selection that cannot be read leaves the grid on the defaults.
    queryFn: () =>
      userDatabase(userId)
        .then((db) => getSetting(db, SELECTION_SETTING))
        .catch((error: unknown) => (console.warn("[browse] filters not read", error), null))
        .then(readSelection),
    staleTime: Infinity,
    retry: false,
    // The profile database's setting is the one stored copy: no saved answer beside it.
    meta: { persist: false },
  });
}

// The selection shown at once and stored behind it.
export async function storeSelection(client: QueryClient, userId: string, next: BrowseSelection): Promise<void> {
  client.setQueryData(selectionKey(userId), next);
  await setSetting(await userDatabase(userId), SELECTION_SETTING, storedSelection(next));
}
