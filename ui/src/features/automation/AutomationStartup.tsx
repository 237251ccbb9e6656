import { useEffect } from "react";
import { hiddenProfileIds, profileDb, unhideProfile } from "../../db";
import { pageServiceDeps } from "../../net/domain";
import { useAuth } from "../../domain/auth/AuthProvider";
import { makeSafetyApi } from "../../domain/safety/api";
import { hideStateEvent, moveLegacyHides } from "../../domain/automation/hides";
import { automationSyncFor } from "../../domain/automation/useAutomation";

const moved = new Set<string>();

// Once per signed-in profile and page: the rules' sign-in step, and the old device-only
// hides moved to the service.
export function AutomationStartup() {
  const { userId } = useAuth();
  useEffect(() => {
    if (!userId) return;
    automationSyncFor(userId);
    if (moved.has(userId)) return;
    moved.add(userId);
    const safety = makeSafetyApi(pageServiceDeps);
    void moveLegacyHides({
      legacyIds: () => hiddenProfileIds(profileDb()),
      remoteIds: async () => (await safety.getHiddenProfiles()).map((h) => String(h.profileId)),
      hide: (id) => safety.hideProfile(id),
      forget: (id) => unhideProfile(profileDb(), id),
      announce: (profileId, hidden) => window.dispatchEvent(new CustomEvent(hideStateEvent, { detail: { profileId, hidden } })),
    }).catch((error: unknown) => console.warn("[hides] moving the device's hides failed", error));
  }, [userId]);
  return null;
}
