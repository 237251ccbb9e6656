import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Screen, Stack } from "../../kit";
import { DisguiseSection } from "./DisguiseSection";
import "../settings/settings.css";
import "./disguise.css";

// "/settings/privacy": the disguise selector; the privacy screen's other settings sit
// beside it once they arrive.
export default function PrivacyDisguiseScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <Screen title={t("settings.privacy")} data-screen="/settings/privacy" onBack={() => void navigate("/settings")}>
      <Stack gap={3}>
        <DisguiseSection />
      </Stack>
    </Screen>
  );
}
