import { useTranslation } from "react-i18next";
import { Link } from "react-router";

export default function NotFound() {
  const { t } = useTranslation();
  return (
    <main className="app-shell not-found" data-screen="not-found">
      <h1>{t("errors.title")}</h1>
      <p>{t("errors.subtitle")}</p>
      <Link to="/">{t("errors.action_home")}</Link>
    </main>
  );
}
