import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ShieldOff } from "lucide-react";
import { useTranslation } from "react-i18next";
import { profileDb, replaceOwnBlockedProfiles } from "../../db";
import { showToast } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { safetyKeys, makeSafetyApi } from "../../domain/safety/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { PeopleScreen, type Person } from "./PeopleList";
import "./automation.css";
import { errorText } from "../../net/errors";

const message = (error: unknown, fallback: string) => errorText(error, fallback);

// "/settings/blocked": whom I blocked, one by one or all at once.
export default function BlockedScreen() {
  const { t } = useTranslation();
  const api = useDomainApi(makeSafetyApi);
  const client = useQueryClient();
  const { userId } = useAuth();
  const blocks = useQuery({
    queryKey: ["blocked-profiles", userId],
    queryFn: async (): Promise<Person[]> => {
      const items = (await api.getBlocks()) as Person[];
      // The list goes into the profile database for backups; a failed write loses nothing here.
      void replaceOwnBlockedProfiles(profileDb(), items.map((p) => p.profileId)).catch((error: unknown) => console.warn("[blocked] not recorded", error));
      return items;
    },
  });

  const forget = (ids: string[] | "all") =>
    client.setQueryData<string[]>(safetyKeys.blockedIds(userId ?? ""), (old) => (ids === "all" ? [] : (old ?? []).filter((id) => !ids.includes(id))));

  const unblock = async (p: Person) => {
    try {
      await api.unblockProfile(p.profileId);
      forget([p.profileId]);
      await blocks.refetch();
    } catch (error) {
      showToast(message(error, t("profile_details.unblock_failed")), "error");
    }
  };
  const unblockAll = async () => {
    try {
      await api.unblockAllProfiles();
      forget("all");
      showToast(t("settings_automation.all_users_unblocked"), "success");
      await blocks.refetch();
    } catch (error) {
      showToast(message(error, t("settings_automation.failed_to_unblock_all_profiles")), "error");
    }
  };

  const people = blocks.data ?? [];
  return (
    <PeopleScreen
      title={t("settings_automation.blocked_accounts")}
      screen="/settings/blocked"
      list={blocks}
      people={people}
      loadFailed={t("settings_automation.failed_to_load_blocked_accounts")}
      empty={{
        icon: <ShieldOff size={28} />,
        title: t("settings_automation.you_have_not_blocked_anyone"),
        description: t("settings_automation.accounts_you_block_wont_be_able"),
      }}
      head={
        <p className="au-muted">
          {people.length === 1
            ? t("settings_automation.count_blocked_account", { count: people.length })
            : t("settings_automation.count_blocked_accounts", { count: people.length })}
        </p>
      }
      action={t("settings_automation.unblock")}
      all={t("settings_automation.unblock_all")}
      allQuestion={t("settings_automation.this_will_unblock_all_blocked_accounts")}
      onAction={unblock}
      onAll={unblockAll}
    />
  );
}
