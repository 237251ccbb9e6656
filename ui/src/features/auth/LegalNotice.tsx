import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import { useState } from "react";
import { Trans, useTranslation } from "react-i18next";
import { callMethod } from "../../net/callMethod";
import { Button, ErrorState, IconButton, Skeleton, Stack } from "../../kit";
import type { LegalDocument } from "../legal/api";
import { useServiceApi } from "../serviceApi";

// The agreement line under the auth forms; each document opens in a sheet, or in the
// browser when the service names an address for it.

type Kind = "terms" | "privacy" | "cookies";

const titles: Record<Kind, string> = {
  terms: "auth.form.legal_terms",
  privacy: "auth.form.legal_privacy",
  cookies: "auth.form.legal_cookies",
};

type Sheet = { kind: Kind; state: "loading" } | { kind: Kind; state: "failed" } | { kind: Kind; state: "shown"; doc: LegalDocument };

export function LegalNotice({ which }: { which: "sign_in" | "sign_up" }) {
  const { t, i18n } = useTranslation();
  const api = useServiceApi();
  const [sheet, setSheet] = useState<Sheet | null>(null);

  const open = async (kind: Kind) => {
    setSheet({ kind, state: "loading" });
    try {
      const doc = await api.getLegalDocument(kind);
      if (doc.url) {
        setSheet(null);
        await callMethod("plugin:opener|open_url", { url: doc.url }).catch((e: unknown) =>
          console.warn("[auth] could not open the document:", e),
        );
      } else setSheet({ kind, state: "shown", doc });
    } catch {
      setSheet({ kind, state: "failed" });
    }
  };

  const link = (kind: Kind) => (
    <button type="button" className="auth-link-inline" onClick={() => void open(kind)} />
  );

  const stamp = (doc: LegalDocument) => {
    if (doc.updatedAt) {
      const date = new Date(doc.updatedAt);
      if (!Number.isNaN(date.getTime()))
        return t("auth.last_updated_date", { date: new Intl.DateTimeFormat(i18n.language, { dateStyle: "long" }).format(date) });
    }
    return doc.version ? t("auth.version_version", { version: doc.version }) : null;
  };

  return (
    <>
      <p className="auth-legal">
        <Trans
          i18nKey={which === "sign_in" ? "auth.sign_in.legal_notice" : "auth.sign_up.legal_notice"}
          components={{ terms: link("terms"), privacy: link("privacy"), cookies: link("cookies") }}
        />
      </p>
      <Dialog.Root open={sheet !== null} onOpenChange={(o) => !o && setSheet(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="auth-sheet-overlay" />
          <Dialog.Content className="auth-sheet" aria-describedby={undefined}>
            <header className="auth-sheet-header">
              <Dialog.Title>{sheet ? t(titles[sheet.kind]) : ""}</Dialog.Title>
              <Dialog.Close asChild>
                <IconButton label={t("auth.form.close")} icon={<X size={18} />} />
              </Dialog.Close>
            </header>
            {sheet?.state === "loading" && (
              <Stack gap={1}>
                <Skeleton width="80%" />
                <Skeleton width="95%" />
                <Skeleton width="60%" />
              </Stack>
            )}
            {sheet?.state === "failed" && (
              <ErrorState title={t("auth.couldnt_load_the_document_please_try")} onRetry={() => void open(sheet.kind)} />
            )}
            {sheet?.state === "shown" && (
              <div className="auth-sheet-body">
                {stamp(sheet.doc) && <p className="auth-subtitle">{stamp(sheet.doc)}</p>}
                <div className="auth-sheet-text">{sheet.doc.text}</div>
              </div>
            )}
            <Dialog.Close asChild>
              <Button variant="secondary">{t("auth.form.close")}</Button>
            </Dialog.Close>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}
