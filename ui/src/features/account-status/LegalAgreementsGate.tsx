import { useQuery, useQueryClient } from "@tanstack/react-query";
import { FileText } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, Stack } from "../../kit";
import type { LegalInfo } from "../../domain/account/api";
import { legalKeys, legalQueries, type AcceptedLegal, makeLegalApi } from "../../domain/legal/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { openInBrowser } from "./links";
import { isOutdated, legalRows } from "./rules";
import "./status.css";

// New versions of the terms or the privacy policy take the screen until the person
// accepts them. Until both the current and the accepted versions are known the app
// stays: a failed load never locks anyone out.

type Doc = "terms" | "privacy";

function useDate(): (iso: string | null | undefined) => string | null {
  const { i18n } = useTranslation();
  return (iso) => {
    if (!iso) return null;
    const date = new Date(iso);
    return Number.isNaN(date.getTime()) ? null : new Intl.DateTimeFormat(i18n.language, { dateStyle: "long" }).format(date);
  };
}

export function LegalAgreementsCard({
  info,
  accepted,
  onAccept,
}: {
  info: LegalInfo;
  accepted: AcceptedLegal;
  onAccept(versions: { termsVersion?: string | number; privacyVersion?: string | number }): Promise<void>;
}) {
  const { t } = useTranslation();
  const dateOf = useDate();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const outdated = {
    terms: isOutdated(accepted.termsVersion, info.termsVersion),
    privacy: isOutdated(accepted.privacyVersion, info.privacyVersion),
  };
  const shown = legalRows(outdated.terms, outdated.privacy);
  const rows: { doc: Doc; label: string; url: string | null | undefined; acceptedAt: string | null | undefined }[] = [];
  if (shown.terms) rows.push({ doc: "terms", label: t("account_settings.terms_of_service"), url: info.termsUrl, acceptedAt: accepted.termsAcceptedAt });
  if (shown.privacy)
    rows.push({ doc: "privacy", label: t("account_settings.privacy_policy"), url: info.privacyUrl, acceptedAt: accepted.privacyAcceptedAt });

  const accept = async () => {
    const versions: { termsVersion?: string | number; privacyVersion?: string | number } = {};
    if (outdated.terms && info.termsVersion != null) versions.termsVersion = info.termsVersion;
    if (outdated.privacy && info.privacyVersion != null) versions.privacyVersion = info.privacyVersion;
    setBusy(true);
    setFailed(false);
    try {
      await onAccept(versions);
    } catch (e) {
      console.warn("[legal] accepting failed:", e);
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="status-screen" data-gate="legal-agreements" data-screen="legal-agreements">
      <Card padding="lg" elevated className="status-card">
        <Stack gap={2}>
          <span className="status-icon" data-tone="info">
            <FileText aria-hidden="true" />
          </span>
          <h1>{t("account_status.updated_terms")}</h1>
          <p className="status-description">{t("account_status.appname_has_updated_its_policies_please")}</p>
          <ul className="status-list">
            {rows.map((row) => {
              const date = dateOf(row.acceptedAt);
              const state = outdated[row.doc]
                ? t("account_status.new_version_available")
                : date
                  ? t("account_status.accepted_on_date", { date })
                  : t("account_status.already_accepted");
              return (
                <li key={row.doc}>
                  <span className="status-list-title">
                    <span>{row.label}</span>
                    <span>{state}</span>
                  </span>
                  {row.url && (
                    <Button size="sm" variant="secondary" aria-label={`${t("account_status.read")}: ${row.label}`} onClick={() => void openInBrowser(row.url!)}>
                      {t("account_status.read")}
                    </Button>
                  )}
                </li>
              );
            })}
          </ul>
          {failed && (
            <p className="status-error" role="alert">
              {t("account_status.couldnt_confirm_the_agreements_please_try")}
            </p>
          )}
          <Button variant="primary" size="lg" fullWidth loading={busy} onClick={() => void accept()}>
            {t("account_status.accept")}
          </Button>
        </Stack>
      </Card>
    </main>
  );
}

export function LegalAgreementsGate({ userId, children }: { userId: string; children: ReactNode }) {
  const api = useDomainApi(makeLegalApi);
  const client = useQueryClient();
  const [opened, setOpened] = useState(false);
  const info = useQuery(legalQueries.info(api)).data;
  const accepted = useQuery(legalQueries.accepted(api, userId)).data;
  useEffect(() => {
    const open = () => setOpened(true);
    window.addEventListener("tz:show-legal-agreements", open);
    return () => window.removeEventListener("tz:show-legal-agreements", open);
  }, []);
  if (!info || !accepted) return children;
  const outdated = isOutdated(accepted.termsVersion, info.termsVersion) || isOutdated(accepted.privacyVersion, info.privacyVersion);
  if (!outdated && !opened) return children;
  return (
    <LegalAgreementsCard
      info={info}
      accepted={accepted}
      onAccept={async (versions) => {
        const answer = await api.acceptLegalAgreements(versions);
        client.setQueryData(legalKeys.accepted(userId), answer);
        setOpened(false);
      }}
    />
  );
}
