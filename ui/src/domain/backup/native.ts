import { z } from "zod";
import { callNative, subscribe, type Call } from "../../bridge/shell";
import { appFolder, defaultExportName, parseProgress, type BackupProgress, type LocalBackup } from "./model";

// The native archive work as the screens use it: export, inspect, import, the list of
// local archives, the own-profile fallback, the file dialogs and the Downloads folder.
// A test hands in its own `call`.

const DOWNLOAD_DIR = 7;

const inspectionSchema = z.object({
  ok: z.boolean(),
  categories: z.array(z.string()).optional().default([]),
  exportedAt: z.number().optional().default(0),
  fromOtherApp: z.boolean().optional().default(false),
  error: z.string().nullish(),
});
export type Inspection = z.output<typeof inspectionSchema>;

const importSchema = z.object({ ok: z.boolean(), rowsImported: z.number().optional(), error: z.string().nullish() });
export type ImportResult = z.output<typeof importSchema>;

const localBackupSchema = z.looseObject({
  path: z.string(),
  fileName: z.string(),
  sizeBytes: z.number(),
  modifiedAt: z.number(),
  exportedAt: z.number(),
  ownerUserId: z.union([z.number(), z.string()]),
  categories: z.array(z.string()),
  fromOtherApp: z.boolean(),
  conversationCount: z.number().optional(),
  messageCount: z.number().optional(),
});

const fallbackSchema = z.object({
  needsDetails: z.boolean(),
  needsPhotos: z.boolean(),
  snapshot: z.unknown().nullish(),
});
export type FallbackSource = z.output<typeof fallbackSchema>;

export const exportProgressEvent = "backup-export-progress";
export const importProgressEvent = "backup-import-progress";

// The text a native failure carries, else the screen's own.
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error) return error;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  return fallback;
}

export function makeBackupNative(call: Call = callNative) {
  return {
    async exportToFile(args: {
      dbFileName: string;
      ownerUserId: number;
      destPath: string;
      categories: string[];
      remoteEntries: Record<string, unknown>;
    }): Promise<void> {
      await call("export_backup_to_file", args);
    },
    async inspect(srcPath: string): Promise<Inspection> {
      return inspectionSchema.parse(await call("inspect_backup_file", { srcPath }));
    },
    async importFromFile(args: { dbFileName: string; ownerUserId: number; srcPath: string; categories: string[] }) {
      return importSchema.parse(await call("import_backup_from_file", args));
    },
    // A listing that fails is an empty one: there is nothing to offer.
    async listLocal(): Promise<LocalBackup[]> {
      try {
        const parsed = z.array(localBackupSchema).safeParse(await call("list_local_backups"));
        return parsed.success ? parsed.data : [];
      } catch {
        return [];
      }
    },
    async fallbackSource(dbFileName: string, ownerUserId: number): Promise<FallbackSource> {
      return fallbackSchema.parse(await call("read_own_profile_fallback_source", { dbFileName, ownerUserId }));
    },
    // The default place of an export: Downloads/Qarvo/qarvo-data-<date>.zip.
    async downloadsTarget(now: Date): Promise<string> {
      const path = await call("plugin:path|resolve_directory", {
        directory: DOWNLOAD_DIR,
        path: `${appFolder}/${defaultExportName(now)}`,
      });
      return String(path);
    },
    // The chosen file, or null when the dialog was cancelled.
    async saveDialog(defaultPath: string, filterName: string): Promise<string | null> {
      const chosen = await call("plugin:dialog|save", {
        options: { defaultPath, filters: [{ name: filterName, extensions: ["zip"] }] },
      });
      return typeof chosen === "string" && chosen !== "" ? chosen : null;
    },
    async openDialog(filterName: string): Promise<string | null> {
      const chosen = await call("plugin:dialog|open", {
        options: { multiple: false, filters: [{ name: filterName, extensions: ["zip"] }] },
      });
      if (Array.isArray(chosen)) return typeof chosen[0] === "string" ? chosen[0] : null;
      return typeof chosen === "string" && chosen !== "" ? chosen : null;
    },
  };
}
export type BackupNative = ReturnType<typeof makeBackupNative>;

// Progress reports of one run; unreadable ones are dropped.
export function onBackupProgress(event: string, handler: (p: BackupProgress) => void): () => void {
  return subscribe(event, (payload) => {
    const p = parseProgress(payload);
    if (p) handler(p);
  });
}
