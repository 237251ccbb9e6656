import { useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, showToast, usePointerWording } from "../../kit";
import { errorText } from "../../net/errors";
import { legalKeys, type AcceptedLegal, makeLegalApi } from "../legal/api";
import { settingsKeys } from "../settings/api";
import { useDomainApi } from "../useDomainApi";

// The tracker's consent: asking for it, and deleting what the service keeps, which also
// withdraws it. Deleting is for good, so it takes a second tap on the same button.

const failure = "sexualHealth.that_didnt_work_please_try_again";

// Deletes every dose and encounter on the service and forgets the copies the page holds;
// the consent goes with them.
export function useWithdrawTracking(profileId: string) {
  const { t } = useTranslation();
  const api = useDomainApi(makeLegalApi);
  const client = useQueryClient();
  return async (): Promise<boolean> => {
    try {
      await api.withdrawHealthTracking();
    } catch (e) {
      showToast(errorText(e, t(failure)), "error");
      return false;
    }
    client.setQueryData<AcceptedLegal>(legalKeys.accepted(profileId), (old) =>
      old ? { ...old, consents: old.consents.filter((c) => c !== "HEALTH_TRACKING") } : old,
    );
    client.removeQueries({ queryKey: ["doses"] });
    client.removeQueries({ queryKey: ["encounters"] });
    // The reminders the service sent for the tracker may have gone with it.
    await client.invalidateQueries({ queryKey: settingsKeys.mine() });
    showToast(t("sexualHealth.consent_withdrawn_your_entries_were_deleted"), "success");
    return true;
  };
}

export function useGiveTracking(profileId: string) {
  const { t } = useTranslation();
  const api = useDomainApi(makeLegalApi);
  const client = useQueryClient();
  return async (): Promise<boolean> => {
    try {
      client.setQueryData(legalKeys.accepted(profileId), await api.giveHealthConsents(["HEALTH_TRACKING"]));
      return true;
    } catch (e) {
      showToast(errorText(e, t(failure)), "error");
      return false;
    }
  };
}

// A button that deletes only on its second tap: the first one turns it into the warning.
// Leaving it (focus moving away) takes the warning back.
export function DeleteEverythingButton({ label, onDelete, disabled }: { label: string; onDelete: () => Promise<unknown>; disabled?: boolean }) {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const [armed, setArmed] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <Button
      variant={armed ? "danger" : "ghost"}
      loading={busy}
      disabled={disabled}
      onBlur={() => !busy && setArmed(false)}
      onClick={async () => {
        if (!armed) {
          setArmed(true);
          return;
        }
        setBusy(true);
        try {
          await onDelete();
        } finally {
          setBusy(false);
          setArmed(false);
        }
      }}
    >
      {armed ? t("sexualHealth.tap_again_to_delete_everything", { context: pointer }) : label}
    </Button>
  );
}

// Asked before anything is logged from outside the tracker: in a chat or on a profile.
// Agreeing stores the answer in the consents the page holds, which is what moves the caller on.
export function TrackingConsentDialog({ profileId, onClose }: { profileId: string; onClose: () => void }) {
  const { t } = useTranslation();
  const give = useGiveTracking(profileId);
  const withdraw = useWithdrawTracking(profileId);
  const [busy, setBusy] = useState(false);
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("health_consent.HEALTH_TRACKING.title")}
      description={t("health_consent.HEALTH_TRACKING.text")}
      footer={
        <>
          <DeleteEverythingButton label={t("sexualHealth.delete_entries_stored_so_far")} disabled={busy} onDelete={withdraw} />
          <Button variant="ghost" onClick={onClose}>
            {t("sexualHealth.not_now")}
          </Button>
          <Button
            variant="primary"
            loading={busy}
            onClick={async () => {
              setBusy(true);
              await give();
              setBusy(false);
            }}
          >
            {t("sexualHealth.agree")}
          </Button>
        </>
      }
    >
      <p className="sh-muted">{t("sexualHealth.withdraw_note")}</p>
    </Dialog>
  );
}
