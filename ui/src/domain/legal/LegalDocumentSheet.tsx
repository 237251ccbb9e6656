import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { callMethod } from "../../net/callMethod";
import { Button, ErrorState, IconButton, Skeleton, Stack } from "../../kit";
import { useDomainApi } from "../useDomainApi";
import { legalQueries, type LegalDocument, type LegalKind, makeLegalApi } from "./api";
import "./legal.css";

// One of the service's documents in a sheet, or in the browser when the service names an
// address for it: the sign-in forms and the account page open them the same way.

const titles: Record<LegalKind, string> = {
  terms: "auth.form.legal_terms",
  privacy: "auth.form.legal_privacy",
  cookies: "auth.form.legal_cookies",
};

export function LegalDocumentSheet({ kind, onClose }: { kind: LegalKind | null; onClose(): void }) {
  const { t, i18n } = useTranslation();
  const api = useDomainApi(makeLegalApi);
  const doc = useQuery({ ...legalQueries.document(api, kind ?? "terms"), enabled: kind !== null, retry: false });
  // The caller's handler may change on every render; only the document decides.
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);

  const url = kind !== null ? doc.data?.url : undefined;
  useEffect(() => {
    if (!url) return;
    close.current();
    void callMethod("plugin:opener|open_url", { url }).catch((e: unknown) => console.warn("[legal] could not open the document:", e));
  }, [kind, url]);

  const stamp = (doc: LegalDocument) => {
    if (doc.updatedAt) {
      const date = new Date(doc.updatedAt);
      if (!Number.isNaN(date.getTime()))
        return t("auth.last_updated_date", { date: new Intl.DateTimeFormat(i18n.language, { dateStyle: "long" }).format(date) });
    }
    return doc.version ? t("auth.version_version", { version: doc.version }) : null;
  };

  return (
    <Dialog.Root open={kind !== null} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="legal-sheet-overlay" />
        <Dialog.Content className="legal-sheet" aria-describedby={undefined}>
          <header className="legal-sheet-header">
            <Dialog.Title>{kind ? t(titles[kind]) : ""}</Dialog.Title>
            <Dialog.Close asChild>
              <IconButton label={t("auth.form.close")} icon={<X size={18} />} />
            </Dialog.Close>
          </header>
          {doc.isPending && (
            <Stack gap={1}>
              <Skeleton width="80%" />
              <Skeleton width="95%" />
              <Skeleton width="60%" />
            </Stack>
          )}
          {doc.isError && (
            <ErrorState
              title={t("auth.couldnt_load_the_document_please_try")}
              onRetry={() => void doc.refetch()}
              retrying={doc.isFetching}
            />
          )}
          {doc.data && !doc.data.url && (
            <div className="legal-sheet-body">
              {stamp(doc.data) && <p className="legal-sheet-stamp">{stamp(doc.data)}</p>}
              <div className="legal-sheet-text">{doc.data.text}</div>
            </div>
          )}
          <Dialog.Close asChild>
            <Button variant="secondary">{t("auth.form.close")}</Button>
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
