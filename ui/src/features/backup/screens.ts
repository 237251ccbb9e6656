import { lazy } from "react";

// The backup screens by their route under /settings/.
export const backupScreens = {
  data: lazy(() => import("./BackupRestoreScreen")),
} as const;
