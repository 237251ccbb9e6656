import { useEffect, useState } from "react";
import { bridgeDataFolder, profileFileName, type DataFolder } from "../../db";
import type { AccountStatus } from "../auth/session";
import { backupCategories } from "../backup/model";

// A banned or restricted person may still save what this device holds for the profile
// before giving it up; the status card hands the backup screen everything it needs,
// since that profile may not be the signed-in one any more.

export const backupRoute = "/settings/data";

// The card asks for every category the backup knows.
export { backupCategories };

export interface BackupExportRequest {
  ownerUserId: string;
  dbFileName: string;
  categories: string[];
  // A banned account can no longer reach the service, so nothing is fetched from it.
  offline: boolean;
}

// What the backup screen finds in its navigation state when the status card opened it.
export interface BackupNavigationState {
  backupExport: BackupExportRequest;
}

export function statusProfileId(status: AccountStatus, signedIn: string | null): string | null {
  const id = status.kind === "banned" ? (status.profileId ?? signedIn) : signedIn;
  return id === null || id === "" ? null : String(id);
}

export function backupExportRequest(status: AccountStatus, profileId: string): BackupExportRequest {
  return {
    ownerUserId: profileId,
    dbFileName: profileFileName(profileId),
    categories: [...backupCategories],
    offline: status.kind === "banned",
  };
}

export function isBackupNavigation(state: unknown): state is BackupNavigationState {
  const request = (state as { backupExport?: Partial<BackupExportRequest> } | null)?.backupExport;
  return typeof request?.ownerUserId === "string" && typeof request.dbFileName === "string";
}

// Offered only when this device holds the profile's database: otherwise there is nothing
// to save. Unknown (still asking, or the check failed) counts as no. The file may appear
// just after the card does (a first sign-in opens it), so each change of the card asks again.
export function useProfileDatabaseExists(profileId: string | null, askAgain: unknown, folder: DataFolder = bridgeDataFolder): boolean {
  const [found, setFound] = useState<{ id: string; exists: boolean } | null>(null);
  useEffect(() => {
    if (profileId === null) return;
    let live = true;
    folder.exists(profileFileName(profileId)).then(
      (exists) => live && setFound({ id: profileId, exists }),
      (error: unknown) => console.warn("[account-status] could not look for the profile's database:", error),
    );
    return () => {
      live = false;
    };
  }, [profileId, askAgain, folder]);
  return found !== null && found.id === profileId && found.exists;
}
