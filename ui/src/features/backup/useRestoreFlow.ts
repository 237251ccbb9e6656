import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { callNative, subscribe, type Call } from "../../bridge/shell";
import { failureText, type BackupNative, type Inspection } from "../../domain/backup/native";
import { copyProgressEvent, copyToTemp, parseCopyProgress, removeTempCopy, type ReadingProgress } from "./tempCopy";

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
  call = callNative,
}: {
  native: BackupNative;
  target: { dbFileName: string; ownerUserId: number } | null;
  failure: string;
  onRestored?: () => void;
  reload?: () => void;
  // Long enough to read the notice before the page goes.
  reloadDelayMs?: number;
  call?: Call;
}) {
  const { t } = useTranslation();
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [source, setSource] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [importing, setImporting] = useState(false);
  const [reading, setReading] = useState<ReadingProgress | null>(null);
  // A copy the native side makes shows as the page's own does.
  useEffect(
    () =>
      subscribe(copyProgressEvent, (payload) => {
        const progress = parseCopyProgress(payload);
        if (progress) setReading(progress);
      }),
    [],
  );
  const invalid = () => showToast(t("data_backup.this_file_isnt_a_valid_data"), "error");
  // Only a copy the page made is ever removed; archives picked in place stay.
  const dropCopy = (path: string | null) => void removeTempCopy(path, call);

  const check = async (path: string) => {
    if (!target) return showToast(t("data_backup.you_must_be_signed_in_to_2"), "error");
    setChecking(true);
    setReading({ stage: "checking", bytesDone: 0, bytesTotal: 0 });
    try {
      const found = await native.inspect(path);
      if (!found.ok) {
        dropCopy(path);
        return invalid();
      }
      setSource(path);
      setInspection(found);
    } catch (error) {
      dropCopy(path);
      showToast(failureText(error, failure), "error");
    } finally {
      setChecking(false);
      setReading(null);
    }
  };

  // A file handed to the page (dropped, or chosen in its own file input): copied into the
  // temporary folder, then checked like any other archive.
  const checkFile = async (file: File) => {
    if (!target) return showToast(t("data_backup.you_must_be_signed_in_to_2"), "error");
    setChecking(true);
    let path: string;
    try {
      path = await copyToTemp(file, call, setReading);
    } catch (error) {
      console.warn("[backupRestore] copying the picked file failed", error);
      showToast(failureText(error, failure), "error");
      setChecking(false);
      setReading(null);
      return;
    }
    await check(path);
  };

  const restore = async (categories: string[]) => {
    if (!target || !source) return;
    setImporting(true);
    try {
      const result = await native.importFromFile({ ...target, srcPath: source, categories });
      if (!result.ok) {
        dropCopy(source);
        setInspection(null);
        return invalid();
      }
      showToast(t("data_backup.imported_count_rows_reloading", { count: result.rowsImported ?? 0 }), "success");
      dropCopy(source);
      onRestored?.();
      setTimeout(reload, reloadDelayMs);
    } catch (error) {
      console.warn("[backupRestore] import failed", error);
      dropCopy(source);
      showToast(failureText(error, failure), "error");
      setInspection(null);
    } finally {
      setImporting(false);
    }
  };

  const cancel = () => {
    dropCopy(source);
    setInspection(null);
    setSource(null);
  };

  return { inspection, checking, importing, reading, check, checkFile, restore, cancel };
}
