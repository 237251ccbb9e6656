import { callNative, type Call } from "../../bridge/shell";
import { readKey, writeKey } from "../../storage/local";

// The app disguise: the native choice file is authoritative; the page keeps a copy to
// show at once.

export const disguiseIds = ["default", "calculator", "notes", "weather"] as const;
export type DisguiseId = (typeof disguiseIds)[number];
export const disguiseKey = "tz-app-disguise";

export function normaliseDisguise(value: unknown): DisguiseId {
  return disguiseIds.includes(value as DisguiseId) ? (value as DisguiseId) : "default";
}

export const storedDisguise = (): DisguiseId => normaliseDisguise(readKey(disguiseKey));

// The native choice, stored as the copy; null when it could not be read.
export async function readDisguise(call: Call = callNative): Promise<DisguiseId | null> {
  try {
    const id = normaliseDisguise(await call("app_disguise_get"));
    writeKey(disguiseKey, id);
    return id;
  } catch (error) {
    console.warn("[appDisguise] failed to read the Windows disguise", error);
    return null;
  }
}

// Stores the choice and asks the native side to apply it without waiting for it.
export function chooseDisguise(id: DisguiseId, call: Call = callNative): void {
  writeKey(disguiseKey, id);
  call("app_disguise_set", { id }).catch((error: unknown) => console.warn("[appDisguise] failed to apply the Windows disguise", error));
}
