import { useEffect, useMemo } from "react";
import { getSetting, profileDb, setSetting } from "../../db";
import { useStore } from "../../lib/store";
import { useAuth } from "../auth/AuthProvider";
import { pageServiceDeps } from "../../net/domain";
import { makeAutomationApi } from "./api";
import { AutomationSync, automationStore, changedEvent } from "./sync";

// One sync per signed-in profile for the life of the page; the first use runs the sign-in
// step (send a dirty copy, else read and take or merge the service's copy).
const syncs = new Map<string, { sync: AutomationSync; started: Promise<void> }>();

export function automationSyncFor(profileId: string): AutomationSync {
  let entry = syncs.get(profileId);
  if (!entry) {
    const api = makeAutomationApi(pageServiceDeps);
    const sync = new AutomationSync({
      profileId,
      storage: { get: (k) => getSetting(profileDb(), k), set: (k, v) => setSetting(profileDb(), k, v) },
      remote: api,
      log: (message, detail) => console.warn(message, detail),
      emit: (event) => window.dispatchEvent(new Event(event)),
    });
    entry = { sync, started: sync.signIn().catch((error: unknown) => console.warn("[automation] sign-in step failed", error)) };
    syncs.set(profileId, entry);
  }
  return entry.sync;
}

export function useAutomation() {
  const { userId } = useAuth();
  const profileId = userId === null || userId === undefined ? "" : String(userId);
  const sync = useMemo(() => (profileId ? automationSyncFor(profileId) : null), [profileId]);
  const view = useStore(automationStore);
  useEffect(() => {
    if (!sync) return;
    if (automationStore.get().profileId !== profileId) void sync.load();
    const reload = () => void sync.load();
    window.addEventListener(changedEvent, reload);
    return () => window.removeEventListener(changedEvent, reload);
  }, [sync, profileId]);
  const ready = view.loaded && view.profileId === profileId;
  return { sync, view: ready ? view : null };
}

// Resolves once the profile's sign-in step has settled (at once when it never started).
export async function automationStarted(profileId: string): Promise<void> {
  await syncs.get(profileId)?.started;
}

// Resetting the settings: after the sign-in step has settled, so it cannot put the old
// rules back over the emptied ones.
export async function resetAutomation(profileId: string): Promise<void> {
  const sync = automationSyncFor(profileId);
  await syncs.get(profileId)?.started;
  await sync.reset();
}
