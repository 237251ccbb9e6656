import { AlertTriangle } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Switch, showToast, toast } from "../../kit";
import { profileDb } from "../../db";
import { mediaFiles } from "../../media/files";
import { pageServiceDeps } from "../../net/domain";
import { useAuth } from "../../domain/auth/AuthProvider";
import { uploadProfilePhoto } from "../../domain/media-upload";
import { makeBackupApi } from "../../domain/backup/api";
import { restoreTasks } from "../../domain/backup/RestoreStatus";
import {
  applyRestoredDetails,
  applyRestoredPhotos,
  discardRestored,
  restoredProfileOffer,
  type RestoredProfileDeps,
  type RestoredProfileOffer,
} from "./restoredProfile";
import "../../domain/backup/backup.css";

export const showRestoredProfilePromptEvent = "tz-show-restored-profile-prompt";

function pageDeps(): RestoredProfileDeps {
  const api = makeBackupApi(pageServiceDeps);
  return {
    db: profileDb(),
    api,
    readFile: (file) => mediaFiles().read(file),
    uploadPhoto: async (file) => {
      const answer = await uploadProfilePhoto(file);
      if (typeof answer.hash !== "string") throw new Error("the upload answered no hash");
      return answer.hash;
    },
    report: (id, entry) => restoreTasks().report(id, entry),
    now: Date.now,
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    random: Math.random,
    log: (message, detail) => console.info(message, detail ?? ""),
  };
}

// Asks, once the profile's settings are ready (and again when the restore status asks),
// whether the profile of an imported backup should become this profile.
export function RestoredProfilePrompt({ deps = pageDeps }: { deps?: () => RestoredProfileDeps }) {
  const { t } = useTranslation();
  const { userId, settingsReady } = useAuth();
  const [offer, setOffer] = useState<RestoredProfileOffer | null>(null);
  const [details, setDetails] = useState(true);
  const [photos, setPhotos] = useState(true);
  const [busy, setBusy] = useState(false);

  const evaluate = useCallback(() => {
    // The profile's database may not be open in every frame that mounts this: a failure
    // to read it is no offer.
    void Promise.resolve()
      .then(() => restoredProfileOffer(deps()))
      .then((found) => {
        setDetails(true);
        setPhotos(true);
        setOffer(found);
      })
      .catch((error: unknown) => console.info("[RestoredProfilePrompt] reading the restored profile failed", error));
  }, [deps]);

  useEffect(() => {
    if (userId && settingsReady) evaluate();
  }, [userId, settingsReady, evaluate]);
  useEffect(() => {
    window.addEventListener(showRestoredProfilePromptEvent, evaluate);
    return () => window.removeEventListener(showRestoredProfilePromptEvent, evaluate);
  }, [evaluate]);

  if (!offer) return null;
  const hasDetails = offer.details !== null;
  const hasPhotos = offer.photos.length > 0;

  const decline = async () => {
    setOffer(null);
    await discardRestored(deps(), { details: hasDetails, photos: hasPhotos }).catch(() => {});
  };

  const takeOver = async () => {
    const run = deps();
    setBusy(true);
    setOffer(null);
    const loading = toast.loading(t("restore_status.restoring_your_profile"));
    let failed = false;
    const attempt = async (step: () => Promise<void>) => {
      try {
        await step();
      } catch (error) {
        failed = true;
        console.info("[RestoredProfilePrompt] taking over failed", error);
      }
    };
    if (hasDetails)
      await attempt(() => (details ? applyRestoredDetails(run, offer.details!) : discardRestored(run, { details: true, photos: false })));
    if (hasPhotos)
      await attempt(() => (photos ? applyRestoredPhotos(run, offer.photos) : discardRestored(run, { details: false, photos: true })));
    toast.dismiss(loading);
    setBusy(false);
    if (failed) showToast(t("restore_status.couldnt_restore_everything_youll_be_asked"), "error", 6000);
    else showToast(t("restore_status.profile_restored"), "success");
  };

  return (
    <Dialog
      open
      // Closing without an answer leaves everything for next time.
      onOpenChange={(open) => !open && setOffer(null)}
      title={t("restore_status.take_over_your_previous_profile")}
      description={t("restore_status.your_backup_contains_your_previous_profile")}
      className="restored-profile-dialog"
      footer={
        <>
          <Button variant="secondary" onClick={() => void decline()} disabled={busy}>
            {t("restore_status.dont_take_over")}
          </Button>
          <Button variant="primary" onClick={() => void takeOver()} disabled={busy || !((hasDetails && details) || (hasPhotos && photos))}>
            {t("restore_status.take_over")}
          </Button>
        </>
      }
    >
      {hasDetails && (
        <Switch
          label={t("restore_status.profile_details")}
          description={t("restore_status.name_about_me_tags_looking_for")}
          checked={details}
          onCheckedChange={setDetails}
        />
      )}
      {hasPhotos && (
        <Switch
          label={t("restore_status.profile_photos")}
          description={t("restore_status.count_photos_uploaded_again_and_set", { count: offer.photos.length })}
          checked={photos}
          onCheckedChange={setPhotos}
        />
      )}
      <p className="backup-note restored-profile-warning">
        <AlertTriangle size={16} aria-hidden="true" />
        <span>{t("restore_status.appname_may_recognize_a_banned_accounts", { appName: "Qarvo" })}</span>
      </p>
    </Dialog>
  );
}
