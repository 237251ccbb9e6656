import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Fragment, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "../../lib/store";
import { Banner, Button, Dialog, Skeleton, Slider, Switch, showToast } from "../../kit";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { legalKeys, legalQueries, makeLegalApi } from "../legal/api";
import { locationKeys } from "../location/api";
import { locationPrecision, precisionNotice } from "../location/precision";
import { useFollowsDevice } from "../location/preferences";
import { profileQueries, makeProfilesApi } from "../profiles/api";
import { useDomainApi } from "../useDomainApi";
import { useChangeMySettings, useMySettings } from "../settings/useMySettings";
import { randomizer, randomizerLabel, randomizerPosition, regionNotice } from "./locationRules";
import { useShowDistance } from "./useShowDistance";

// How far away others see the user and whether the map shows them: the distance on the
// own profile, the map switch (which needs the map consent first) and the randomizer
// that blurs the shown position. Every change shows at once and is put back on failure.
// The privacy screen lays them out as settings rows, the map's sheet and its first-run
// dialog as a plain stack: `row` wraps each control.

export interface LocationPrivacyControlsProps {
  profileId: string;
  row?: (id: string, content: ReactNode) => ReactNode;
}

const plainRow = (id: string, content: ReactNode) => <Fragment key={id}>{content}</Fragment>;

export function LocationPrivacyControls({ profileId, row = plainRow }: LocationPrivacyControlsProps) {
  const { t } = useTranslation();
  const api = useDomainApi(makeLegalApi, makeProfilesApi);
  const client = useQueryClient();
  const { unitsPreset } = usePreferences();
  const settings = useMySettings();
  const own = useQuery(profileQueries.own(api));
  const accepted = useQuery(legalQueries.accepted(api, profileId));
  const [asking, setAsking] = useState(false);
  const [consenting, setConsenting] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);

  const refreshMapPosition = () => void client.invalidateQueries({ queryKey: locationKeys.ownPosition(profileId) });
  const change = useChangeMySettings({
    onError: (error) => showToast(error instanceof Error && error.message ? error.message : t("api.errors.save_profile"), "error"),
  });
  const changeMap = (map: { showOnMap?: boolean; fuzzRadiusMeters?: number }) => change.mutate({ map }, { onSuccess: refreshMapPosition });

  const distance = useShowDistance(api, own.data, () => showToast(t("browse_location.could_not_update_distance_setting"), "error"));

  const mapConsent = accepted.data?.consents.includes("MAP_VISIBILITY") ?? false;
  const onShowOnMap = (on: boolean) => {
    if (on && !mapConsent) setAsking(true);
    else changeMap({ showOnMap: on });
  };
  const agree = async () => {
    setConsenting(true);
    try {
      client.setQueryData(legalKeys.accepted(profileId), await api.giveHealthConsents(["MAP_VISIBILITY"]));
      setAsking(false);
      changeMap({ showOnMap: true });
    } catch (error) {
      showToast(error instanceof Error && error.message ? error.message : t("account_settings.couldnt_save_consent"), "error");
    } finally {
      setConsenting(false);
    }
  };

  const map = settings.data?.map;
  const position = dragged ?? randomizerPosition(map?.fuzzRadiusMeters);
  const label = (value: number | null | undefined) => {
    const shown = randomizerLabel(value, unitsPreset);
    return "value" in shown ? t(shown.key, { value: shown.value }) : t(shown.key);
  };
  const notice = regionNotice(own.data?.distanceRegion);
  const rough = precisionNotice(useStore(locationPrecision), useFollowsDevice());

  return (
    <>
      {notice && row("privacy-distance-region", <Banner tone="warning">{t(notice)}</Banner>)}
      {rough && row("privacy-location-precision", <Banner tone="info">{"km" in rough ? t(rough.key, { km: rough.km }) : t(rough.key)}</Banner>)}
      {row(
        "privacy-show-distance",
        distance.checked !== undefined ? (
          <Switch label={t("browse_location.show_my_distance")} checked={distance.checked} onCheckedChange={distance.set} />
        ) : (
          <Skeleton width="50%" />
        ),
      )}
      {settings.data ? (
        <>
          {row("privacy-show-on-map", <Switch label={t("browse_location.show_me_on_map")} checked={map?.showOnMap ?? false} onCheckedChange={onShowOnMap} />)}
          {row(
            "privacy-location-randomizer",
            <Slider
              label={t("browse_location.location_randomizer")}
              showValue
              formatValue={() => label(dragged ?? map?.fuzzRadiusMeters)}
              min={randomizer.min}
              max={randomizer.max}
              step={randomizer.step}
              value={[position]}
              onValueChange={([v]) => setDragged(v ?? null)}
              onValueCommit={([v]) => {
                setDragged(null);
                if (v !== undefined && v !== map?.fuzzRadiusMeters) changeMap({ fuzzRadiusMeters: v });
              }}
            />,
          )}
        </>
      ) : (
        settings.isPending &&
        row(
          "privacy-show-on-map",
          <>
            <Skeleton width="60%" />
            <Skeleton width="80%" />
          </>,
        )
      )}
      <Dialog
        open={asking}
        onOpenChange={(o) => !o && setAsking(false)}
        title={t("health_consent.MAP_VISIBILITY.title")}
        description={t("health_consent.MAP_VISIBILITY.text")}
        footer={
          <>
            <Button variant="ghost" onClick={() => setAsking(false)}>
              {t("account_settings.not_now")}
            </Button>
            <Button variant="primary" loading={consenting} onClick={() => void agree()}>
              {t("account_settings.agree")}
            </Button>
          </>
        }
      />
    </>
  );
}
