import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";
import { clearPendingExplicitChoice, pendingExplicitChoice, setExplicitMediaShown } from "../../net/explicitMedia";

// The account's settings record, one group per screen, and the push switches inside it.

const flag = z.boolean().nullish();

const pushSchema = z.looseObject({
  chat: flag,
  tap: flag,
  messagePreview: flag,
  favorite: flag,
  mediaRecipient: flag,
  tapped: flag,
  unreadChats: flag,
  viewedProfile: flag,
  albumUpdates: flag,
  blocked: flag,
});
export type PushSettings = z.output<typeof pushSchema>;

export const settingsSchema = z.looseObject({
  privacy: z
    .looseObject({ showExplicitMedia: flag, hideReadReceipts: flag, hideMyViews: flag, incognito: flag, hideFromExplore: flag })
    .nullish(),
  chat: z.looseObject({ readReceiptToggle: flag, photoRequirement: z.enum(["off", "photo", "face"]).nullish() }).nullish(),
  map: z.looseObject({}).nullish(),
  push: pushSchema.nullish(),
  ads: z.looseObject({ personalized: flag }).nullish(),
  cruising: z.looseObject({ autoCheckIn: flag }).nullish(),
  health: z
    .looseObject({
      testReminderEnabled: flag,
      prepScheme: z.enum(["daily", "on_demand"]).nullish(),
      prepReminderEnabled: flag,
      timeZone: z.string().nullish(),
    })
    .nullish(),
  visiting: z.looseObject({ mode: z.string().nullish() }).nullish(),
});
export type Settings = z.output<typeof settingsSchema>;

// A change names only the groups and fields it changes.
export type SettingsPatch = { [G in keyof Settings]?: Partial<NonNullable<Settings[G]>> };

export function makeSettingsApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);

  const patch = async (change: SettingsPatch): Promise<Settings> => {
    const settings = await read(settingsSchema, "PATCH /me/settings", { body: change, failure: "api.errors.save_profile" });
    mirror(settings);
    return settings;
  };

  const getMySettings = async (): Promise<Settings> => {
    const pending = pendingExplicitChoice();
    let settings = await read(settingsSchema, "GET /me/settings", { failure: "api.errors.load_profile" });
    if (pending !== null) {
      if (settings.privacy?.showExplicitMedia !== pending) {
        try {
          settings = await read(settingsSchema, "PATCH /me/settings", {
            body: { privacy: { showExplicitMedia: pending } },
            failure: "api.errors.save_profile",
          });
        } catch {
          // The choice stays pending for the next load, and the local switch keeps it
          // rather than the service's older value.
          return settings;
        }
      }
      clearPendingExplicitChoice();
    }
    mirror(settings);
    return settings;
  };

  return {
    // Reading first sends an explicit-media choice that is still pending.
    getMySettings,

    // The service answers the whole record.
    updateMySettings: patch,

    getPushSettings: async (): Promise<PushSettings> => (await getMySettings()).push ?? {},

    updatePushSettings: async (change: Partial<PushSettings>): Promise<PushSettings> => (await patch({ push: change })).push ?? {},

    // The event was seen; a failed acknowledgement is only in the call log.
    ackEvent: (id: string | number) => send("POST /me/events/{id}/ack", { params: { id } }).catch(() => undefined),
  };
}

function mirror(settings: Settings): void {
  const shown = settings.privacy?.showExplicitMedia;
  if (typeof shown === "boolean") setExplicitMediaShown(shown);
}

export type SettingsApi = ReturnType<typeof makeSettingsApi>;

export const settingsKeys = {
  mine: () => ["my-settings"] as const,
};

export const settingsQueries = {
  // Set from every PATCH answer, which carries the whole record.
  mine: (api: Pick<SettingsApi, "getMySettings">) =>
    queryOptions({ queryKey: settingsKeys.mine(), queryFn: () => api.getMySettings(), staleTime: 5 * 60_000 }),
};
