import { RotateCcw } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { profileDb, resetAllSettings as clearDatabaseSettings } from "../../db";
import { Button, ConfirmDialog, SettingsRow, SettingsSection, showToast } from "../../kit";
import { removeKey } from "../../storage/local";
import { useAuth } from "../auth/AuthProvider";
import { resetAutomation } from "../automation/useAutomation";
import { defaultPrivacy, localPrivacy, readReceiptsChangedEvent } from "../privacy/localPrivacy";
import { resetAllSettings } from "./resetAll";

// How long the success toast is readable before the page starts over.
const reloadDelay = 1200;

// The data screen's danger zone: every setting back to its default, after a confirmation.
export function ResetAllSettingsSection({ reload = () => window.location.reload() }: { reload?: () => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const { userId } = useAuth();

  const run = async () => {
    setBusy(true);
    try {
      await resetAllSettings({
        clearDatabaseSettings: () => clearDatabaseSettings(profileDb()),
        resetStores: () => {
          localPrivacy.set(defaultPrivacy);
          window.dispatchEvent(new Event(readReceiptsChangedEvent));
        },
        removeKey: (key) => removeKey(key),
      });
      // Emptied rules are sent as such: with the rows merely gone, the next sign-in would
      // take the copy to be new and merge the service's rules back in.
      if (userId) await resetAutomation(userId);
    } catch (error) {
      console.warn("[settings] reset failed", error);
      setBusy(false);
      setOpen(false);
      showToast(t("data_backup.reset_failed"), "error");
      return;
    }
    setOpen(false);
    showToast(t("data_backup.reset_success"), "success");
    setTimeout(reload, reloadDelay);
  };

  return (
    <SettingsSection title={t("data_backup.danger_zone")}>
      <SettingsRow id="data-reset-all">
        <div className="reset-all-row">
          <div>
            <p className="reset-all-title">{t("data_backup.reset_all_settings")}</p>
            <p className="k-field-hint">{t("data_backup.reset_all_settings_desc")}</p>
          </div>
          <ConfirmDialog
            open={open}
            onOpenChange={(o) => !busy && setOpen(o)}
            trigger={
              <Button variant="danger" iconStart={<RotateCcw size={16} />}>
                {t("data_backup.reset_all_settings")}
              </Button>
            }
            title={t("data_backup.reset_confirm_title")}
            description={t("data_backup.reset_confirm_body")}
            confirmLabel={t("data_backup.reset_confirm")}
            cancelLabel={t("common.cancel")}
            danger
            confirming={busy}
            closeOnConfirm={false}
            onConfirm={() => void run()}
          />
        </div>
      </SettingsRow>
    </SettingsSection>
  );
}
