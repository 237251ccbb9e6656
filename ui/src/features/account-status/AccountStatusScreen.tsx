import { Ban, Clock, ShieldAlert, ShieldCheck } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { errorText } from "../../net/errors";
import { Button, Card, Checkbox, Dialog, Stack, showToast } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import type { AccountStatus } from "../../domain/auth/session";
import { useSignOutAndForget } from "../../domain/auth/signOut";
import { ExportSheet } from "../../domain/backup/sheets";
import { BanAppealSheet } from "./BanAppealSheet";
import { backupExportRequest, backupRoute, statusProfileId, useProfileDatabaseExists, type BackupNavigationState } from "../../domain/account-status/backup";
import { GuidelineText } from "./GuidelineText";
import { openTermsPage } from "./links";
import {
  banEndOf,
  banExplanationFor,
  banExplanations,
  nextRenderDelay,
  readableCode,
  regions,
  remainingTime,
  statusContent,
  type BanBlock,
  type StatusContent,
  type StatusVariant,
} from "./rules";
import "./status.css";

// The card that replaces the app while the service bans or restricts the account: what
// happened, why, what the person can do (agree, appeal, sign out), and, for a timed ban,
// when it ends. The card changes on its own when the ban runs out.

const titles: Record<StatusVariant, string> = {
  underage: "account_status.underage_account",
  banned: "account_status.banned_title",
  age_verification: "account_status.age_verification_required",
  timed_all_set: "account_status.all_set",
  timed_agreement: "account_status.agreement_required",
  timed_running: "account_status.temporarily_banned",
  restricted: "account_status.restricted_title",
};

// The clock the card reads, moved on just after the ban's end and once a minute before it.
function useNow(endsAt: number | null): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const delay = nextRenderDelay(endsAt, now);
    if (delay === null) return;
    const timer = setTimeout(() => setNow(Date.now()), delay);
    return () => clearTimeout(timer);
  }, [endsAt, now]);
  return now;
}

function Description({ variant }: { variant: StatusVariant }) {
  const { t } = useTranslation();
  switch (variant) {
    case "underage":
      return t("account_status.you_cant_sign_in_until_the");
    case "banned":
      return t("account_status.appname_has_banned_this_accountreason_you", { reason: "" });
    case "age_verification":
      return t("account_status.your_account_needs_an_age_verification");
    case "timed_all_set":
      return t("account_status.youve_accepted_appnames_ban_agreement_theres");
    case "timed_agreement":
      return t("account_status.review_why_it_happened_and_agree");
    case "timed_running":
      return t("account_status.appname_has_temporarily_suspended_this_account");
    case "restricted":
      return t("account_status.your_account_is_currently_restricted_and");
  }
}

function KindLabel({ ban }: { ban: BanBlock }) {
  const { t } = useTranslation();
  if (ban.kind === "underage") return t("account_status.underage");
  if (ban.kind === "profile") return t("account_status.profile_ban");
  if (ban.kind === "temporary") return t("account_status.temporary_ban");
  return readableCode(ban.kindName);
}

function BanDetails({ ban, now }: { ban: BanBlock; now: number }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const key = banExplanationFor(ban.reasons);
  const explanation = key ? banExplanations[key] : null;
  const firstReason = ban.reasons.find((r) => r.trim() !== "");
  const title = key ? t(`account_status.ban_reasons.${key}.title`) : firstReason ? readableCode(firstReason) : t("account_status.no_reason_given");
  const summary =
    key && ban.permanent
      ? t(`account_status.ban_reasons.${key}.summary_banned`, { defaultValue: t(`account_status.ban_reasons.${key}.summary`) })
      : key
        ? t(`account_status.ban_reasons.${key}.summary`)
        : null;
  const endText =
    ban.endsAt !== null
      ? `${t("account_status.ends_in_time", { time: remainingTime(ban.endsAt - now, i18n.language) })} · ${new Intl.DateTimeFormat(i18n.language, {
          dateStyle: "medium",
          timeStyle: "short",
        }).format(ban.endsAt)}`
      : null;
  return (
    <section className="status-block" aria-label={title}>
      <span className="status-kind">
        <KindLabel ban={ban} />
      </span>
      <h2>{title}</h2>
      {summary && <p>{summary}</p>}
      {ban.automated === true && <p>{t("account_status.we_have_used_automated_measures_in")}</p>}
      {ban.automated === false && <p>{t("account_status.a_human_moderator_made_this_decision")}</p>}
      {endText && <p className="status-ends">{endText}</p>}
      {key && (
        <>
          <button type="button" className="status-link" style={{ alignSelf: "flex-start" }} onClick={() => setOpen(true)}>
            {t("account_status.learn_more")}
          </button>
          <Dialog open={open} onOpenChange={setOpen} title={title}>
            <Stack gap={2}>
              <p>{t(`account_status.ban_reasons.${key}.details`)}</p>
              {explanation?.guideline && <GuidelineText guideline={explanation.guideline} />}
            </Stack>
          </Dialog>
        </>
      )}
    </section>
  );
}

function Rows({ content }: { content: StatusContent }) {
  const { t } = useTranslation();
  const rows: [string, string][] = [];
  if (content.region) rows.push([t("account_status.region"), regions[content.region]]);
  if (content.reason) rows.push([t("account_status.reason"), content.reason]);
  if (rows.length === 0) return null;
  return (
    <dl className="status-rows">
      {rows.map(([label, value]) => (
        <div key={label} style={{ display: "contents" }}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function statusIcon(variant: StatusVariant): { icon: ReactNode; tone: string } {
  if (variant === "timed_all_set") return { icon: <ShieldCheck aria-hidden="true" />, tone: "success" };
  if (variant.startsWith("timed")) return { icon: <Clock aria-hidden="true" />, tone: "warning" };
  if (variant === "age_verification" || variant === "restricted") return { icon: <ShieldAlert aria-hidden="true" />, tone: "warning" };
  return { icon: <Ban aria-hidden="true" />, tone: "danger" };
}

function detailsRecord(status: AccountStatus): unknown {
  return status.kind === "banned" ? status.info : status.restriction;
}

// `onLeave` makes it a preview: signing out and accepting only close it, and nothing of
// this device's data is offered.
export function AccountStatusCard({ status, onLeave }: { status: AccountStatus; onLeave?: () => void }) {
  const { t } = useTranslation();
  const { acceptBanAgreement, userId } = useAuth();
  const signOut = useSignOutAndForget();
  const navigate = useNavigate();
  const profileId = statusProfileId(status, userId);
  const now = useNow(banEndOf(status));
  const content = statusContent(status, now);
  const canBackUp = useProfileDatabaseExists(profileId, content?.variant);
  const [agreed, setAgreed] = useState(false);
  const [accepting, setAccepting] = useState(false);
  const [acceptError, setAcceptError] = useState<string | null>(null);
  const [appealOpen, setAppealOpen] = useState(false);
  const [exportingHere, setExportingHere] = useState(false);
  if (!content) return null;
  const { icon, tone } = statusIcon(content.variant);
  const isBan = status.kind === "banned" || content.ban !== null;
  const permanentAppeal = content.ban?.permanent === true && content.appealable;
  const temporaryAppeal = content.ban?.permanent === false && content.appealable;

  const accept = async () => {
    if (onLeave) return onLeave();
    setAccepting(true);
    setAcceptError(null);
    try {
      await acceptBanAgreement();
      showToast(t("account_status.agreement_accepted"));
    } catch (e) {
      setAcceptError(errorText(e, t("account_status.couldnt_accept_the_agreement")));
    } finally {
      setAccepting(false);
    }
  };

  const copyDetails = async () => {
    try {
      await navigator.clipboard.writeText(JSON.stringify(detailsRecord(status), null, 2));
      showToast(t("account_status.details_copied_to_clipboard"));
    } catch (e) {
      console.warn("[account-status] copying the details failed:", e);
    }
  };

  const links: ReactNode[] = [];
  if (temporaryAppeal)
    links.push(
      <button key="appeal" type="button" className="status-link" onClick={() => setAppealOpen(true)}>
        {t("account_status.appeal")}
      </button>,
    );
  links.push(
    <button key="guidelines" type="button" className="status-link" onClick={() => void openTermsPage()}>
      {t("account_status.community_guidelines")}
    </button>,
  );
  if (isBan)
    links.push(
      <button key="copy" type="button" className="status-link" onClick={() => void copyDetails()}>
        {t("account_status.copy_details")}
      </button>,
    );
  const backupExport = canBackUp && profileId !== null && !onLeave ? backupExportRequest(status, profileId) : null;
  // Without a session the backup screen is out of reach (it belongs to a signed-in
  // profile), so the export opens over the card instead.
  const exportHere = backupExport !== null && userId === null;
  if (backupExport) {
    const state: BackupNavigationState = { backupExport };
    const open = exportHere ? () => setExportingHere(true) : () => void navigate(backupRoute, { state });
    links.push(
      <button key="backup" type="button" className="status-link" onClick={open}>
        {t("account_status.back_up_data")}
      </button>,
    );
  }

  return (
    <main
      className="status-screen"
      data-gate={status.kind === "banned" ? "account-banned" : "account-status"}
      data-screen="account-status"
      data-variant={content.variant}
    >
      <Card padding="lg" elevated className="status-card">
        <Stack gap={2}>
          <span className="status-icon" data-tone={tone}>
            {icon}
          </span>
          <h1>{t(titles[content.variant])}</h1>
          <p className="status-description">
            <Description variant={content.variant} />
          </p>
          {content.ban && <BanDetails ban={content.ban} now={now} />}
          <Rows content={content} />
          {content.agreement && (
            <Stack gap={1}>
              <Checkbox
                label={agreed ? t("account_status.read_and_agreed_to_guidelines") : t("account_status.read_and_agree_to_guidelines")}
                checked={agreed}
                onCheckedChange={(v) => setAgreed(v === true)}
              />
              {!agreed && <p className="status-hint">{t("account_status.read_and_agree_to_the_guidelines")}</p>}
            </Stack>
          )}
          {acceptError && (
            <p className="status-error" role="alert">
              {acceptError}
            </p>
          )}
          <Stack gap={1}>
            {content.agreement && (
              <Button variant="primary" size="lg" fullWidth disabled={!agreed} loading={accepting} onClick={() => void accept()}>
                {t("account_status.accept_continue")}
              </Button>
            )}
            {permanentAppeal && (
              <Button variant="primary" size="lg" fullWidth onClick={() => setAppealOpen(true)}>
                {t("account_status.appeal_ban")}
              </Button>
            )}
            <Button variant="ghost" fullWidth onClick={onLeave ?? (() => void signOut().catch(() => {}))}>
              {t("account_status.sign_out")}
            </Button>
          </Stack>
          <nav className="status-links" aria-label={t("account_status.community_guidelines")}>
            {links.flatMap((link, i) => (i === 0 ? [link] : [<span key={`dot-${i}`} aria-hidden="true">·</span>, link]))}
          </nav>
        </Stack>
      </Card>
      <BanAppealSheet open={appealOpen} onOpenChange={setAppealOpen} />
      {exportHere && (
        <ExportSheet
          open={exportingHere}
          onOpenChange={setExportingHere}
          target={{ dbFileName: backupExport.dbFileName, ownerUserId: Number(backupExport.ownerUserId) }}
          offline={backupExport.offline}
        />
      )}
    </main>
  );
}

export default function AccountStatusScreen() {
  const { accountStatus } = useAuth();
  return accountStatus ? <AccountStatusCard status={accountStatus} /> : null;
}
