import { useQuery, useQueryClient } from "@tanstack/react-query";
import { EyeOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { safetyKeys, makeSafetyApi } from "../../domain/safety/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { hideStateEvent } from "../../domain/automation/hides";
import { PeopleScreen, type Person } from "./PeopleList";
import "./automation.css";
import { errorText } from "../../net/errors";

const message = (error: unknown, fallback: string) => errorText(error, fallback);
const announce = (profileId: string) => window.dispatchEvent(new CustomEvent(hideStateEvent, { detail: { profileId, hidden: false } }));

// "/settings/hidden": the profiles kept out of the grid, newest first.
export default function HiddenScreen() {
  const { t } = useTranslation();
  const api = useDomainApi(makeSafetyApi);
  const client = useQueryClient();
  const { userId } = useAuth();
  const hides = useQuery({ queryKey: safetyKeys.hidden(userId ?? ""), queryFn: async (): Promise<Person[]> => (await api.getHiddenProfiles()).map((h) => ({ ...h, profileId: String(h.profileId) })), staleTime: 5_000 });

  const unhide = async (p: Person) => {
    try {
      await api.unhideProfile(p.profileId);
      announce(p.profileId);
      await client.invalidateQueries({ queryKey: safetyKeys.hidden(userId ?? "") });
    } catch (error) {
      showToast(message(error, t("settings_automation.failed_to_unhide_profile")), "error");
    }
  };
  const unhideAll = async () => {
    const before = hides.data ?? [];
    try {
      await api.unhideAllProfiles();
      for (const p of before) announce(p.profileId);
      showToast(t("settings_automation.all_profiles_unhidden"), "success");
      await client.invalidateQueries({ queryKey: safetyKeys.hidden(userId ?? "") });
    } catch (error) {
      showToast(message(error, t("settings_automation.failed_to_unhide_all_profiles")), "error");
    }
  };

  return (
    <PeopleScreen
      title={t("settings_automation.hidden_profiles")}
      screen="/settings/hidden"
      toolbar={<p className="au-muted">{t("settings_automation.profiles_you_hide_are_filtered_out")}</p>}
      list={hides}
      people={hides.data ?? []}
      loadFailed={t("settings_automation.failed_to_load_hidden_profiles")}
      empty={{ icon: <EyeOff size={28} />, title: t("settings_automation.you_have_not_hidden_anyone") }}
      head={<span />}
      action={t("settings_automation.unhide")}
      all={t("settings_automation.unhide_all")}
      allQuestion={t("settings_automation.this_will_unhide_all_hidden_profiles")}
      onAction={unhide}
      onAll={unhideAll}
    />
  );
}
