import { useState } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { failureText, type BackupNative, type Inspection } from "./native";

// Choosing an archive, checking it, and restoring the chosen categories into the
// signed-in profile; the same steps behind the settings screen and the restore offer.
// The page reloads after an import so the profile database is opened and upgraded anew.
export function useRestoreFlow({
  native,
  target,
  failure,
  onRestored,
  reload = () => window.location.reload(),
  reloadDelayMs = 1200,
}: {
  native: BackupNative;
  target: { dbFileName: string; ownerUserId: number } | null;
  failure: string;
  onRestored?: () => void;
  reload?: () => void;
  // Long enough to read the notice before the page goes.
  reloadDelayMs?: number;
}) {
  const { t } = useTranslation();
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [source, setSource] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [importing, setImporting] = useState(false);
  const invalid = () => showToast(t("data_backup.this_file_isnt_a_valid_data"), "error");

  const check = async (path: string) => {
    if (!target) return showToast(t("data_backup.you_must_be_signed_in_to_2"), "error");
    setChecking(true);
    try {
      const found = await native.inspect(path);
      if (!found.ok) return invalid();
      setSource(path);
      setInspection(found);
    } catch (error) {
      showToast(failureText(error, failure), "error");
    } finally {
      setChecking(false);
    }
  };

  const restore = async (categories: string[]) => {
    if (!target || !source) return;
    setImporting(true);
    try {
      const result = await native.importFromFile({ ...target, srcPath: source, categories });
      if (!result.ok) {
        setInspection(null);
        return invalid();
      }
      showToast(t("data_backup.imported_count_rows_reloading", { count: result.rowsImported ?? 0 }), "success");
      onRestored?.();
      setTimeout(reload, reloadDelayMs);
    } catch (error) {
      console.warn("[backupRestore] import failed", error);
      showToast(failureText(error, failure), "error");
      setInspection(null);
    } finally {
      setImporting(false);
    }
  };

  const cancel = () => {
    setInspection(null);
    setSource(null);
  };

  return { inspection, checking, importing, check, restore, cancel };
}
