import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Screen } from "../../kit";
import { ResetAllSettingsSection } from "./ResetAllSettings";
import { useHighlight } from "./useHighlight";
import "./appearance.css";

// "/settings/data" until the backup and restore sections join it: the reset of every setting.
export default function DataSettingsScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  useHighlight();
  return (
    <Screen title={t("data_backup.backup_restore")} data-screen="/settings/data" onBack={() => void navigate("/settings")}>
      <ResetAllSettingsSection />
    </Screen>
  );
}
