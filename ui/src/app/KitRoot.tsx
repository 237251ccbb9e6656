import { useMemo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { KitProvider, type KitTexts } from "../kit";

// The kit speaking the UI language and reading in its direction (Radix menus, sliders
// and tabs turn their arrow keys with it); mounted once around the app.
export function KitRoot({ children }: { children: ReactNode }) {
  const { t, i18n } = useTranslation();
  const dir = typeof i18n.dir === "function" && i18n.dir() === "rtl" ? "rtl" : "ltr";
  const texts = useMemo<Partial<KitTexts>>(
    () => ({
      showPassword: t("auth.form.show_password"),
      hidePassword: t("auth.form.hide_password"),
      retry: t("common.retry"),
      close: t("common.close"),
      back: t("auth.back"),
      loading: t("browse_page.loading"),
      notifications: t("privacy.notifications"),
    }),
    [t],
  );
  return (
    <KitProvider dir={dir} texts={texts}>
      {children}
    </KitProvider>
  );
}
