// Page storage that never throws: a refused read is the default, a refused write is
// dropped (the in-memory value stays in effect).

export function readKey(key: string, storage: () => Storage = () => localStorage): string | null {
  try {
    return storage().getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string, storage: () => Storage = () => localStorage): void {
  try {
    storage().setItem(key, value);
  } catch {
    // ignored: see above
  }
}

export function removeKey(key: string, storage: () => Storage = () => localStorage): void {
  try {
    storage().removeItem(key);
  } catch {
    // ignored: see above
  }
}

export function readJson<T>(key: string, fallback: T): T {
  const text = readKey(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

// Removes every session-storage key with the prefix (per-user scroll positions).
export function removeSessionKeysWithPrefix(prefix: string): void {
  try {
    const doomed: string[] = [];
    for (let i = 0; i < sessionStorage.length; i++) {
      const key = sessionStorage.key(i);
      if (key?.startsWith(prefix)) doomed.push(key);
    }
    for (const key of doomed) sessionStorage.removeItem(key);
  } catch {
    // ignored: see above
  }
}

// The stored keys the foundation itself reads; the screens name their own.
export const keys = {
  language: "i18nextLng",
  preferences: "app_preferences",
  onboardingComplete: "tz-onboarding-complete",
  showRightNow: "tz-show-right-now",
  showInterest: "tz-show-interest",
  userId: "tz-user-id",
  banStatus: "tz-ban-status",
  inboxLastSeen: "tz-inbox-last-seen",
  hotswapChannel: "hotswap-channel",
  restoreOffered: (userId: string | number) => `tz-restore-offered-${userId}`,
} as const;
