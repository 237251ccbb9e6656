import { useCallback } from "react";
import { useNavigate } from "react-router";
import { isAssignmentOn } from "../../net/assignments";
import { readJson, writeKey } from "../../storage/local";
import { useAuth } from "./AuthProvider";
import { storedKeys } from "./session";

export type SavedProfiles = Record<string, { displayName?: string; photoHash?: string; photoDataUri?: string }>;

export function savedProfiles(): SavedProfiles {
  const value = readJson<unknown>(storedKeys.savedAccountProfiles, {});
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as SavedProfiles) : {};
}

export function forgetSavedProfile(profileId: string): void {
  const all = savedProfiles();
  if (!(profileId in all)) return;
  delete all[profileId];
  writeKey(storedKeys.savedAccountProfiles, JSON.stringify(all));
}

// Signs out and forgets this device's copy of the account; with the profile switcher
// on, another saved account takes over.
export function useSignOutAndForget(): () => Promise<void> {
  const { userId, logout, removeSavedAccount, switchAccount, savedAccounts } = useAuth();
  const navigate = useNavigate();
  return useCallback(async () => {
    const leaving = userId;
    await logout();
    if (leaving) {
      await removeSavedAccount(leaving).catch(() => {});
      forgetSavedProfile(leaving);
    }
    const next = savedAccounts.find((a) => a.profileId !== leaving);
    if (next && isAssignmentOn("profile-switcher")) {
      try {
        await switchAccount(next.profileId);
        void navigate("/", { replace: true });
        return;
      } catch {
        // Falls through to the sign-in screen.
      }
    }
    void navigate("/auth/sign-in", { replace: true });
  }, [userId, logout, removeSavedAccount, switchAccount, savedAccounts, navigate]);
}
