import { Users } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { profileDb } from "../../db";
import { Button, EmptyState, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import type { Group, GroupsApi } from "./api";
import { removeGroup, storeGroup } from "./store";

// An open invitation: join to see new messages and write, or decline.

export interface InvitationPaneProps {
  api: GroupsApi;
  groupId: string;
  name: string;
  me: string;
  onJoined(group: Group): void;
  onDeclined(): void;
}

export function InvitationPane({ api, groupId, name, me, onJoined, onDeclined }: InvitationPaneProps) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState<"join" | "decline" | null>(null);

  const join = async () => {
    setBusy("join");
    try {
      const group = await api.accept(groupId);
      let db = null;
      try {
        db = profileDb();
      } catch {
        // No profile database on this page.
      }
      storeGroup(group, db);
      onJoined(group);
    } catch (e) {
      showToast(errorText(e, t("group_chat.errors.accept_failed")), "error");
    } finally {
      setBusy(null);
    }
  };

  const decline = async () => {
    setBusy("decline");
    try {
      await api.decline(groupId, me);
      removeGroup(groupId);
      onDeclined();
    } catch (e) {
      showToast(errorText(e, t("group_chat.errors.update_failed")), "error");
    } finally {
      setBusy(null);
    }
  };

  return (
    <section className="thread-pane group-invitation" aria-label={name}>
      <EmptyState
        icon={<Users />}
        title={name}
        description={t("group_chat.join_to_see_new_messages_and")}
        action={
          <div className="group-invitation-actions">
            <Button variant="primary" loading={busy === "join"} disabled={busy !== null} onClick={() => void join()}>
              {t("group_chat.join")}
            </Button>
            <Button variant="ghost" loading={busy === "decline"} disabled={busy !== null} onClick={() => void decline()}>
              {t("group_chat.decline")}
            </Button>
          </div>
        }
      />
    </section>
  );
}
