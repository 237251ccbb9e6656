import { useState } from "react";
import { Trans } from "react-i18next";
import { toastClearance } from "../../kit";
import { LegalDocumentSheet } from "../../domain/legal/LegalDocumentSheet";
import type { LegalKind } from "../../domain/legal/api";

// The agreement line under the auth forms; each document opens in a sheet, or in the
// browser when the service names an address for it.

export function LegalNotice({ which }: { which: "sign_in" | "sign_up" }) {
  const [open, setOpen] = useState<LegalKind | null>(null);

  const link = (kind: LegalKind) => <button type="button" className="auth-link-inline" onClick={() => setOpen(kind)} />;

  return (
    <>
      <p ref={toastClearance} className="auth-legal">
        <Trans
          i18nKey={which === "sign_in" ? "auth.sign_in.legal_notice" : "auth.sign_up.legal_notice"}
          components={{ terms: link("terms"), privacy: link("privacy"), cookies: link("cookies") }}
        />
      </p>
      <LegalDocumentSheet kind={open} onClose={() => setOpen(null)} />
    </>
  );
}
