import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { errorText } from "../../net/errors";
import { networkKeys, type NetworkApi, makeNetworkApi } from "../network/api";
import { profileKeys } from "../profiles/api";
import { useDomainApi } from "../useDomainApi";
import { friendResultKey, linkStatus, partnerFailureKey, partnerResultKey, readReputation, withKnown, type LinkStatus, type NetworkAction, type Reputation } from "./rules";

// The trust features of one profile as the page uses them: its reputation, friends and
// partner, the user's own links and partner (for which partner actions to offer), and the
// actions of the profile's menu. Every change refreshes the lists it touches.

const minute = 60_000;
const profileLists = { staleTime: 5 * minute, retry: 1 } as const;
const ownLists = { staleTime: minute, retry: 1 } as const;

export function useReputationFlag(): boolean {
  const { sources } = useAssignments();
  return flagOn(merged(sources).get("profile-reputation")?.value);
}

export interface Friend {
  profileId: string;
  displayName: string | null;
  primaryMediaHash: string | null;
  since: number | null;
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

export function readFriends(raw: unknown): Friend[] {
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((item) => {
    const r = item as Record<string, unknown> | null;
    const id = r?.profileId ?? r?.id;
    if (id === null || id === undefined) return [];
    const since = typeof r?.since === "number" ? (r.since < 1e12 ? r.since * 1000 : r.since) : null;
    return [{ profileId: String(id), displayName: text(r?.displayName), primaryMediaHash: text(r?.primaryMediaHash), since }];
  });
}

export function useOwnLinks(userId: string | null, enabled = true) {
  const api = useDomainApi(makeNetworkApi);
  return useQuery({
    queryKey: networkKeys.myLinks(userId ?? ""),
    queryFn: () => api.getMyProfileLinks(),
    enabled: enabled && userId !== null,
    ...ownLists,
    select: (raw) => ({ incoming: readFriends(raw.incoming), outgoing: readFriends(raw.outgoing), friends: readFriends(raw.items) }),
  });
}

export function useProfileNetwork(profileId: string, userId: string | null, enabled: boolean) {
  const api = useDomainApi(makeNetworkApi);
  const reputation = useQuery({
    queryKey: networkKeys.reputation(profileId),
    queryFn: async () => readReputation(await api.getProfileReputation(profileId)),
    enabled,
    ...profileLists,
  });
  const links = useQuery({
    queryKey: networkKeys.links(profileId),
    queryFn: () => api.getProfileLinks(profileId),
    enabled,
    ...profileLists,
    select: (raw) => ({ friends: readFriends(raw.items), status: linkStatus(raw.status) }),
  });
  const partner = useQuery({
    queryKey: networkKeys.partner(profileId),
    queryFn: () => api.getProfilePartner(profileId),
    enabled,
    ...profileLists,
    select: (raw) => ({ partner: readFriends(raw.partner ? [raw.partner] : [])[0] ?? null, status: linkStatus(raw.status) }),
  });
  const myPartner = useQuery({
    queryKey: networkKeys.myPartner(userId ?? ""),
    queryFn: () => api.getMyPartner(),
    enabled: enabled && userId !== null && userId !== profileId,
    ...ownLists,
    select: (raw) => ({ partner: readFriends(raw.partner ? [raw.partner] : [])[0] ?? null, outgoing: readFriends(raw.outgoing) }),
  });
  return { reputation, links, partner, myPartner };
}

type Api = Pick<NetworkApi, "setPersonallyKnown" | "requestProfileLink" | "removeProfileLink" | "requestPartner" | "removePartner">;

// Runs one menu action against the service, with its toast; the known mark changes the shown
// reputation at once and puts it back when the service refuses.
export function useNetworkAction(profileId: string, name: string, userId: string | null) {
  const api: Api = useDomainApi(makeNetworkApi);
  const queryClient = useQueryClient();
  const { t } = useTranslation();
  const refresh = useCallback(
    (partner: boolean) => {
      const keys: (readonly unknown[])[] = [networkKeys.links(profileId), networkKeys.reputation(profileId), networkKeys.myLinks(userId ?? "")];
      if (partner) keys.push(networkKeys.partner(profileId), networkKeys.myPartner(userId ?? ""), profileKeys.own());
      return Promise.all(keys.map((queryKey) => queryClient.invalidateQueries({ queryKey })));
    },
    [profileId, queryClient, userId],
  );

  return useMutation({
    mutationFn: async (action: NetworkAction) => {
      switch (action) {
        case "mark_known":
        case "unmark_known": {
          const known = action === "mark_known";
          const key = networkKeys.reputation(profileId);
          const before = queryClient.getQueryData<Reputation>(key);
          if (before) queryClient.setQueryData(key, withKnown(before, known));
          try {
            await api.setPersonallyKnown(profileId, known);
          } catch (error) {
            if (before) queryClient.setQueryData(key, before);
            throw error;
          }
          showToast(known ? t("profile_network.marked_name_as_personally_known", { name }) : t("profile_network.removed_personally_known"), "success");
          await refresh(false);
          return;
        }
        case "add_friend":
        case "accept_friend": {
          const status = await api.requestProfileLink(profileId);
          showToast(t(friendResultKey(status)), "success");
          await refresh(false);
          return;
        }
        case "withdraw_friend":
        case "decline_friend":
        case "remove_friend":
          await api.removeProfileLink(profileId);
          await refresh(false);
          return;
        case "add_partner":
        case "accept_partner": {
          const status = await api.requestPartner(profileId);
          showToast(t(partnerResultKey(status), { name }), "success");
          await refresh(true);
          return;
        }
        default:
          await api.removePartner(profileId);
          await refresh(true);
      }
    },
    onError: (error, action) => {
      const partner = action.includes("partner");
      const known = action.includes("known");
      const key = partner ? partnerFailureKey(error) : known ? null : "profile_network.couldnt_change_the_friendship";
      showToast(key ? t(key) : errorText(error), "error");
    },
  });
}

export type { LinkStatus };
