import { useQuery, useQueryClient } from "@tanstack/react-query";
import { EyeOff } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Button, ConfirmDialog, EmptyState, ErrorState, Screen, showToast } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { safetyKeys, makeSafetyApi } from "../../domain/safety/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { hideStateEvent } from "../../domain/automation/hides";
import { PeopleList, PeopleSkeleton, type Person } from "./PeopleList";
import "./automation.css";
import { errorText } from "../../net/errors";

const message = (error: unknown, fallback: string) => errorText(error, fallback);
const announce = (profileId: string) => window.dispatchEvent(new CustomEvent(hideStateEvent, { detail: { profileId, hidden: false } }));

// "/settings/hidden": the profiles kept out of the grid, newest first.
export default function HiddenScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const api = useDomainApi(makeSafetyApi);
  const client = useQueryClient();
  const { userId } = useAuth();
  const [busy, setBusy] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const hides = useQuery({ queryKey: safetyKeys.hidden(userId ?? ""), queryFn: async (): Promise<Person[]> => (await api.getHiddenProfiles()).map((h) => ({ ...h, profileId: String(h.profileId) })), staleTime: 5_000 });

  const unhide = async (p: Person) => {
    setBusy(p.profileId);
    try {
      await api.unhideProfile(p.profileId);
      announce(p.profileId);
      await client.invalidateQueries({ queryKey: safetyKeys.hidden(userId ?? "") });
    } catch (error) {
      showToast(message(error, t("settings_automation.failed_to_unhide_profile")), "error");
    } finally {
      setBusy(null);
    }
  };
  const unhideAll = async () => {
    setBusy("all");
    const before = hides.data ?? [];
    try {
      await api.unhideAllProfiles();
      for (const p of before) announce(p.profileId);
      showToast(t("settings_automation.all_profiles_unhidden"), "success");
      await client.invalidateQueries({ queryKey: safetyKeys.hidden(userId ?? "") });
    } catch (error) {
      showToast(message(error, t("settings_automation.failed_to_unhide_all_profiles")), "error");
    } finally {
      setBusy(null);
    }
  };

  const people = hides.data ?? [];
  return (
    <Screen
      title={t("settings_automation.hidden_profiles")}
      data-screen="/settings/hidden"
      onBack={() => void navigate("/settings")}
      toolbar={<p className="au-muted">{t("settings_automation.profiles_you_hide_are_filtered_out")}</p>}
    >
      {hides.isPending ? (
        <PeopleSkeleton />
      ) : hides.isError ? (
        <ErrorState
          title={t("settings_automation.failed_to_load_hidden_profiles")}
          onRetry={() => void hides.refetch()}
          retrying={hides.isFetching}
          retryLabel={t("settings_automation.refresh")}
        />
      ) : people.length === 0 ? (
        <EmptyState icon={<EyeOff size={28} />} title={t("settings_automation.you_have_not_hidden_anyone")} />
      ) : (
        <>
          <div className="au-list-head">
            <span />
            <Button variant="danger" size="sm" loading={busy === "all"} onClick={() => setConfirming(true)}>
              {t("settings_automation.unhide_all")}
            </Button>
          </div>
          <PeopleList people={people} actionLabel={t("settings_automation.unhide")} busy={busy} onAction={(p) => void unhide(p)} />
        </>
      )}
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={t("settings_automation.unhide_all")}
        description={t("settings_automation.this_will_unhide_all_hidden_profiles")}
        confirmLabel={t("settings_automation.unhide_all")}
        cancelLabel={t("settings_automation.cancel")}
        danger
        onConfirm={() => void unhideAll()}
      />
    </Screen>
  );
}
