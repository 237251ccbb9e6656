import { useState } from "react";
import { useTranslation } from "react-i18next";
import { profileDb } from "../../db";
import { Button, Checkbox, Dialog, TextField, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import type { Group, GroupsApi } from "./api";
import { groupCandidates, type CandidateChat } from "./model";
import { storeGroup } from "./store";

// "New group": a name and at least one person I already chat with.

export interface CreateGroupDialogProps {
  api: GroupsApi;
  open: boolean;
  onOpenChange(open: boolean): void;
  chats: readonly CandidateChat[];
  nicknames?: Record<string, string>;
  onCreated(group: Group): void;
}

export function CreateGroupDialog({ api, open, onOpenChange, chats, nicknames, onCreated }: CreateGroupDialogProps) {
  const { t } = useTranslation();
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const candidates = groupCandidates(chats, nicknames);
  const ready = name.trim() !== "" && chosen.length > 0 && !busy;

  const close = (o: boolean) => {
    if (!o) {
      setName("");
      setChosen([]);
    }
    onOpenChange(o);
  };

  const create = async () => {
    setBusy(true);
    try {
      const group = await api.createGroup(name.trim(), chosen);
      let db = null;
      try {
        db = profileDb();
      } catch {
        // No profile database on this page: the group is only kept in memory.
      }
      storeGroup(group, db);
      const invited = group.members.filter((m) => m.status === "INVITED").length;
      if (invited < chosen.length) showToast(t("group_chat.some_people_couldnt_be_invited"), "info");
      close(false);
      onCreated(group);
    } catch (e) {
      showToast(errorText(e, t("group_chat.errors.create_failed")), "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={close}
      title={t("group_chat.new_group")}
      description={t("group_chat.only_people_you_already_chat_with")}
      footer={
        <>
          <Button variant="ghost" onClick={() => close(false)}>
            {t("group_chat.cancel")}
          </Button>
          <Button variant="primary" disabled={!ready} loading={busy} onClick={() => void create()}>
            {t("group_chat.create")}
          </Button>
        </>
      }
    >
      <form
        className="group-create"
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) void create();
        }}
      >
        <TextField label={t("group_chat.group_name")} placeholder={t("group_chat.friday_night")} value={name} onChange={(e) => setName(e.target.value)} />
        <fieldset className="group-create-people">
          <legend>{t("group_chat.people")}</legend>
          {candidates.map((c) => (
            <Checkbox
              key={c.profileId}
              label={c.name}
              checked={chosen.includes(c.profileId)}
              onCheckedChange={(on) => setChosen((list) => (on === true ? [...list, c.profileId] : list.filter((x) => x !== c.profileId)))}
            />
          ))}
        </fieldset>
      </form>
    </Dialog>
  );
}
