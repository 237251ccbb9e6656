import type { Preferences } from "../../prefs/schema";

// The behaviour screen's rules: the confirmation switches and the double-tap choice.

// Each key holds "true" when the user chose to skip that confirmation, so the switch
// shows and stores the inverse.
export const confirmations = [
  { id: "behavior-confirm-block", key: "profile_skip_block_confirm", label: "settings_search.confirm_block" },
  { id: "behavior-confirm-delete-conversation", key: "chat_skip_delete_conversation_confirm", label: "settings_search.confirm_delete_conversation" },
  { id: "behavior-confirm-open-link", key: "chat_skip_link_open_confirm", label: "settings_search.confirm_open_link" },
] as const;

export const confirmationShown = (stored: string | null): boolean => stored !== "true";
export const storedSkip = (confirm: boolean): string => (confirm ? "false" : "true");

export type DoubleTap = "off" | "tap-0" | "tap-1" | "tap-2" | "chat";
export const doubleTapChoices: readonly DoubleTap[] = ["off", "tap-0", "tap-1", "tap-2", "chat"];

type DoubleTapPrefs = Pick<Preferences, "doubleTapAction" | "doubleTapTapType">;

// No tap type means the gesture is off whatever the action says: "off" clears only the type.
export function doubleTapOf(p: DoubleTapPrefs): DoubleTap {
  if (p.doubleTapTapType === null) return "off";
  if (p.doubleTapAction === "chat") return "chat";
  return `tap-${p.doubleTapTapType}` as DoubleTap;
}

export function doubleTapChoice(choice: DoubleTap, current: DoubleTapPrefs): Partial<DoubleTapPrefs> {
  if (choice === "off") return { doubleTapTapType: null };
  // "chat" keeps the tap type so a later switch back to tapping restores it; the gesture
  // needs one to be on at all.
  if (choice === "chat") return { doubleTapAction: "chat", doubleTapTapType: current.doubleTapTapType ?? 1 };
  return { doubleTapAction: "tap", doubleTapTapType: Number(choice.slice(4)) };
}
