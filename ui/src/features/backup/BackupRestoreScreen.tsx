import { Download, Upload } from "lucide-react";
import { ChevronRight } from "../../kit/icons";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { Screen, SettingsRow, SettingsSection, Spinner } from "../../kit";
import { profileDb } from "../../db";
import { useAuth } from "../../domain/auth/AuthProvider";
import { isBackupNavigation } from "../../domain/account-status/backup";
import { ResetAllSettingsSection } from "../../domain/appearance/ResetAllSettings";
import { useHighlight } from "../../kit/useHighlight";
import { formatSize, type LocalBackup } from "../../domain/backup/model";
import { DataArchiveRow } from "./DataArchiveRow";
import { makeBackupNative } from "../../domain/backup/native";
import { RestoreStatusRow } from "../../domain/backup/RestoreStatus";
import { CategorySheet, ExportSheet, LocalBackupsSheet } from "../../domain/backup/sheets";
import { useRestoreFlow } from "./useRestoreFlow";
import "../../domain/backup/backup.css";

const native = makeBackupNative();

// Saving the profile's local data into an archive and bringing one back, on this
// profile or another one.
export default function BackupRestoreScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { userId } = useAuth();
  // The settings search may open this screen on the reset.
  useHighlight();
  // The status card opens the export at once for its profile, which may not be the
  // signed-in one, and offline for a permanent ban.
  const { state } = useLocation();
  const fromCard = isBackupNavigation(state) ? state.backupExport : null;
  const ownTarget = userId ? { dbFileName: profileDb().fileName, ownerUserId: Number(userId) } : null;
  const target = fromCard ? { dbFileName: fromCard.dbFileName, ownerUserId: Number(fromCard.ownerUserId) } : ownTarget;
  const [exporting, setExporting] = useState(fromCard !== null);
  const [found, setFound] = useState<LocalBackup[] | null>(null);
  const [listing, setListing] = useState(false);
  const flow = useRestoreFlow({ native, target: ownTarget, failure: t("data_backup.failed_to_import_data") });

  const input = useRef<HTMLInputElement>(null);
  const pickFile = async () => {
    setFound(null);
    let path: string | null;
    try {
      path = await native.openDialog(t("data_backup.qarvo_data_export"));
    } catch {
      // No dialog here: the page's own file input chooses instead.
      input.current?.click();
      return;
    }
    if (path) await flow.check(path);
  };
  const reading = flow.reading;
  const note =
    reading?.stage === "copying"
      ? t("data_backup.copying_backup_done_of_total", { done: formatSize(reading.bytesDone), total: formatSize(reading.bytesTotal) })
      : flow.checking
        ? t("data_backup.checking_backup")
        : t("data_backup.a_backup_can_also_be_imported");
  const startImport = async () => {
    setListing(true);
    const backups = await native.listLocal();
    setListing(false);
    if (backups.length > 0) setFound(backups);
    else await pickFile();
  };
  const choose = (b: LocalBackup) => {
    setFound(null);
    void flow.check(b.path);
  };

  return (
    <Screen title={t("data_backup.backup_restore")} data-screen="/settings/data" onBack={() => void navigate("/settings")}>
      <p className="backup-intro">{t("data_backup.back_up_your_accounts_entire_data")}</p>
      <SettingsSection title={t("data_backup.account_backup")} id="data_backup.account_backup">
        <RestoreStatusRow />
        <SettingsRow id="data-backup-export">
          <button type="button" className="backup-action" onClick={() => setExporting(true)}>
            <Download size={18} aria-hidden="true" />
            <span className="backup-action-text">{t("data_backup.export_all_data")}</span>
            <ChevronRight size={18} aria-hidden="true" />
          </button>
        </SettingsRow>
        <SettingsRow id="data-backup-import">
          <button
            type="button"
            className="backup-action"
            onClick={() => void startImport()}
            disabled={listing || flow.checking}
            aria-describedby="data-backup-import-note"
          >
            <Upload size={18} aria-hidden="true" />
            <span className="backup-action-text">{t("data_backup.import_data")}</span>
            {listing || flow.checking ? <Spinner size="sm" /> : <ChevronRight size={18} aria-hidden="true" />}
          </button>
          <p className="backup-muted" id="data-backup-import-note">
            {note}
          </p>
          <input
            ref={input}
            type="file"
            accept="application/zip,.zip"
            hidden
            aria-hidden="true"
            tabIndex={-1}
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = "";
              if (file) void flow.checkFile(file);
            }}
          />
        </SettingsRow>
        <DataArchiveRow />
      </SettingsSection>
      <ExportSheet open={exporting} onOpenChange={setExporting} target={target} offline={fromCard?.offline ?? false} />
      <LocalBackupsSheet
        backups={found}
        userId={userId}
        onChoose={choose}
        onOther={() => void pickFile()}
        onClose={() => setFound(null)}
      />
      <CategorySheet
        key={flow.inspection ? "open" : "closed"}
        inspection={flow.inspection}
        busy={flow.importing}
        onCancel={flow.cancel}
        onRestore={(c) => void flow.restore(c)}
      />
      <ResetAllSettingsSection />
    </Screen>
  );
}
