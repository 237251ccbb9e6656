import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { makeCaller, record, unlessProblem, type ServiceDeps } from "../../net/domain";

// Blocks, hides and reports.

const id = z.union([z.string(), z.number()]).transform(String);
const profileList = z.looseObject({ items: z.array(z.looseObject({ profileId: id })) });
export type BlockedProfile = z.output<typeof profileList>["items"][number];

export function makeSafetyApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  const blocks = async () => (await read(profileList, "GET /me/blocks", { failure: "profile_details.block_failed" })).items;
  return {
    getBlocks: blocks,

    getBlockedProfileIds: async (): Promise<string[]> => (await blocks()).map((b) => b.profileId),

    getBlockedByProfileIds: async (): Promise<string[]> =>
      (await read(profileList, "GET /me/blocked-by", { failure: "profile_details.block_failed" })).items.map((b) => b.profileId),

    blockProfile: (profileId: string) =>
      send("PUT /profiles/{id}/block", { params: { id: profileId }, failure: "profile_details.block_failed" }),

    unblockProfile: (profileId: string) =>
      send("DELETE /profiles/{id}/block", { params: { id: profileId }, failure: "profile_details.unblock_failed" }),

    unblockAllProfiles: () => send("DELETE /me/blocks", { failure: "settings_blocked.unblock_all_failed" }),

    getHiddenProfiles: async () =>
      (await read(z.looseObject({ items: z.array(record) }), "GET /me/hides", { failure: "settings_hidden.error_load" })).items,

    hideProfile: (profileId: string) =>
      send("PUT /profiles/{id}/hide", { params: { id: profileId }, failure: "profile_details.hide_failed" }),

    unhideProfile: (profileId: string) =>
      send("DELETE /profiles/{id}/hide", { params: { id: profileId }, failure: "profile_details.unhide_failed" }),

    unhideAllProfiles: () => send("DELETE /me/hides", { failure: "settings_hidden.unhide_all_failed" }),

    reportProfile: (profileId: string, report: Record<string, unknown>) =>
      read(record, "PUT /profiles/{id}/report", { params: { id: profileId }, body: report, failure: "profile_details.report.failed" }),

    // The earlier report on this profile, or null when there is none.
    getProfileReport: (profileId: string) =>
      unlessProblem(
        read(record, "GET /profiles/{id}/report", { params: { id: profileId }, failure: "profile_details.report.failed" }),
        ["not_found"],
        null,
      ),
  };
}

export type SafetyApi = ReturnType<typeof makeSafetyApi>;

export const safetyKeys = {
  blockedIds: (profileId: string | number) => ["blocked-profile-ids", profileId] as const,
  hidden: (profileId: string | number) => ["hidden-profiles", profileId] as const,
  report: (profileId: string) => ["profile-report", profileId] as const,
};

export const safetyQueries = {
  blockedIds: (api: Pick<SafetyApi, "getBlockedProfileIds">, profileId: string | number) =>
    queryOptions({ queryKey: safetyKeys.blockedIds(profileId), queryFn: () => api.getBlockedProfileIds(), staleTime: 5 * 60_000 }),
  hidden: (api: Pick<SafetyApi, "getHiddenProfiles">, profileId: string | number) =>
    queryOptions({ queryKey: safetyKeys.hidden(profileId), queryFn: () => api.getHiddenProfiles(), staleTime: 60_000 }),
  report: (api: Pick<SafetyApi, "getProfileReport">, profileId: string) =>
    queryOptions({ queryKey: safetyKeys.report(profileId), queryFn: () => api.getProfileReport(profileId), staleTime: 60_000 }),
};
