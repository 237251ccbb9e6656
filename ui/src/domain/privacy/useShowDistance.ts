import { useMutation, useQueryClient } from "@tanstack/react-query";
import { profileKeys, type ProfilesApi } from "../profiles/api";
import { showsDistance } from "./locationRules";

type OwnProfile = Record<string, unknown> & { visibility?: unknown };

// The own profile's "show my distance" choice: shown at once, put back on failure. Another
// screen may reload the own profile while the change is on its way, and the service can
// answer that reload from before the change was saved; so while the change is pending the
// switch shows the chosen value, and once it is settled the own profile is read again, which
// also drops any reload still answering from before.
export function useShowDistance(api: Pick<ProfilesApi, "patchOwnProfile">, own: OwnProfile | undefined, onError: () => void) {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationFn: (show: boolean) => api.patchOwnProfile({ visibility: { showDistance: show } }),
    onMutate: async (show) => {
      await client.cancelQueries({ queryKey: profileKeys.own() });
      const before = client.getQueryData<OwnProfile>(profileKeys.own());
      if (before) client.setQueryData<OwnProfile>(profileKeys.own(), withShowDistance(before, show));
      return { before };
    },
    onError: (_error, _show, context) => {
      if (context?.before) client.setQueryData(profileKeys.own(), context.before);
      onError();
    },
    onSuccess: (_answer, show) => {
      client.setQueryData<OwnProfile>(profileKeys.own(), (current) => current && withShowDistance(current, show));
    },
    onSettled: () => void client.invalidateQueries({ queryKey: profileKeys.own() }),
  });
  const saved = own ? showsDistance(own) : undefined;
  return { checked: mutation.isPending ? mutation.variables : saved, set: (show: boolean) => mutation.mutate(show) };
}

function withShowDistance(profile: OwnProfile, show: boolean): OwnProfile {
  const visibility = typeof profile.visibility === "object" && profile.visibility !== null ? profile.visibility : {};
  return { ...profile, visibility: { ...visibility, showDistance: show } };
}
