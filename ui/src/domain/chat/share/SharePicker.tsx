import { Search } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { listConversations, profileDb } from "../../../db";
import { Avatar, Button, Checkbox, Dialog, EmptyState, ErrorState, Input, Skeleton, Switch, showToast } from "../../../kit";
import { proxiedAddress, thumbnailAddress } from "../../../media/addresses";
import { pageServiceDeps } from "../../../net/domain";
import { errorText } from "../../../net/errors";
import { makeChatApi } from "../api";
import { useNicknames } from "../nicknames";
import { sendRequest } from "../messages";
import { filterShareChats, shareCandidates, shareToChats, type ShareChat, type SharedProfile } from "./sharePicker";
import "./share.css";

export interface SharePickerProps {
  profile: SharedProfile;
  me: string;
  onClose(): void;
  // With exactly one chat chosen and sent, that chat is opened.
  onOpenChat(conversationId: string): void;
  // Stand-ins for the database and the service (the developer preview).
  load?: () => Promise<ShareChat[]>;
  send?: (chat: ShareChat) => Promise<unknown>;
}

type Load = { state: "loading" } | { state: "ready"; chats: ShareChat[] } | { state: "failed"; error: string };

const photoOf = (hash: string | null) => (hash ? (proxiedAddress(thumbnailAddress(hash, "75x75")) as string) : undefined);

export function SharePicker({ profile, me, onClose, onOpenChat, load, send }: SharePickerProps) {
  const { t } = useTranslation();
  const [list, setList] = useState<Load>({ state: "loading" });
  const [query, setQuery] = useState("");
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [chosen, setChosen] = useState<string[]>([]);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);

  const fetchChats = useCallback(() => {
    const loading = load ? load() : listConversations(profileDb()).then((stored) => shareCandidates(stored, me, profile.profileId));
    loading.then(
      (chats) => setList({ state: "ready", chats }),
      (e: unknown) => setList({ state: "failed", error: errorText(e, t("chat.share_profile.load_failed")) }),
    );
  }, [load, me, profile.profileId, t]);
  useEffect(fetchChats, [fetchChats]);
  const read = () => {
    setList({ state: "loading" });
    fetchChats();
  };

  const chats = useMemo(() => (list.state === "ready" ? list.chats : []), [list]);
  const { nicknames } = useNicknames(useMemo(() => chats.map((c) => c.partner ?? ""), [chats]));
  const shown = filterShareChats(chats, query, favoritesOnly, nicknames);
  const sending = progress !== null;

  const toggle = (id: string, on: boolean) => setChosen((ids) => (on ? [...ids, id] : ids.filter((x) => x !== id)));

  const submit = async () => {
    const targets = chats.filter((c) => chosen.includes(c.id));
    if (targets.length === 0) return;
    const api = send ? null : makeChatApi(pageServiceDeps);
    const deliver =
      send ?? ((chat: ShareChat) => api!.sendMessage(sendRequest(chat.target, { kind: "ProfileLink", profileId: profile.profileId })));
    const outcome = await shareToChats(targets, deliver, (done, total) => setProgress({ done, total }));
    setProgress(null);
    if (outcome.failed.length > 0) {
      showToast(t("chat.failed_of_total_couldnt_be_sent", { failed: outcome.failed.length, total: targets.length }), "error");
      setChosen(outcome.failed);
      return;
    }
    if (targets.length === 1) {
      showToast(t("chat.sent"), "success");
      onClose();
      onOpenChat(targets[0].id);
      return;
    }
    showToast(t("chat.sent_to_count_chats", { count: outcome.sent.length }), "success");
    onClose();
  };

  return (
    <Dialog
      open
      size="md"
      className="share-picker"
      onOpenChange={(o) => !o && !sending && onClose()}
      title={t("chat.share_profile.title", { name: profile.name })}
      description={t("chat.share_profile.description")}
      footer={
        <>
          {progress && (
            <span className="share-progress" role="status">
              {t("chat.sending_done_total", { done: progress.done, total: progress.total })}
            </span>
          )}
          <Button variant="ghost" disabled={sending} onClick={onClose}>
            {t("chat.cancel")}
          </Button>
          <Button variant="primary" loading={sending} disabled={chosen.length === 0} onClick={() => void submit()}>
            {chosen.length > 1 ? t("chat.share_profile.send_count", { count: chosen.length }) : t("chat.share_profile.send")}
          </Button>
        </>
      }
    >
      <div className="share-profile">
        <Avatar name={profile.name} src={photoOf(profile.mediaHash)} size="md" decorative />
        <span className="share-profile-name">{profile.name}</span>
      </div>
      <div className="share-tools">
        <div className="share-search">
          <Search size={16} aria-hidden className="share-search-icon" />
          <Input
            type="search"
            aria-label={t("chat.share_profile.search")}
            placeholder={t("chat.share_profile.search")}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </div>
        <Switch label={t("chat.share_profile.favorites_only")} checked={favoritesOnly} onCheckedChange={setFavoritesOnly} />
      </div>
      {list.state === "failed" ? (
        <ErrorState title={t("chat.share_profile.load_failed")} description={list.error} onRetry={read} />
      ) : list.state === "loading" ? (
        <div className="share-list" aria-busy="true">
          {Array.from({ length: 4 }, (_, i) => (
            <div key={i} className="share-row">
              <Skeleton shape="circle" width={32} height={32} />
              <Skeleton width="50%" />
            </div>
          ))}
        </div>
      ) : shown.length === 0 ? (
        chats.length === 0 ? (
          <EmptyState title={t("chat.share_profile.empty")} description={t("chat.share_profile.empty_hint")} />
        ) : (
          <EmptyState title={t("chat.share_profile.no_match")} />
        )
      ) : (
        <ul className="share-list" aria-label={t("chat.share_profile.chats")}>
          {shown.map((c) => {
            const name = (c.partner ? nicknames[c.partner] : undefined) ?? c.name;
            return (
              <li key={c.id} className="share-row" data-chosen={chosen.includes(c.id) || undefined}>
                <Avatar name={name} src={photoOf(c.photo)} size="sm" decorative />
                <Checkbox
                  className="share-check"
                  label={name}
                  checked={chosen.includes(c.id)}
                  disabled={sending}
                  onCheckedChange={(v) => toggle(c.id, v === true)}
                />
              </li>
            );
          })}
        </ul>
      )}
    </Dialog>
  );
}
