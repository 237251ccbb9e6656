import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, Dialog, Stack, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import { insightsKeys, insightsQueries, makeInsightsApi } from "../../domain/insights/api";
import { legalKeys, legalQueries, type AcceptedLegal, makeLegalApi } from "../../domain/legal/api";
import { settingsKeys, settingsQueries, makeSettingsApi } from "../../domain/settings/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { AccountItem, AccountSection } from "./components";
import { consentGiven, type ConsentName } from "./rules";

// The consents the person gave, each with when; a tap gives a missing one or withdraws a
// given one. Withdrawing the tracker or the profile's health details deletes data for good.

const labels: Record<ConsentName, string> = {
  HEALTH_TRACKING: "account_settings.health_tracker",
  PROFILE_HEALTH_DETAILS: "account_settings.health_details_on_your_profile",
  PERSONALIZED_ADS: "account_settings.personalized_ads",
  MAP_VISIBILITY: "account_settings.shown_on_the_map",
  PROFILE_INSIGHTS: "account_settings.insights_on_your_profile",
};

const messages: Record<ConsentName, string> = {
  HEALTH_TRACKING: "account_settings.consent_messages.HEALTH_TRACKING",
  PROFILE_HEALTH_DETAILS: "account_settings.consent_messages.PROFILE_HEALTH_DETAILS",
  PERSONALIZED_ADS: "account_settings.consent_messages.PERSONALIZED_ADS",
  MAP_VISIBILITY: "account_settings.consent_messages.MAP_VISIBILITY",
  PROFILE_INSIGHTS: "account_settings.consent_messages.PROFILE_INSIGHTS",
};

const sheets: Record<Exclude<ConsentName, "PERSONALIZED_ADS">, { title: string; text: string }> = {
  HEALTH_TRACKING: { title: "health_consent.HEALTH_TRACKING.title", text: "health_consent.HEALTH_TRACKING.text" },
  PROFILE_HEALTH_DETAILS: { title: "health_consent.PROFILE_HEALTH_DETAILS.title", text: "health_consent.PROFILE_HEALTH_DETAILS.text" },
  MAP_VISIBILITY: { title: "health_consent.MAP_VISIBILITY.title", text: "health_consent.MAP_VISIBILITY.text" },
  PROFILE_INSIGHTS: { title: "health_consent.PROFILE_INSIGHTS.title", text: "health_consent.PROFILE_INSIGHTS.text" },
};

const permanent = new Set<ConsentName>(["HEALTH_TRACKING", "PROFILE_HEALTH_DETAILS"]);

export function ConsentsSection({ profileId }: { profileId: string }) {
  const { t, i18n } = useTranslation();
  const api = useDomainApi(makeInsightsApi, makeLegalApi, makeSettingsApi);
  const client = useQueryClient();
  const accepted = useQuery(legalQueries.accepted(api, profileId)).data;
  const settings = useQuery(settingsQueries.mine(api)).data;
  const insights = useQuery({ ...insightsQueries.own(api, profileId), retry: false });
  const [giving, setGiving] = useState<ConsentName | null>(null);
  const [withdrawing, setWithdrawing] = useState<ConsentName | null>(null);
  const [busy, setBusy] = useState(false);

  const consents = accepted?.consents ?? [];
  const store = (answer: AcceptedLegal) => client.setQueryData(legalKeys.accepted(profileId), answer);
  const dropConsent = (name: ConsentName) =>
    client.setQueryData<AcceptedLegal>(legalKeys.accepted(profileId), (old) =>
      old ? { ...old, consents: old.consents.filter((c) => c !== name) } : old,
    );

  const shown: ConsentName[] = ["HEALTH_TRACKING", "PROFILE_HEALTH_DETAILS", "PERSONALIZED_ADS", "MAP_VISIBILITY"];
  if (insights.data) shown.push("PROFILE_INSIGHTS");

  const state = (name: ConsentName) => {
    if (!consentGiven(name, consents, settings?.ads?.personalized)) return t("account_settings.not_agreed");
    const at = accepted?.consentTimes[name];
    const date = at ? new Date(at) : null;
    return date && !Number.isNaN(date.getTime())
      ? t("account_settings.agreed_on_date", { date: new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium" }).format(date) })
      : t("account_settings.agreed");
  };

  const run = async (work: () => Promise<void>, done?: string) => {
    setBusy(true);
    try {
      await work();
      if (done) showToast(done);
    } catch (e) {
      showToast(errorText(e, t("account_settings.couldnt_save_consent")), "error");
    } finally {
      setBusy(false);
      setGiving(null);
      setWithdrawing(null);
    }
  };

  const give = (name: ConsentName) =>
    run(async () => {
      if (name === "PERSONALIZED_ADS") {
        client.setQueryData(settingsKeys.mine(), await api.updateMySettings({ ads: { personalized: true } }));
        await client.invalidateQueries({ queryKey: legalKeys.accepted(profileId) });
        return;
      }
      store(await api.giveHealthConsents([name]));
      if (name === "PROFILE_INSIGHTS") await client.invalidateQueries({ queryKey: insightsKeys.own(profileId) });
    }, t("account_settings.consent_given"));

  const withdraw = (name: ConsentName) => {
    switch (name) {
      case "HEALTH_TRACKING":
        return run(async () => {
          await api.withdrawHealthTracking();
          dropConsent(name);
          client.removeQueries({ queryKey: ["doses"] });
          client.removeQueries({ queryKey: ["encounters"] });
          await client.invalidateQueries({ queryKey: settingsKeys.mine() });
        }, t("account_settings.consent_withdrawn_your_entries_were_deleted"));
      case "PROFILE_HEALTH_DETAILS":
        return run(async () => {
          store(await api.withdrawProfileHealth());
          await client.invalidateQueries({ queryKey: ["profile", profileId] });
        }, t("account_settings.consent_withdrawn_the_details_were_removed"));
      case "MAP_VISIBILITY":
        return run(async () => {
          store(await api.withdrawMapVisibility());
          await client.invalidateQueries({ queryKey: settingsKeys.mine() });
        }, t("account_settings.consent_withdrawn_youre_no_longer_shown"));
      case "PROFILE_INSIGHTS":
        return run(async () => {
          await api.setInsightsShownToOthers(false);
          dropConsent(name);
          await client.invalidateQueries({ queryKey: insightsKeys.own(profileId) });
        }, t("account_settings.consent_withdrawn"));
      case "PERSONALIZED_ADS":
        return run(async () => {
          client.setQueryData(settingsKeys.mine(), await api.updateMySettings({ ads: { personalized: false } }));
          await client.invalidateQueries({ queryKey: ["ads"] });
          await client.invalidateQueries({ queryKey: legalKeys.accepted(profileId) });
        }, t("account_settings.consent_withdrawn"));
    }
  };

  const open = (name: ConsentName) => {
    if (consentGiven(name, consents, settings?.ads?.personalized)) setWithdrawing(name);
    else setGiving(name);
  };

  const giveSheet = giving && giving !== "PERSONALIZED_ADS" ? sheets[giving] : null;
  return (
    <AccountSection title={t("account_settings.your_consents")}>
      {shown.map((name) => (
        <li key={name}>
          <AccountItem label={t(labels[name])} value={accepted ? state(name) : "…"} onClick={accepted ? () => open(name) : undefined} />
        </li>
      ))}
      <Dialog
        open={giving !== null}
        onOpenChange={(o) => !o && setGiving(null)}
        title={giving === "PERSONALIZED_ADS" ? t("ad_consent.title") : giveSheet ? t(giveSheet.title) : ""}
        description={giving === "PERSONALIZED_ADS" ? t("ad_consent.text") : giveSheet ? t(giveSheet.text) : ""}
        footer={
          <>
            <Button variant="ghost" onClick={() => setGiving(null)}>
              {t("account_settings.not_now")}
            </Button>
            <Button variant="primary" loading={busy} onClick={() => giving && void give(giving)}>
              {t("account_settings.agree")}
            </Button>
          </>
        }
      >
        {giving === "HEALTH_TRACKING" && (
          <Stack gap={1}>
            <Button
              variant="secondary"
              onClick={() =>
                void run(async () => {
                  await api.withdrawHealthTracking();
                }, t("account_settings.stored_entries_deleted"))
              }
            >
              {t("account_settings.delete_entries_stored_so_far")}
            </Button>
          </Stack>
        )}
      </Dialog>
      <ConfirmDialog
        open={withdrawing !== null}
        onOpenChange={(o) => !o && setWithdrawing(null)}
        title={t("account_settings.withdraw_consent")}
        description={
          withdrawing
            ? `${t(messages[withdrawing])}${permanent.has(withdrawing) ? ` ${t("account_settings.this_cant_be_undone")}` : ""}`
            : ""
        }
        confirmLabel={t("account_settings.withdraw")}
        cancelLabel={t("common.cancel")}
        danger
        confirming={busy}
        closeOnConfirm={false}
        onConfirm={() => withdrawing && void withdraw(withdrawing)}
      />
    </AccountSection>
  );
}
