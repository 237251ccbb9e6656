import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Screen, Skeleton } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { legalQueries, type LegalKind, makeLegalApi } from "../../domain/legal/api";
import { LegalDocumentSheet } from "../../domain/legal/LegalDocumentSheet";
import { useDomainApi } from "../../domain/useDomainApi";
import { accountKeys, makeAccountApi } from "../../domain/account/api";
import { ChangeEmailSheet } from "../../domain/account/ChangeEmailSheet";
import { AccountItem, AccountSection } from "./components";
import { ChangePasswordSheet } from "./ChangePasswordSheet";
import { ConsentsSection } from "./ConsentsSection";
import { DeleteAccountRow } from "./DeleteAccountRow";
import { versionText } from "./rules";
import "../../domain/account/account.css";

// "/settings/account": how the person signs in (e-mail and password, or an external
// provider), the accepted documents and the consents, and the account's deletion.

function SignInSection({ profileId }: { profileId: string }) {
  const { t } = useTranslation();
  const api = useDomainApi(makeAccountApi, makeLegalApi);
  const client = useQueryClient();
  const me = useQuery({ queryKey: accountKeys.me(profileId), queryFn: () => api.getMe() });
  const [sheet, setSheet] = useState<"email" | "password" | null>(null);
  const data = me.data;
  if (data?.signIn === "google" || data?.signIn === "apple") {
    const google = data.signIn === "google";
    return (
      <AccountSection title={t("account_settings.sign_in_section")}>
        <li>
          <AccountItem
            label={google ? t("account_settings.google_account") : t("account_settings.apple_account")}
            value={
              <>
                {data.email ?? ""}
                <br />
                {google ? t("account_settings.you_sign_in_with_google_this") : t("account_settings.you_sign_in_with_apple_this")}
              </>
            }
          />
        </li>
      </AccountSection>
    );
  }
  const emailValue = me.isPending ? (
    <Skeleton width="12rem" />
  ) : data?.email ? (
    `${data.email} · ${data.emailVerified ? t("account_settings.confirmed") : t("account_settings.not_confirmed_yet")}`
  ) : me.isError ? (
    "…"
  ) : (
    t("account_settings.no_e_mail_address")
  );
  return (
    <AccountSection title={t("account_settings.sign_in_section")}>
      <li>
        <AccountItem label={t("account_settings.e_mail_address")} value={emailValue} onClick={() => setSheet("email")} />
      </li>
      <li>
        <AccountItem label={t("account_settings.password")} value={t("account_settings.changing_it_signs_out_all_your")} onClick={() => setSheet("password")} />
      </li>
      <ChangeEmailSheet
        open={sheet === "email"}
        onOpenChange={(open) => setSheet(open ? "email" : null)}
        wasConfirmed={data?.emailVerified === true}
        onChanged={(email) => client.setQueryData(accountKeys.me(profileId), { ...(data ?? {}), email, emailVerified: true })}
      />
      <ChangePasswordSheet open={sheet === "password"} onOpenChange={(open) => setSheet(open ? "password" : null)} />
    </AccountSection>
  );
}

function DocumentsSection({ profileId }: { profileId: string }) {
  const { t, i18n } = useTranslation();
  const api = useDomainApi(makeAccountApi, makeLegalApi);
  const accepted = useQuery(legalQueries.accepted(api, profileId));
  const dateOf = (iso: string | null | undefined) => {
    const date = iso ? new Date(iso) : null;
    return date && !Number.isNaN(date.getTime()) ? new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium" }).format(date) : "";
  };
  const [reading, setReading] = useState<LegalKind | null>(null);
  const row = (kind: LegalKind, label: string, version: string | number | null | undefined, at: string | null | undefined) => {
    const value = accepted.isPending ? (
      <Skeleton width="10rem" />
    ) : version != null && String(version) !== "" ? (
      t("account_settings.version_version_accepted_on_date", { version: versionText(version, i18n.language), date: dateOf(at) })
    ) : (
      t("account_settings.not_accepted_yet")
    );
    return <AccountItem label={label} value={value} onClick={() => setReading(kind)} />;
  };
  return (
    <AccountSection title={t("account_settings.terms_and_privacy")}>
      <li>{row("terms", t("account_settings.terms_of_service"), accepted.data?.termsVersion, accepted.data?.termsAcceptedAt)}</li>
      <li>{row("privacy", t("account_settings.privacy_policy"), accepted.data?.privacyVersion, accepted.data?.privacyAcceptedAt)}</li>
      <LegalDocumentSheet kind={reading} onClose={() => setReading(null)} />
    </AccountSection>
  );
}

export default function AccountScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { userId } = useAuth();
  if (!userId) return null;
  return (
    <Screen title={t("account_settings.title")} onBack={() => void navigate("/settings")} data-screen="/settings/account">
      <div className="account-page">
        <SignInSection profileId={userId} />
        <DocumentsSection profileId={userId} />
        <ConsentsSection profileId={userId} />
        <AccountSection title={t("account_settings.danger_zone")}>
          <li>
            <DeleteAccountRow />
          </li>
        </AccountSection>
      </div>
    </Screen>
  );
}
