import { queryOptions } from "@tanstack/react-query";
import { makeCaller, record, type ServiceDeps } from "../../net/domain";

// The own position on the service's map.

export function makeLocationApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    getOwnMapPosition: () => read(record, "GET /me/location", { failure: "cruising.errors.generic" }),

    // A position that did not reach the service is only in the call log; the next one will.
    setOwnPosition: (geohash: string, manual?: boolean) =>
      send("PUT /me/location", { body: manual === undefined ? { geohash } : { geohash, manual } }).catch(() => undefined),
  };
}

export type LocationApi = ReturnType<typeof makeLocationApi>;

export const locationKeys = {
  ownPosition: (profileId: string | number) => ["own-map-position", profileId] as const,
};

export const locationQueries = {
  ownPosition: (api: Pick<LocationApi, "getOwnMapPosition">, profileId: string | number) =>
    queryOptions({ queryKey: locationKeys.ownPosition(profileId), queryFn: () => api.getOwnMapPosition(), staleTime: 60_000 }),
};
