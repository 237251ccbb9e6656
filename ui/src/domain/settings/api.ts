import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";
import { clearPendingExplicitChoice, pendingExplicitChoice, setExplicitMediaShown } from "../../net/explicitMedia";
import { readKey, writeKey } from "../../storage/local";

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
  map: z.looseObject({ showOnMap: flag, fuzzRadiusMeters: z.number().nullish(), onboarded: flag }).nullish(),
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
  visiting: z.looseObject({ mode: z.string().nullish(), home: z.looseObject({ lat: z.number(), lon: z.number() }).nullish() }).nullish(),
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

    // Both mirror the answer into the device's notification switches.
    getPushSettings: async (): Promise<PushSettings> => mirrorPush((await getMySettings()).push ?? {}),

    updatePushSettings: async (change: Partial<PushSettings>): Promise<PushSettings> =>
      mirrorPush((await patch({ push: change })).push ?? {}),

    // The event was seen; a failed acknowledgement is only in the call log.
    ackEvent: (id: string | number) => send("POST /me/events/{id}/ack", { params: { id } }).catch(() => undefined),
  };
}

function mirror(settings: Settings): void {
  const shown = settings.privacy?.showExplicitMedia;
  if (typeof shown === "boolean") setExplicitMediaShown(shown);
}

export type SettingsApi = ReturnType<typeof makeSettingsApi>;

// The device's copy of the push switches, which the in-app notifications read.
export const pushKeys = {
  chat: "notif_chat_enabled",
  taps: "notif_taps_enabled",
  kinds: "notif_push_kinds",
  moved: "notif_prefs_moved_to_server",
};

export function mirrorPush(push: PushSettings): PushSettings {
  if (typeof push.chat === "boolean") writeKey(pushKeys.chat, String(push.chat));
  if (typeof push.tap === "boolean") writeKey(pushKeys.taps, String(push.tap));
  writeKey(pushKeys.kinds, JSON.stringify(push));
  return push;
}

// At sign-in, switches turned off on this device before the service kept them are sent
// once; after that the service's values are only read. The mark is set only once the
// service has them, so a failed send is tried again at the next sign-in.
export async function syncPushSettings(api: Pick<SettingsApi, "getPushSettings" | "updatePushSettings">): Promise<PushSettings> {
  if (readKey(pushKeys.moved) === "true") return api.getPushSettings();
  const off: Partial<PushSettings> = {};
  if (readKey(pushKeys.chat) === "false") off.chat = false;
  if (readKey(pushKeys.taps) === "false") off.tap = false;
  const push = Object.keys(off).length > 0 ? await api.updatePushSettings(off) : await api.getPushSettings();
  writeKey(pushKeys.moved, "true");
  return push;
}

export const settingsKeys = {
  mine: () => ["my-settings"] as const,
};

export const settingsQueries = {
  // Set from every PATCH answer, which carries the whole record.
  mine: (api: Pick<SettingsApi, "getMySettings">) =>
    queryOptions({ queryKey: settingsKeys.mine(), queryFn: () => api.getMySettings(), staleTime: 5 * 60_000 }),
};
