import { FileArchive } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../kit";
import { profileDb } from "../../db";
import { formatSize, type LocalBackup } from "../../domain/backup/model";
import { makeBackupNative } from "../../domain/backup/native";
import { BackupList, CategorySheet } from "../../domain/backup/sheets";
import { useRestoreFlow } from "./useRestoreFlow";
import "../../domain/backup/backup.css";

const native = makeBackupNative();

// The offer a new profile gets after sign-in when archives are on this device: pick one
// (or any other file), choose what to restore, or skip for good.
export function RestoreOffer({ userId, onAnswered }: { userId: string; onAnswered: () => void }) {
  const { t } = useTranslation();
  const [backups, setBackups] = useState<LocalBackup[] | null>(null);
  const flow = useRestoreFlow({
    native,
    target: { dbFileName: profileDb().fileName, ownerUserId: Number(userId) },
    failure: t("data_backup.failed_to_read_backup_file"),
    onRestored: onAnswered,
  });
  useEffect(() => {
    let live = true;
    void native.listLocal().then((list) => live && setBackups(list));
    return () => {
      live = false;
    };
  }, []);
  const input = useRef<HTMLInputElement>(null);
  const [opening, setOpening] = useState(false);
  // A cancelled choice ends the waiting for one.
  useEffect(() => {
    const el = input.current;
    const cancelled = () => setOpening(false);
    el?.addEventListener("cancel", cancelled);
    return () => el?.removeEventListener("cancel", cancelled);
  }, []);
  const pick = async () => {
    let path: string | null;
    try {
      path = await native.openDialog(t("data_backup.qarvo_data_export"));
    } catch {
      // No dialog here: the page's own file input chooses instead.
      setOpening(true);
      input.current?.click();
      return;
    }
    if (path) await flow.check(path);
  };
  const chosen = (file: File | undefined) => {
    setOpening(false);
    if (file) void flow.checkFile(file);
  };
  const drop = (e: DragEvent) => {
    e.preventDefault();
    if (!flow.checking) chosen(e.dataTransfer.files[0]);
  };
  const reading = flow.reading;
  const status =
    reading?.stage === "copying"
      ? t("data_backup.copying_backup_done_of_total", { done: formatSize(reading.bytesDone), total: formatSize(reading.bytesTotal) })
      : flow.checking
        ? t("data_backup.checking_backup")
        : t("data_backup.choose_backup_file");
  return (
    <main className="app-shell restore-offer" data-gate="restore-offer">
      <div className="restore-offer-body">
        <h1>{t("data_backup.restore_your_data")}</h1>
        <p className="backup-muted">{t("data_backup.if_you_have_a_backup_file")}</p>
        <button
          type="button"
          className="restore-offer-drop"
          onClick={() => void pick()}
          onDragOver={(e) => e.preventDefault()}
          onDrop={drop}
          disabled={flow.checking}
        >
          {flow.checking || opening ? <Spinner size="md" /> : <FileArchive size={28} aria-hidden="true" />}
          <strong aria-live="polite">{status}</strong>
          <span className="backup-muted">{t("data_backup.appname_data_export_zip", { appName: "Qarvo" })}</span>
        </button>
        <input
          ref={input}
          type="file"
          accept="application/zip,.zip"
          hidden
          aria-hidden="true"
          tabIndex={-1}
          onChange={(e) => {
            chosen(e.target.files?.[0]);
            e.target.value = "";
          }}
        />
        {backups && backups.length > 0 && (
          <section aria-labelledby="restore-offer-found">
            <h2 id="restore-offer-found" className="restore-offer-heading">
              {t("data_backup.found_on_this_device")}
            </h2>
            <BackupList backups={backups} userId={userId} onChoose={(b) => void flow.check(b.path)} />
          </section>
        )}
        <p className="backup-muted">{t("data_backup.your_backup_stays_on_this_device")}</p>
        <Button variant="ghost" onClick={onAnswered}>
          {t("data_backup.skip_for_now")}
        </Button>
      </div>
      <CategorySheet
        key={flow.inspection ? "open" : "closed"}
        inspection={flow.inspection}
        busy={flow.importing}
        onCancel={flow.cancel}
        onRestore={(c) => void flow.restore(c)}
      />
    </main>
  );
}
