import { useCallback, useEffect, useState } from "react";
import { deleteSavedLocation, insertSavedLocation, savedLocations, type SavedLocation } from "../../db";
import { userDatabase } from "./preferences";

// Places the user bookmarked, in the profile database, oldest first.

// The creation time and a few random base-36 digits: unique enough for one person's list.
export function savedPlaceId(now: number, random: () => number = Math.random): string {
  return `${now}-${Math.floor(random() * 36 ** 6)
    .toString(36)
    .padStart(6, "0")}`;
}

// A pin counts as saved when a saved place stands in the same cell (compared at 9 characters, a few metres).
export function savedAt(places: readonly SavedLocation[], geohash: string): SavedLocation | null {
  return places.find((p) => p.geohash.slice(0, 9) === geohash.slice(0, 9)) ?? null;
}

export function useSavedPlaces(userId: string | null) {
  const [places, setPlaces] = useState<SavedLocation[]>([]);
  useEffect(() => {
    if (!userId) return;
    let live = true;
    userDatabase(userId)
      .then(savedLocations)
      .then((list) => live && setPlaces(list))
      .catch((error: unknown) => console.warn("[places] not read", error));
    return () => {
      live = false;
    };
  }, [userId]);
  const save = useCallback(
    async (place: { name: string; geohash: string; lat: number; lon: number }) => {
      if (!userId) return;
      const db = await userDatabase(userId);
      setPlaces(await insertSavedLocation(db, { ...place, name: place.name.trim(), id: savedPlaceId(Date.now()) }));
    },
    [userId],
  );
  const remove = useCallback(
    async (id: string) => {
      if (!userId) return;
      setPlaces(await deleteSavedLocation(await userDatabase(userId), id));
    },
    [userId],
  );
  return { places, save, remove };
}
