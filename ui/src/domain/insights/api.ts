import { queryOptions } from "@tanstack/react-query";
import { makeCaller, record, type ServiceDeps } from "../../net/domain";

// How the own profile does, and how others' profiles do when they show it.

const failure = "insights.errors.failed";

export function makeInsightsApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    getOwnInsights: () => read(record, "GET /me/insights", { failure }),

    setInsightsShownToOthers: (showToOthers: boolean) => send("PUT /me/insights/visibility", { body: { showToOthers }, failure }),

    getProfileInsights: (profileId: string) => read(record, "GET /profiles/{id}/insights", { params: { id: profileId }, failure }),
  };
}

export type InsightsApi = ReturnType<typeof makeInsightsApi>;

export const insightsKeys = {
  own: (profileId: string | number) => ["own-insights", profileId] as const,
  profile: (profileId: string) => ["profile-insights", profileId] as const,
};

export const insightsQueries = {
  own: (api: Pick<InsightsApi, "getOwnInsights">, profileId: string | number) =>
    queryOptions({ queryKey: insightsKeys.own(profileId), queryFn: () => api.getOwnInsights(), staleTime: 5 * 60_000 }),
  profile: (api: Pick<InsightsApi, "getProfileInsights">, profileId: string) =>
    queryOptions({ queryKey: insightsKeys.profile(profileId), queryFn: () => api.getProfileInsights(profileId), staleTime: 5 * 60_000 }),
};
