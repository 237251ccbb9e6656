import { useEffect } from "react";
import { useLocation } from "react-router";
import { useAuth } from "../../domain/auth/AuthProvider";
import { useLocationPreferences } from "../../domain/location/preferences";
import { incognitoOn } from "../../domain/privacy/localPrivacy";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeProfilesApi } from "../../domain/profiles/api";

export const KEEP_ONLINE_MS = 300_000;

// The service counts a person online while their grid asks for profiles. Away from the grid
// the same ask goes out every five minutes with only the place, unless they browse
// incognito or have no place.
export function keepOnlineAsks(onGrid: boolean, geohash: string | null, incognito: boolean): boolean {
  return !onGrid && geohash !== null && geohash !== "" && !incognito;
}

export function KeepOnline() {
  const { pathname } = useLocation();
  const { userId } = useAuth();
  const { geohash } = useLocationPreferences(userId);
  const api = useDomainApi(makeProfilesApi);
  const onGrid = pathname === "/";
  useEffect(() => {
    if (onGrid || !geohash) return;
    const timer = window.setInterval(() => {
      if (!keepOnlineAsks(onGrid, geohash, incognitoOn())) return;
      api.getBrowseCards({ geohash }).catch((error: unknown) => console.warn("[browse] keep-online request failed", error));
    }, KEEP_ONLINE_MS);
    return () => window.clearInterval(timer);
  }, [onGrid, geohash, api]);
  return null;
}
