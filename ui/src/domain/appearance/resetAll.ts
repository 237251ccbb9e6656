// Resetting every setting: the profile database's settings rows, the stored keys of the
// settings screens, and the in-page stores that mirror them. Conversations, media and
// the account are left alone; the page reloads afterwards so every screen starts from
// the defaults rather than from what it had already read.

export const resetStoredKeys = [
  "app_preferences",
  "open-vemble:right-now-filters",
  "tz-show-right-now",
  "tz-show-interest",
  "tz-nav-show-labels",
  "tz-nav-floating",
  "tz-haptics-enabled",
  "tz-time-format",
  "tz-show-sexual-health",
  "tz-interest-default-tab",
  "tz-interest-last-tab",
  "tz-interest-views-layout",
  "profile_skip_block_confirm",
  "chat_skip_delete_conversation_confirm",
  "notif_chat_enabled",
  "notif_taps_enabled",
  "notif_foreground_enabled",
] as const;

export interface ResetDeps {
  // Removes the settings rows of the signed-in profile's database.
  clearDatabaseSettings(): Promise<void>;
  // Puts the in-page copies (read receipts, automation rules) back to their defaults.
  resetStores(): void;
  removeKey(key: string): void;
}

// The database goes first: when it fails nothing else is touched, so the user sees
// the reset failure with every setting still as it was instead of half of them gone.
export async function resetAllSettings(deps: ResetDeps): Promise<void> {
  await deps.clearDatabaseSettings();
  deps.resetStores();
  for (const key of resetStoredKeys) deps.removeKey(key);
}
