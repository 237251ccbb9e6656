import { useQuery, useQueryClient } from "@tanstack/react-query";
import { AlertTriangle } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, Dialog, Stack } from "../../kit";
import { accountKeys, accountQueries, type AccountWarning, makeAccountApi } from "../../domain/account/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { GuidelineText } from "./GuidelineText";
import { openTermsPage } from "./links";
import { readableCode, warningExplanationFor, warningExplanations } from "./rules";
import "./status.css";

// The account's warnings, once per profile and page: while there are any, a card asks the
// person to acknowledge them before the app comes back.

function WarningRow({ warning }: { warning: AccountWarning }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const key = warningExplanationFor(warning.warning);
  const title = key ? t(`account_warnings.types.${key}.title`) : readableCode(warning.warning);
  const guideline = key ? warningExplanations[key].guideline : null;
  return (
    <li>
      <span className="status-list-title">
        <span>{title}</span>
        <span>× {warning.count}</span>
      </span>
      {key && (
        <>
          <button type="button" className="status-link" onClick={() => setOpen(true)}>
            {t("account_status.why_am_i_seeing_this")}
          </button>
          <Dialog open={open} onOpenChange={setOpen} title={title}>
            <Stack gap={2}>
              <p>{t(`account_warnings.types.${key}.content`)}</p>
              <p>{t(`account_warnings.types.${key}.reason`)}</p>
              <p>{t(`account_warnings.types.${key}.details`, { defaultValue: "" })}</p>
              {guideline && <GuidelineText guideline={guideline} />}
            </Stack>
          </Dialog>
        </>
      )}
    </li>
  );
}

export function AccountWarningsCard({ warnings, onAcknowledge }: { warnings: AccountWarning[]; onAcknowledge(): Promise<void> }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const acknowledge = async () => {
    setBusy(true);
    setFailed(false);
    try {
      await onAcknowledge();
    } catch (e) {
      console.warn("[account-warnings] acknowledging failed:", e);
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <main className="status-screen" data-gate="account-warnings" data-screen="account-warnings">
      <Card padding="lg" elevated className="status-card">
        <Stack gap={2}>
          <span className="status-icon" data-tone="warning">
            <AlertTriangle aria-hidden="true" />
          </span>
          <h1>{t("account_status.warning")}</h1>
          <p className="status-description">{t("account_status.your_account_has_violated_our_community")}</p>
          <ul className="status-list">
            {warnings.map((w) => (
              <WarningRow key={w.warning} warning={w} />
            ))}
          </ul>
          {failed && (
            <p className="status-error" role="alert">
              {t("account_status.couldnt_acknowledge_the_warnings_please_try")}
            </p>
          )}
          <Stack gap={1}>
            <Button variant="primary" size="lg" fullWidth loading={busy} onClick={() => void acknowledge()}>
              {t("account_status.i_understand_and_agree")}
            </Button>
            <Button variant="ghost" fullWidth onClick={() => void openTermsPage()}>
              {t("account_status.read_our_guidelines")}
            </Button>
          </Stack>
        </Stack>
      </Card>
    </main>
  );
}

export function AccountWarningsGate({ userId, children }: { userId: string; children: ReactNode }) {
  const api = useDomainApi(makeAccountApi);
  const client = useQueryClient();
  const [opened, setOpened] = useState(false);
  const { data } = useQuery(accountQueries.warnings(api, userId));
  useEffect(() => {
    const open = () => setOpened(true);
    // Loaded once and never by time: only the service's word that they changed reloads them.
    const changed = () => void client.invalidateQueries({ queryKey: accountKeys.warnings(userId) });
    window.addEventListener("tz:show-account-warnings", open);
    window.addEventListener("tz:account-warnings-changed", changed);
    return () => {
      window.removeEventListener("tz:show-account-warnings", open);
      window.removeEventListener("tz:account-warnings-changed", changed);
    };
  }, [client, userId]);
  const warnings = data ?? [];
  if (warnings.length === 0 && !opened) return children;
  return (
    <AccountWarningsCard
      warnings={warnings}
      onAcknowledge={async () => {
        await api.acknowledgeAccountWarnings();
        client.setQueryData(accountKeys.warnings(userId), []);
        setOpened(false);
      }}
    />
  );
}
