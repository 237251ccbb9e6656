import { useEffect } from "react";
import { useAuth } from "../features/auth/AuthProvider";
import { insideShell } from "../bridge/shell";
import { contactStatusDb, profileDb } from "../db";
import { mediaFiles, sweepAfterRemovals } from "../media/files";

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
