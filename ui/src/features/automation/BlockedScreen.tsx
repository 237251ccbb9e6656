import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ShieldOff } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { profileDb, replaceOwnBlockedProfiles } from "../../db";
import { Button, ConfirmDialog, EmptyState, ErrorState, Screen, showToast } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { safetyKeys, makeSafetyApi } from "../../domain/safety/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { PeopleList, PeopleSkeleton, type Person } from "./PeopleList";
import "./automation.css";
import { errorText } from "../../net/errors";

const message = (error: unknown, fallback: string) => errorText(error, fallback);

// "/settings/blocked": whom I blocked, one by one or all at once.
export default function BlockedScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const api = useDomainApi(makeSafetyApi);
  const client = useQueryClient();
  const { userId } = useAuth();
  const [busy, setBusy] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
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
    setBusy(p.profileId);
    try {
      await api.unblockProfile(p.profileId);
      forget([p.profileId]);
      await blocks.refetch();
    } catch (error) {
      showToast(message(error, t("profile_details.unblock_failed")), "error");
    } finally {
      setBusy(null);
    }
  };
  const unblockAll = async () => {
    setBusy("all");
    try {
      await api.unblockAllProfiles();
      forget("all");
      showToast(t("settings_automation.all_users_unblocked"), "success");
      await blocks.refetch();
    } catch (error) {
      showToast(message(error, t("settings_automation.failed_to_unblock_all_profiles")), "error");
    } finally {
      setBusy(null);
    }
  };

  const people = blocks.data ?? [];
  return (
    <Screen title={t("settings_automation.blocked_accounts")} data-screen="/settings/blocked" onBack={() => void navigate("/settings")}>
      {blocks.isPending ? (
        <PeopleSkeleton />
      ) : blocks.isError ? (
        <ErrorState
          title={t("settings_automation.failed_to_load_blocked_accounts")}
          onRetry={() => void blocks.refetch()}
          retrying={blocks.isFetching}
          retryLabel={t("settings_automation.refresh")}
        />
      ) : people.length === 0 ? (
        <EmptyState icon={<ShieldOff size={28} />} title={t("settings_automation.you_have_not_blocked_anyone")} description={t("settings_automation.accounts_you_block_wont_be_able")} />
      ) : (
        <>
          <div className="au-list-head">
            <p className="au-muted">
              {people.length === 1
                ? t("settings_automation.count_blocked_account", { count: people.length })
                : t("settings_automation.count_blocked_accounts", { count: people.length })}
            </p>
            <Button variant="danger" size="sm" loading={busy === "all"} onClick={() => setConfirming(true)}>
              {t("settings_automation.unblock_all")}
            </Button>
          </div>
          <PeopleList people={people} actionLabel={t("settings_automation.unblock")} busy={busy} onAction={(p) => void unblock(p)} />
        </>
      )}
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={t("settings_automation.unblock_all")}
        description={t("settings_automation.this_will_unblock_all_blocked_accounts")}
        confirmLabel={t("settings_automation.unblock_all")}
        cancelLabel={t("settings_automation.cancel")}
        danger
        onConfirm={() => void unblockAll()}
      />
    </Screen>
  );
}
