import { useEffect } from "react";
import type { QueryClient } from "@tanstack/react-query";
import { useAuth } from "../domain/auth/AuthProvider";
import { readGridAtStart } from "../features/browse/feed";
import { insideShell } from "../bridge/shell";
import { contactStatusDb, profileDb, profileFileName } from "../db";
import { mediaFiles, sweepAfterRemovals } from "../media/files";
import { keys, readKey } from "../storage/local";

// The user of the last run is most often this run's: the page's start opens their file while
// the rest of the app starts and the native side is asked who is signed in, so the first
// screen's reads find it open instead of queuing behind that screen's service calls, and the
// start screen's own reads start as soon as it is. Readers check the file's name against the
// signed-in user, and the session below moves to another file if the answer differs.
export function openRememberedProfile(client: QueryClient): void {
  if (!insideShell()) return;
  const remembered = readKey(keys.userId);
  if (!remembered) return;
  const opened = profileDb()
    .openAhead(remembered)
    .then(() => profileDb().fileName === profileFileName(remembered))
    .catch((error: unknown) => (console.warn("[profile-db] early open failed", error), false));
  readGridAtStart(client, remembered, opened);
}

// Follows the signed-in user: the contact-status file opens at start-up and learns the
// account; the profile database switches to the user's own file (none while signed
// out). Outside the shell there is no SQL plugin, and nothing is opened. The profile's
// media folder follows the database, and is swept a while after the profile is ready.
export function DatabaseSession({ manager }: { manager: boolean }): null {
  const { userId, isLoading, settingsReady } = useAuth();

  useEffect(() => {
    if (manager || !insideShell()) return;
    void contactStatusDb().initialise();
    return sweepAfterRemovals();
  }, [manager]);

  useEffect(() => {
    if (manager || !insideShell() || !userId || !settingsReady) return;
    mediaFiles().scheduleSweep();
    return () => mediaFiles().cancelSweep();
  }, [manager, userId, settingsReady]);

  useEffect(() => {
    if (isLoading || !insideShell()) return;
    contactStatusDb().setAccount(userId);
    profileDb()
      .switchTo(userId)
      .catch((error: unknown) => console.warn("[profile-db] switch failed", error));
  }, [userId, isLoading]);

  return null;
}
