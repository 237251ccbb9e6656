import { readKey } from "../../storage/local";
import { pushKeys, type PushSettings } from "./api";

// What the push switches show before the service has answered: this device's own copy.
// `chat` and `tap` are off only when stored as "false"; an activity kind is on unless the
// stored group says false. A copy that is no JSON object counts as nothing stored.

const kinds = ["messagePreview", "favorite", "mediaRecipient", "tapped", "unreadChats", "viewedProfile", "albumUpdates", "blocked"] as const;

export type ResolvedPush = Record<"chat" | "tap" | (typeof kinds)[number], boolean>;

function storedKinds(): Record<string, unknown> {
  const text = readKey(pushKeys.kinds);
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function localPushSettings(): ResolvedPush {
  const stored = storedKinds();
  const out = { chat: readKey(pushKeys.chat) !== "false", tap: readKey(pushKeys.taps) !== "false" } as ResolvedPush;
  for (const kind of kinds) out[kind] = stored[kind] !== false;
  return out;
}

// The service's values where it has them, the device's otherwise.
export function resolvedPush(answer: PushSettings | null | undefined): ResolvedPush {
  const local = localPushSettings();
  if (!answer) return local;
  const out = { ...local };
  for (const key of Object.keys(out) as (keyof ResolvedPush)[]) {
    const value = answer[key];
    if (typeof value === "boolean") out[key] = value;
  }
  return out;
}
