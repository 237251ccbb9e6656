import { useQuery } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { profileDb } from "../../db";
import { Button, Checkbox, Dialog, EmptyState, Skeleton, showToast } from "../../kit";
import { pageServiceDeps } from "../../net/domain";
import { errorText } from "../../net/errors";
import { makeChatApi } from "../chat/api";
import type { Group, GroupsApi } from "./api";
import { addableCandidates } from "./model";
import { storeGroup } from "./store";

// Owner and admins invite more of the people they chat with, up to the group's limit.

export interface AddMembersDialogProps {
  api: GroupsApi;
  group: Group;
  me: string;
  onOpenChange(open: boolean): void;
  onAdded(): void;
}

export function AddMembersDialog({ api, group, me, onOpenChange, onAdded }: AddMembersDialogProps) {
  const { t } = useTranslation();
  const chat = useMemo(() => makeChatApi(pageServiceDeps), []);
  const [chosen, setChosen] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const chats = useQuery({ queryKey: ["groups", "add-candidates"], queryFn: () => chat.listConversations(), retry: false });

  const { candidates, room } = useMemo(() => addableCandidates(group, chats.data?.items ?? [], me), [group, chats.data, me]);
  const full = chosen.length >= room;

  const add = async () => {
    setBusy(true);
    try {
      const next = await api.invite(group.id, chosen);
      let db = null;
      try {
        db = profileDb();
      } catch {
        // No profile database on this page: the group is only kept in memory.
      }
      storeGroup(next, db);
      const known = new Set(group.members.map((m) => m.profileId));
      const added = next.members.filter((m) => !known.has(m.profileId)).length;
      if (added < chosen.length) showToast(t("group_chat.some_people_couldnt_be_invited"), "info");
      onOpenChange(false);
      onAdded();
    } catch (e) {
      showToast(errorText(e, t("group_chat.errors.invite_failed")), "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onOpenChange={onOpenChange}
      title={t("group_chat.add_members")}
      description={t("group_chat.only_people_you_already_chat_with")}
      footer={
        <>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>
            {t("group_chat.cancel")}
          </Button>
          <Button variant="primary" disabled={chosen.length === 0 || busy} loading={busy} onClick={() => void add()}>
            {t("group_chat.add_members")}
          </Button>
        </>
      }
    >
      {chats.isPending ? (
        <Skeleton height={96} />
      ) : candidates.length === 0 || room <= 0 ? (
        <EmptyState title={t("group_chat.no_one_to_add")} />
      ) : (
        <fieldset className="group-create-people">
          <legend>{t("group_chat.people")}</legend>
          {candidates.map((c) => {
            const on = chosen.includes(c.profileId);
            return (
              <Checkbox
                key={c.profileId}
                label={c.name}
                checked={on}
                disabled={!on && full}
                onCheckedChange={(v) => setChosen((list) => (v === true ? [...list, c.profileId] : list.filter((x) => x !== c.profileId)))}
              />
            );
          })}
        </fieldset>
      )}
    </Dialog>
  );
}
