import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { makeCaller, record, type ServiceDeps } from "../../net/domain";

// The profile network: reputation and the "known personally" mark, friend links, and partners.

const statusAnswer = z.looseObject({ status: z.string() });

// After a removal the service answers nothing; the link is then simply not there.
const none = "none";

export function makeNetworkApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    getProfileReputation: (profileId: string) =>
      read(z.looseObject({ knownByMe: z.boolean().nullish() }), "GET /profiles/{id}/reputation", {
        params: { id: profileId },
        failure: "profile_network.errors.load_failed",
      }),

    setPersonallyKnown: (profileId: string, known: boolean) =>
      known
        ? send("PUT /profiles/{id}/known", { params: { id: profileId }, failure: "profile_network.errors.known_failed" })
        : send("DELETE /profiles/{id}/known", { params: { id: profileId }, failure: "profile_network.errors.known_failed" }),

    getProfileLinks: (profileId: string) =>
      read(record, "GET /profiles/{id}/links", { params: { id: profileId }, failure: "profile_network.errors.load_failed" }),

    getMyProfileLinks: () => read(record, "GET /me/links", { failure: "profile_network.errors.load_failed" }),

    requestProfileLink: async (profileId: string): Promise<string> =>
      (await read(statusAnswer, "PUT /profiles/{id}/link", { params: { id: profileId }, failure: "profile_network.errors.link_failed" }))
        .status,

    removeProfileLink: async (profileId: string): Promise<string> => {
      await send("DELETE /profiles/{id}/link", { params: { id: profileId }, failure: "profile_network.errors.link_failed" });
      return none;
    },

    getProfilePartner: (profileId: string) =>
      read(record, "GET /profiles/{id}/partner", { params: { id: profileId }, failure: "profile_partner.errors.load_failed" }),

    getMyPartner: () => read(record, "GET /me/partner", { failure: "profile_partner.errors.load_failed" }),

    requestPartner: async (profileId: string): Promise<string> =>
      (await read(statusAnswer, "PUT /profiles/{id}/partner", { params: { id: profileId }, failure: "profile_partner.errors.failed" }))
        .status,

    removePartner: async (profileId: string): Promise<string> => {
      await send("DELETE /profiles/{id}/partner", { params: { id: profileId }, failure: "profile_partner.errors.failed" });
      return none;
    },
  };
}

export type NetworkApi = ReturnType<typeof makeNetworkApi>;

export const networkKeys = {
  reputation: (profileId: string) => ["profile-reputation", profileId] as const,
  links: (profileId: string) => ["profile-links", profileId] as const,
  myLinks: (profileId: string | number) => ["my-profile-links", profileId] as const,
  partner: (profileId: string) => ["profile-partner", profileId] as const,
  myPartner: (profileId: string | number) => ["my-partner", profileId] as const,
};

const minute = 60_000;

export const networkQueries = {
  reputation: (api: Pick<NetworkApi, "getProfileReputation">, profileId: string) =>
    queryOptions({ queryKey: networkKeys.reputation(profileId), queryFn: () => api.getProfileReputation(profileId), staleTime: minute }),
  links: (api: Pick<NetworkApi, "getProfileLinks">, profileId: string) =>
    queryOptions({ queryKey: networkKeys.links(profileId), queryFn: () => api.getProfileLinks(profileId), staleTime: minute }),
  myLinks: (api: Pick<NetworkApi, "getMyProfileLinks">, profileId: string | number) =>
    queryOptions({ queryKey: networkKeys.myLinks(profileId), queryFn: () => api.getMyProfileLinks(), staleTime: minute }),
  partner: (api: Pick<NetworkApi, "getProfilePartner">, profileId: string) =>
    queryOptions({ queryKey: networkKeys.partner(profileId), queryFn: () => api.getProfilePartner(profileId), staleTime: minute }),
  myPartner: (api: Pick<NetworkApi, "getMyPartner">, profileId: string | number) =>
    queryOptions({ queryKey: networkKeys.myPartner(profileId), queryFn: () => api.getMyPartner(), staleTime: minute }),
};
