import { readKey, writeKey } from "../../storage/local";
import { localPushSettings, type ResolvedPush } from "../../domain/settings/pushDefaults";

// The device's own switch: in-app banners at all. The others are the device's copy of the
// service's push settings.
export const foregroundKey = "notif_foreground_enabled";

export const foregroundEnabled = (): boolean => readKey(foregroundKey) !== "false";
export const setForegroundEnabled = (on: boolean): void => writeKey(foregroundKey, String(on));

export const deviceSwitches = (): ResolvedPush => localPushSettings();
