import { Dialog } from "radix-ui";
import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { callMethod } from "../../net/callMethod";
import { Button, ErrorState, IconButton, Skeleton, Stack } from "../../kit";
import { useServiceApi } from "../serviceApi";
import type { LegalDocument, LegalKind } from "./api";
import "./legal.css";

// One of the service's documents in a sheet, or in the browser when the service names an
// address for it: the sign-in forms and the account page open them the same way.

const titles: Record<LegalKind, string> = {
  terms: "auth.form.legal_terms",
  privacy: "auth.form.legal_privacy",
  cookies: "auth.form.legal_cookies",
};

type Loaded = { state: "loading" } | { state: "failed" } | { state: "shown"; doc: LegalDocument };

export function LegalDocumentSheet({ kind, onClose }: { kind: LegalKind | null; onClose(): void }) {
  const { t, i18n } = useTranslation();
  const api = useServiceApi();
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  // The caller's handler may change on every render; the document is loaded once a kind.
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);

  const load = useCallback(
    async (which: LegalKind, live: () => boolean) => {
      setLoaded({ state: "loading" });
      try {
        const doc = await api.getLegalDocument(which);
        if (!live()) return;
        if (doc.url) {
          close.current();
          await callMethod("plugin:opener|open_url", { url: doc.url }).catch((e: unknown) =>
            console.warn("[legal] could not open the document:", e),
          );
        } else setLoaded({ state: "shown", doc });
      } catch {
        if (live()) setLoaded({ state: "failed" });
      }
    },
    [api],
  );

  useEffect(() => {
    if (kind === null) return;
    let live = true;
    void load(kind, () => live);
    return () => {
      live = false;
    };
  }, [kind, load]);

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
          {loaded.state === "loading" && (
            <Stack gap={1}>
              <Skeleton width="80%" />
              <Skeleton width="95%" />
              <Skeleton width="60%" />
            </Stack>
          )}
          {loaded.state === "failed" && kind && (
            <ErrorState title={t("auth.couldnt_load_the_document_please_try")} onRetry={() => void load(kind, () => true)} />
          )}
          {loaded.state === "shown" && (
            <div className="legal-sheet-body">
              {stamp(loaded.doc) && <p className="legal-sheet-stamp">{stamp(loaded.doc)}</p>}
              <div className="legal-sheet-text">{loaded.doc.text}</div>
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
