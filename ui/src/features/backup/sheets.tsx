import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge, Button, Checkbox, RadioGroup, Sheet, showToast, Picture } from "../../kit";
import { savedProfiles } from "../../domain/auth/signOut";
import { pageServiceDeps } from "../../net/domain";
import { fetchExternal } from "../../net/service";
import { profileImageAddress } from "../../media/addresses";
import { makeBackupApi } from "../../domain/backup/api";
import { gatherRemoteEntries } from "./exportFlow";
import {
  appFolder,
  archiveCategories,
  backupCategories,
  backupTime,
  categoryLabelKeys,
  formatSize,
  groupBackups,
  isKnownCategory,
  type LocalBackup,
} from "../../domain/backup/model";
import { exportProgressEvent, failureText, importProgressEvent, makeBackupNative, type BackupNative, type Inspection } from "./native";
import { ProgressView, useBackupProgress } from "./ProgressView";

const defaultNative = makeBackupNative();

// The profile an export or import works on: the signed-in one, or (from the account
// status screen) a saved profile by its database.
export interface BackupTarget {
  dbFileName: string;
  ownerUserId: number;
}

export function ExportSheet({
  open,
  onOpenChange,
  target,
  offline = false,
  native = defaultNative,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  target: BackupTarget | null;
  offline?: boolean;
  native?: BackupNative;
}) {
  const { t } = useTranslation();
  const [selected, setSelected] = useState<string[]>([...backupCategories]);
  const [destination, setDestination] = useState<"downloads" | "picker">("downloads");
  const [busy, setBusy] = useState(false);
  const api = useMemo(() => makeBackupApi(pageServiceDeps), []);

  const start = async () => {
    if (selected.length === 0) return showToast(t("data_backup.choose_at_least_one_category_to"), "error");
    if (!target) return showToast(t("data_backup.you_must_be_signed_in_to"), "error");
    // Kept in the screens' order whatever order they were ticked in.
    const categories = backupCategories.filter((c) => selected.includes(c));
    try {
      const downloads = await native.downloadsTarget(new Date());
      const destPath = destination === "downloads" ? downloads : await native.saveDialog(downloads, t("data_backup.qarvo_backup"));
      if (!destPath) return;
      setBusy(true);
      const remoteEntries = await gatherRemoteEntries(
        {
          native,
          getFavorites: api.getFavorites,
          fetchImage: (url) => fetchExternal(url),
          imageUrl: (hash) => profileImageAddress(hash, "1024x1024"),
          log: (m, d) => console.info(m, d),
        },
        { categories, offline, ...target },
      );
      await native.exportToFile({ ...target, destPath, categories, remoteEntries });
      showToast(
        destination === "picker"
          ? t("data_backup.data_exported_to_the_chosen_location")
          : t("data_backup.data_exported_to_downloads_appfolder", { appFolder }),
        "success",
      );
      onOpenChange(false);
    } catch (error) {
      console.warn("[BackupExportSheet] backup export failed", error);
      showToast(failureText(error, t("data_backup.failed_to_export_data")), "error");
    } finally {
      setBusy(false);
    }
  };

  const toggle = (id: string, on: boolean) => setSelected((s) => (on ? [...s, id] : s.filter((c) => c !== id)));

  return (
    <Sheet
      open={open}
      onOpenChange={(o) => !busy && onOpenChange(o)}
      title={t("data_backup.export_all_data")}
      className="backup-sheet"
      footer={
        busy ? undefined : (
          <>
            <Button variant="secondary" onClick={() => onOpenChange(false)}>
              {t("common.cancel")}
            </Button>
            <Button variant="primary" disabled={selected.length === 0} onClick={() => void start()}>
              {t("data_backup.export")}
            </Button>
          </>
        )
      }
    >
      {busy ? (
        <ExportProgress />
      ) : (
        <div className="backup-form">
          <fieldset className="backup-categories">
            <legend>{t("data_backup.what_do_you_want_to_export")}</legend>
            {backupCategories.map((id) => (
              <Checkbox
                key={id}
                label={t(categoryLabelKeys[id])}
                checked={selected.includes(id)}
                onCheckedChange={(on) => toggle(id, on === true)}
              />
            ))}
          </fieldset>
          <RadioGroup
            label={t("data_backup.save_to")}
            value={destination}
            onValueChange={(v) => setDestination(v === "picker" ? "picker" : "downloads")}
            options={[
              { value: "downloads", label: t("data_backup.downloads") },
              { value: "picker", label: t("data_backup.choose_location") },
            ]}
          />
          <p className="backup-muted">
            {destination === "downloads"
              ? t("data_backup.saved_to_downloads_appfolder_on_this", { appFolder })
              : t("data_backup.pick_any_folder_e_g_one_text")}
          </p>
        </div>
      )}
    </Sheet>
  );
}

function ExportProgress() {
  return <ProgressView kind="export" state={useBackupProgress(exportProgressEvent)} />;
}

function ImportProgress() {
  return <ProgressView kind="import" state={useBackupProgress(importProgressEvent)} />;
}

// The categories an archive holds, all on; those this version does not know stay on.
export function CategorySheet({
  inspection,
  busy,
  onCancel,
  onRestore,
}: {
  inspection: Inspection | null;
  busy: boolean;
  onCancel: () => void;
  onRestore: (categories: string[]) => void;
}) {
  const { t } = useTranslation();
  const offered = useMemo(() => archiveCategories(inspection?.categories ?? []), [inspection]);
  const [off, setOff] = useState<string[]>([]);
  const chosen = offered.filter((c) => !c.known || !off.includes(c.id)).map((c) => c.id);
  const anyKnown = offered.some((c) => c.known && !off.includes(c.id));
  return (
    <Sheet
      open={inspection !== null}
      onOpenChange={(o) => !o && !busy && onCancel()}
      title={t("data_backup.what_do_you_want_to_restore")}
      description={t("data_backup.only_categories_present_in_this_file")}
      className="backup-sheet"
      footer={
        busy ? undefined : (
          <>
            <Button variant="secondary" onClick={onCancel}>
              {t("common.cancel")}
            </Button>
            <Button variant="primary" disabled={!anyKnown} onClick={() => onRestore(chosen)}>
              {t("data_backup.restore")}
            </Button>
          </>
        )
      }
    >
      {busy ? (
        <ImportProgress />
      ) : (
        <div className="backup-form">
          {inspection?.fromOtherApp && <p className="backup-note">{t("data_backup.other_app_note", { appName: "Qarvo" })}</p>}
          <fieldset className="backup-categories">
            <legend className="k-visually-hidden">{t("data_backup.what_do_you_want_to_restore")}</legend>
            {offered.map((c) =>
              c.known && isKnownCategory(c.id) ? (
                <Checkbox
                  key={c.id}
                  label={t(categoryLabelKeys[c.id])}
                  checked={!off.includes(c.id)}
                  onCheckedChange={(on) => setOff((s) => (on === true ? s.filter((x) => x !== c.id) : [...s, c.id]))}
                />
              ) : (
                <Checkbox
                  key={c.id}
                  label={t("data_backup.legacy_id", { id: c.id })}
                  description={<Badge tone="neutral">{t("data_backup.unsupported")}</Badge>}
                  checked
                  disabled
                />
              ),
            )}
          </fieldset>
        </div>
      )}
    </Sheet>
  );
}

export function BackupList({
  backups,
  userId,
  onChoose,
}: {
  backups: readonly LocalBackup[];
  userId: string | null;
  onChoose: (backup: LocalBackup) => void;
}) {
  const { t, i18n } = useTranslation();
  const date = useMemo(() => new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium", timeStyle: "short" }), [i18n.language]);
  const number = useMemo(() => new Intl.NumberFormat(i18n.language), [i18n.language]);
  // A group is titled by the saved account's name and picture when this device knows them.
  const names = useMemo(() => savedProfiles(), []);
  return (
    <div className="backup-groups">
      {groupBackups(backups, userId).map((g) => {
        const saved = names[g.ownerUserId];
        const title = (typeof saved?.displayName === "string" && saved.displayName) || t("data_backup.profile_id", { id: g.ownerUserId });
        const photo = typeof saved?.photoDataUri === "string" ? saved.photoDataUri : null;
        return (
          <section key={g.ownerUserId} className="backup-group" aria-label={title}>
            <h3>
              {photo && <Picture className="backup-group-photo" src={photo} alt="" />}
              {title}
              {g.mine && <Badge tone="info">{t("data_backup.this_profile")}</Badge>}
            </h3>
            <ul>
              {g.backups.map((b) => (
                <li key={b.path}>
                  <button type="button" className="backup-row" onClick={() => onChoose(b)}>
                    <span>{date.format(new Date(backupTime(b)))}</span>
                    <span className="backup-muted">
                      {[
                        b.messageCount !== undefined ? t("data_backup.formatted_messages", { formatted: number.format(b.messageCount) }) : null,
                        formatSize(b.sizeBytes),
                      ]
                        .filter(Boolean)
                        .join(" · ")}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}

export function LocalBackupsSheet({
  backups,
  userId,
  onChoose,
  onOther,
  onClose,
}: {
  backups: readonly LocalBackup[] | null;
  userId: string | null;
  onChoose: (backup: LocalBackup) => void;
  onOther: () => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  return (
    <Sheet
      open={backups !== null}
      onOpenChange={(o) => !o && onClose()}
      title={t("data_backup.choose_a_backup")}
      description={t("data_backup.these_backups_were_found_in_downloads", { appFolder })}
      className="backup-sheet"
      footer={
        <Button variant="secondary" onClick={onOther}>
          {t("data_backup.choose_another_file")}
        </Button>
      }
    >
      <BackupList backups={backups ?? []} userId={userId} onChoose={onChoose} />
    </Sheet>
  );
}
