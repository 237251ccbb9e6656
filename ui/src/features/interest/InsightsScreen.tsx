import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Button, Card, Dialog, ErrorState, Screen, Skeleton, Stack, Switch, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import { useAuth } from "../../domain/auth/AuthProvider";
import { insightsKeys, insightsQueries, makeInsightsApi } from "../../domain/insights/api";
import { legalKeys, legalQueries, makeLegalApi } from "../../domain/legal/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { activeTime, ageLabel, breakdown, percent, positionLabel, tribeLabel, type BreakdownRow } from "./insightsRules";
import "./interest.css";

function Tile({ label, value, bar }: { label: string; value: string | null; bar: number | null }) {
  const { t } = useTranslation();
  return (
    <Card>
      <Stack gap={1}>
        <span className="it-meta">{label}</span>
        <p className="it-tile-value">{value ?? t("interest_page.not_enough_chats_yet")}</p>
        {bar !== null && (
          <div className="it-bar" aria-hidden="true">
            <span style={{ inlineSize: `${Math.round(bar * 100)}%` }} />
          </div>
        )}
      </Stack>
    </Card>
  );
}

function Breakdown({ title, rows, label }: { title: string; rows: BreakdownRow[]; label: (key: string) => string }) {
  const { t } = useTranslation();
  return (
    <Card>
      <Stack gap={1.5}>
        <h2 className="it-heading">{title}</h2>
        {rows.length === 0 ? (
          <p className="it-meta">{t("interest_page.nothing_here_yet")}</p>
        ) : (
          <ul className="it-breakdown">
            {rows.map((r) => (
              <li key={r.key}>
                <span>{label(r.key)}</span>
                <span className="it-bar" aria-hidden="true">
                  <span style={{ inlineSize: `${r.width}%` }} />
                </span>
                <span>{r.count}</span>
              </li>
            ))}
          </ul>
        )}
      </Stack>
    </Card>
  );
}

// The figures the service works out from the user's one-to-one chats, and whether others
// see the first three on the profile (which needs the insights consent).
export default function InsightsScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { userId } = useAuth();
  const profileId = userId ?? "";
  const api = useDomainApi(makeInsightsApi, makeLegalApi);
  const client = useQueryClient();
  const insights = useQuery({ ...insightsQueries.own(api, profileId), enabled: userId !== null });
  const accepted = useQuery({ ...legalQueries.accepted(api, profileId), enabled: userId !== null });
  const shown = accepted.data?.consents.includes("PROFILE_INSIGHTS") ?? false;
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      showToast(errorText(e, t("sexualHealth.that_didnt_work_please_try_again")), "error");
    } finally {
      setBusy(false);
    }
  };
  const agree = () =>
    run(async () => {
      client.setQueryData(legalKeys.accepted(profileId), await api.giveHealthConsents(["PROFILE_INSIGHTS"]));
      setAsking(false);
      await client.invalidateQueries({ queryKey: insightsKeys.own(profileId) });
    });
  const withdraw = () =>
    run(async () => {
      await api.setInsightsShownToOthers(false);
      await client.invalidateQueries({ queryKey: legalKeys.accepted(profileId) });
      await client.invalidateQueries({ queryKey: insightsKeys.own(profileId) });
    });

  let body;
  if (insights.isError)
    body = (
      <ErrorState
        title={t("interest_page.couldnt_load_your_insights")}
        description={errorText(insights.error, "")}
        onRetry={() => void insights.refetch()}
        retrying={insights.isFetching}
      />
    );
  else if (!insights.data)
    body = (
      <div aria-busy="true">
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} height={88} />
        ))}
      </div>
    );
  else {
    const d = insights.data;
    const time = activeTime(d.activeTime);
    const rate = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : null);
    body = (
      <Stack gap={2}>
        <div className="it-tiles">
          <Tile label={t("interest_page.response_rate")} value={percent(d.responseRate)} bar={rate(d.responseRate)} />
          <Tile label={t("interest_page.initiation_rate")} value={percent(d.initiationRate)} bar={rate(d.initiationRate)} />
          <Tile label={t("interest_page.most_active")} value={time ? t(`interest_page.active_times.${time}`) : null} bar={null} />
        </div>
        <Breakdown title={t("interest_page.by_position")} rows={breakdown(d.convosInitiatedByPosition, "position")} label={(k) => t(positionLabel(k) ?? k)} />
        <Breakdown title={t("interest_page.by_tribe")} rows={breakdown(d.convosInitiatedByTribe, "tribe")} label={(k) => t(tribeLabel(k) ?? k)} />
        <Breakdown title={t("interest_page.by_age")} rows={breakdown(d.convosInitiatedByAge, "age")} label={(k) => ageLabel(k) ?? k} />
      </Stack>
    );
  }

  return (
    <Screen title={t("interest_page.insights")} data-screen="/settings/insights" onBack={() => navigate("/settings")}>
      <Stack gap={2}>
        <Card>
          <Switch
            label={t("interest_page.show_insights_on_my_profile")}
            description={shown ? undefined : t("interest_page.only_you_see_this_others_see")}
            checked={shown}
            disabled={!accepted.data || busy}
            onCheckedChange={(on) => (on ? setAsking(true) : void withdraw())}
          />
        </Card>
        {body}
      </Stack>
      <Dialog
        open={asking}
        onOpenChange={setAsking}
        title={t("health_consent.PROFILE_INSIGHTS.title")}
        description={t("health_consent.PROFILE_INSIGHTS.text")}
        footer={
          <>
            <Button variant="ghost" onClick={() => setAsking(false)}>
              {t("sexualHealth.not_now")}
            </Button>
            <Button variant="primary" loading={busy} onClick={() => void agree()}>
              {t("sexualHealth.agree")}
            </Button>
          </>
        }
      >
        <p className="it-meta">{t("sexualHealth.withdraw_note")}</p>
      </Dialog>
    </Screen>
  );
}
