import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Sheet, Stack, showToast } from "../../kit";
import { useAuth } from "../auth/AuthProvider";
import { LocationPrivacyControls } from "../privacy/LocationPrivacyControls";
import { useChangeMySettings, useMySettings } from "../settings/useMySettings";
import { errorText } from "../../net/errors";

// The map's location privacy: the "Location Preferences" sheet behind the map's button,
// and the first-run dialog that asks the same before the map is first used.

export function LocationPreferencesSheet({ profileId, open, onOpenChange }: { profileId: string; open: boolean; onOpenChange(open: boolean): void }) {
  const { t } = useTranslation();
  return (
    <Sheet open={open} onOpenChange={onOpenChange} title={t("browse_location.location_preferences")}>
      <Stack gap={3}>
        <LocationPrivacyControls profileId={profileId} />
      </Stack>
    </Sheet>
  );
}

export interface MapOnboardingProps {
  profileId: string;
  open: boolean;
  // Done was pressed; the account's choice is being written.
  onDone(): void;
}

export function MapOnboarding({ profileId, open, onDone }: MapOnboardingProps) {
  const { t } = useTranslation();
  const change = useChangeMySettings({
    onError: (error) => showToast(errorText(error, t("api.errors.save_profile")), "error"),
  });
  const done = () => {
    change.mutate({ map: { onboarded: true } });
    onDone();
  };
  return (
    <Dialog
      open={open}
      // Closed without Done, the choice stays unwritten: the dialog comes back on a later visit.
      onOpenChange={(o) => !o && onDone()}
      title={t("browse_location.how_do_you_want_to_be_seen")}
      footer={
        <Button variant="primary" onClick={done}>
          {t("browse_location.done")}
        </Button>
      }
    >
      <Stack gap={3}>
        <LocationPrivacyControls profileId={profileId} />
      </Stack>
    </Dialog>
  );
}

// The first time the map shows while the account has not been through the dialog; once
// closed it stays away for the rest of the visit.
export function useMapOnboarding(mapShown: boolean) {
  const settings = useMySettings();
  const [closed, setClosed] = useState(false);
  const open = mapShown && !closed && settings.data !== undefined && settings.data.map?.onboarded !== true;
  return { open, close: () => setClosed(true) };
}

// The developer screen's look at the dialog. Unlike the other previews it works on the
// real account: showing it resets the account's map choice, and Done writes it again.
export function MapOnboardingPreview({ onClose }: { onClose(): void }) {
  const { userId } = useAuth();
  const { t } = useTranslation();
  const reset = useChangeMySettings({
    onError: (error) => showToast(errorText(error, t("api.errors.save_profile")), "error"),
  });
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    reset.mutate({ map: { onboarded: false } });
  }, [reset]);
  if (!userId) return null;
  return <MapOnboarding profileId={userId} open onDone={onClose} />;
}
