import { useTranslation } from "react-i18next";
import { useLocation } from "react-router";

// A screen that a later part of the UI fills in, named after its route.
export default function Placeholder({ route }: { route: string }) {
  const { t } = useTranslation();
  const { pathname } = useLocation();
  return (
    <main className="screen placeholder" data-screen={route} data-path={pathname}>
      <h1>{route}</h1>
      <p>{t("common.coming_soon")}</p>
    </main>
  );
}
