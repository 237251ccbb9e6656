import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useDomainApi } from "../useDomainApi";
import { settingsKeys, settingsQueries, type Settings, type SettingsPatch, makeSettingsApi } from "./api";

// The account's settings record for a settings screen, and its optimistic change: the
// switch moves at once, the service's answer replaces the record, and a refusal puts
// the record back as it was before the change.

export function applyPatch(settings: Settings, change: SettingsPatch): Settings {
  const next: Record<string, unknown> = { ...settings };
  for (const [group, fields] of Object.entries(change)) {
    next[group] = { ...((settings as Record<string, object | null | undefined>)[group] ?? {}), ...fields };
  }
  return next as Settings;
}

export function useMySettings() {
  const api = useDomainApi(makeSettingsApi);
  return useQuery(settingsQueries.mine(api));
}

export function useChangeMySettings({ onError }: { onError?: (error: unknown, change: SettingsPatch) => void } = {}) {
  const api = useDomainApi(makeSettingsApi);
  const client = useQueryClient();
  return useMutation({
    mutationFn: (change: SettingsPatch) => api.updateMySettings(change),
    onMutate: async (change) => {
      await client.cancelQueries({ queryKey: settingsKeys.mine() });
      const before = client.getQueryData<Settings>(settingsKeys.mine());
      if (before) client.setQueryData<Settings>(settingsKeys.mine(), applyPatch(before, change));
      return { before };
    },
    onError: (error, change, context) => {
      if (context?.before) client.setQueryData(settingsKeys.mine(), context.before);
      onError?.(error, change);
    },
    onSuccess: (settings) => client.setQueryData(settingsKeys.mine(), settings),
  });
}
