import { MoreHorizontal } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Avatar, Badge, Banner, Button, ConfirmDialog, IconButton, Menu, MenuItem, Select, Sheet, Skeleton, TextField, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import { useStore } from "../../lib/store";
import type { GroupMember, GroupRole, GroupsApi } from "./api";
import { activeMembers, canManage, memberActions, memberCountLabel, slowModeChoices, slowModeDuration, sortMembers, type MemberAction } from "./model";
import { groupStore } from "./store";
import { useGroup } from "./useGroup";
import { AddMembersDialog } from "./AddMembersDialog";
import "./groups.css";

// "Group info": the members with what I may do to each, and for the owner and admins the
// name and slow mode. A group I am no longer in shows its last snapshot, read-only.

const actionKeys: Record<MemberAction, string> = {
  view_profile: "group_chat.view_profile",
  make_admin: "group_chat.make_admin",
  remove_admin: "group_chat.remove_admin",
  make_owner: "group_chat.make_owner",
  remove: "group_chat.remove_from_group",
  withdraw: "group_chat.withdraw_invite",
};

export interface GroupInfoSheetProps {
  api: GroupsApi;
  groupId: string;
  me: string;
  open: boolean;
  onOpenChange(open: boolean): void;
  // After leaving: the chat marks and archives the conversation.
  onLeft(): void;
}

export function GroupInfoSheet({ api, groupId, me, open, onOpenChange, onLeft }: GroupInfoSheetProps) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const { group, readOnly, loading, error, reload } = useGroup(api, groupId, { enabled: open });
  const stored = useStore(groupStore, (s) => s.groups[groupId]);
  // What I typed; until then the field shows the group's name.
  const [draft, setDraft] = useState<string | null>(null);
  const [leaving, setLeaving] = useState(false);
  const [makingOwner, setMakingOwner] = useState<GroupMember | null>(null);
  const [adding, setAdding] = useState(false);


  const shown = group ?? stored ?? null;
  const name = draft ?? shown?.name ?? "";
  const myRole: GroupRole = readOnly ? "MEMBER" : (shown?.myRole ?? "MEMBER");
  const manage = !readOnly && canManage(myRole);

  const run = async (work: () => Promise<unknown>, fallback: string) => {
    try {
      await work();
      await reload();
    } catch (e) {
      showToast(errorText(e, t(fallback)), "error");
    }
  };

  const act = (m: GroupMember, action: MemberAction) => {
    switch (action) {
      case "view_profile":
        void navigate(`/profile/${m.profileId}`);
        return;
      case "make_admin":
        void run(() => api.setRole(groupId, m.profileId, "ADMIN"), "group_chat.errors.update_failed");
        return;
      case "remove_admin":
        void run(() => api.setRole(groupId, m.profileId, "MEMBER"), "group_chat.errors.update_failed");
        return;
      case "make_owner":
        setMakingOwner(m);
        return;
      case "remove":
      case "withdraw":
        void run(() => api.removeMember(groupId, m.profileId), "group_chat.errors.update_failed");
    }
  };

  const members = shown ? sortMembers(shown.members.filter((m) => !(readOnly && m.profileId === me))) : [];
  const active = members.filter((m) => m.status === "ACTIVE");
  const invited = members.filter((m) => m.status === "INVITED");
  const lastMember = shown ? activeMembers(shown).length <= 1 : false;

  const row = (m: GroupMember) => {
    const actions = readOnly ? [] : memberActions({ id: me, role: myRole }, m);
    const label = m.profileId === me ? t("group_chat.you") : m.displayName || m.profileId;
    return (
      <li key={m.profileId} className="group-member" data-profile={m.profileId}>
        <Avatar name={label} size="sm" decorative />
        <span className="group-member-name">{label}</span>
        {m.status === "INVITED" ? (
          <Badge tone="neutral">{t("group_chat.invited")}</Badge>
        ) : m.role !== "MEMBER" ? (
          <Badge tone="info">{t(m.role === "OWNER" ? "group_chat.role.owner" : "group_chat.role.admin")}</Badge>
        ) : null}
        {actions.length > 0 && (
          <Menu trigger={<IconButton size="sm" variant="ghost" label={t("group_chat.member_actions", { name: label })} icon={<MoreHorizontal />} />}>
            {actions.map((a) => (
              <MenuItem key={a} danger={a === "remove" || a === "withdraw"} onSelect={() => act(m, a)}>
                {t(actionKeys[a])}
              </MenuItem>
            ))}
          </Menu>
        )}
      </li>
    );
  };

  return (
    <Sheet open={open} onOpenChange={onOpenChange} title={t("group_chat.group_info")} description={shown ? memberCountLabel(shown, t) : undefined}>
      <div className="group-info" data-group={groupId}>
        {readOnly && <Banner tone="warning">{t("group_chat.youre_no_longer_in_this_group")}</Banner>}
        {!shown && loading && (
          <div aria-busy="true" className="group-info-skeleton">
            {[0, 1, 2].map((i) => (
              <Skeleton key={i} height={36} />
            ))}
          </div>
        )}
        {!shown && error && (
          <Banner tone="danger" action={<Button size="sm" onClick={() => void reload()}>{t("common.retry")}</Button>}>
            {error}
          </Banner>
        )}
        {shown && manage && (
          <form
            className="group-info-section"
            onSubmit={(e) => {
              e.preventDefault();
              const next = name.trim();
              if (next && next !== shown.name)
                void run(async () => {
                  await api.rename(groupId, next);
                  setDraft(null);
                }, "group_chat.errors.update_failed");
            }}
          >
            <TextField
              label={t("group_chat.group_name")}
              placeholder={t("group_chat.friday_night")}
              hint={t("group_chat.everyone_in_the_group_sees_the")}
              value={name}
              onChange={(e) => setDraft(e.target.value)}
              end={
                <Button size="sm" type="submit" disabled={!name.trim() || name.trim() === shown.name}>
                  {t("group_chat.save")}
                </Button>
              }
            />
            <Select
              label={t("group_chat.slow_mode")}
              hint={t("group_chat.members_can_send_one_message_per")}
              value={String(shown.slowModeSeconds)}
              onValueChange={(v) => void run(() => api.setSlowMode(groupId, Number(v)), "group_chat.errors.update_failed")}
              options={slowModeChoices.map((s) => ({ value: String(s), label: slowModeDuration(s, i18n.language, t("group_chat.off")) }))}
            />
          </form>
        )}
        {shown && manage && (
          <Button className="group-add" onClick={() => setAdding(true)}>
            {t("group_chat.add_members")}
          </Button>
        )}
        {shown && (
          <>
            <ul className="group-members" aria-label={t("group_chat.members")}>
              {active.map(row)}
            </ul>
            {invited.length > 0 && (
              <>
                <h3 className="group-info-heading">{t("group_chat.invited")}</h3>
                <ul className="group-members" aria-label={t("group_chat.invited")}>
                  {invited.map(row)}
                </ul>
              </>
            )}
          </>
        )}
        {shown && !readOnly && (
          <Button variant="danger" className="group-leave" onClick={() => setLeaving(true)}>
            {t("group_chat.leave_group")}
          </Button>
        )}
      </div>
      {adding && shown && <AddMembersDialog api={api} group={shown} me={me} onOpenChange={setAdding} onAdded={() => void reload()} />}
      <ConfirmDialog
        open={leaving}
        onOpenChange={setLeaving}
        title={t("group_chat.leave_group")}
        description={t(lastMember ? "group_chat.youre_the_last_member_so_the" : "group_chat.youll_no_longer_get_messages_from")}
        confirmLabel={t("group_chat.leave_group")}
        cancelLabel={t("group_chat.cancel")}
        danger
        onConfirm={() =>
          void api
            .leave(groupId, me)
            .then(() => {
              onOpenChange(false);
              onLeft();
            })
            .catch((e: unknown) => showToast(errorText(e, t("group_chat.errors.leave_failed")), "error"))
        }
      />
      <ConfirmDialog
        open={makingOwner !== null}
        onOpenChange={(o) => !o && setMakingOwner(null)}
        title={t("group_chat.make_owner")}
        description={t("group_chat.you_become_an_admin")}
        confirmLabel={t("group_chat.make_owner")}
        cancelLabel={t("group_chat.cancel")}
        onConfirm={() => {
          const m = makingOwner;
          setMakingOwner(null);
          if (m) void run(() => api.setRole(groupId, m.profileId, "OWNER"), "group_chat.errors.update_failed");
        }}
      />
    </Sheet>
  );
}
