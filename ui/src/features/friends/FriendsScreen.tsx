import { useQueryClient } from "@tanstack/react-query";
import { UserPlus } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Avatar, Button, ConfirmDialog, EmptyState, ErrorState, Screen, Skeleton, showToast } from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { useAuth } from "../../domain/auth/AuthProvider";
import { networkKeys, makeNetworkApi } from "../../domain/network/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { friendResultKey } from "../../domain/friends/rules";
import { useOwnLinks, type Friend } from "../../domain/friends/useNetwork";
import "../../domain/friends/friends.css";

function Person({ friend, meta, children }: { friend: Friend; meta: ReactNode; children: ReactNode }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const name = friend.displayName ?? t("common.unknown_display_name");
  return (
    <li className="fr-item" data-profile={friend.profileId}>
      <button type="button" className="fr-row" onClick={() => navigate(`/profile/${friend.profileId}`, { state: { returnTo: "/settings/friends" } })}>
        <Avatar name={name} src={friend.primaryMediaHash ? (proxiedAddress(thumbnailAddress(friend.primaryMediaHash, "75x75")) as string) : undefined} size="md" decorative />
        <span className="fr-row-text">
          <span className="fr-row-name">
            <bdi>{name}</bdi>
          </span>
          <span className="fr-row-meta">{meta}</span>
        </span>
      </button>
      <span className="fr-item-actions">{children}</span>
    </li>
  );
}

// The user's own friends: requests waiting for an answer, the friends, and requests sent.
export default function FriendsScreen() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const { userId } = useAuth();
  const api = useDomainApi(makeNetworkApi);
  const queryClient = useQueryClient();
  const links = useOwnLinks(userId);
  const [busy, setBusy] = useState<string | null>(null);
  const [removing, setRemoving] = useState<Friend | null>(null);

  const change = async (friend: Friend, accept: boolean) => {
    setBusy(friend.profileId);
    try {
      if (accept) showToast(t(friendResultKey(await api.requestProfileLink(friend.profileId))), "success");
      else await api.removeProfileLink(friend.profileId);
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: networkKeys.myLinks(userId ?? "") }),
        queryClient.invalidateQueries({ queryKey: networkKeys.links(friend.profileId) }),
        queryClient.invalidateQueries({ queryKey: networkKeys.links(userId ?? "") }),
      ]);
    } catch {
      showToast(t("profile_network.couldnt_change_the_friendship"), "error");
    } finally {
      setBusy(null);
    }
  };

  const date = (ms: number | null) => (ms ? new Date(ms).toLocaleDateString(i18n.language) : "");
  let body: ReactNode;
  if (links.isError) body = <ErrorState title={t("profile_network.loading_failed")} onRetry={() => void links.refetch()} retrying={links.isFetching} />;
  else if (!links.data)
    body = (
      <div aria-busy="true">
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} height={48} />
        ))}
      </div>
    );
  else {
    const { incoming, friends, outgoing } = links.data;
    body =
      incoming.length + friends.length + outgoing.length === 0 ? (
        <EmptyState icon={<UserPlus />} title={t("profile_network.no_friends_yet")} />
      ) : (
        <>
          {incoming.length > 0 && (
            <section aria-labelledby="fr-incoming">
              <h2 id="fr-incoming" className="fr-heading">{t("profile_network.incoming_requests")}</h2>
              <ul className="fr-list">
                {incoming.map((f) => (
                  <Person key={f.profileId} friend={f} meta={t("profile_network.wants_to_be_your_friend")}>
                    <Button size="sm" variant="primary" loading={busy === f.profileId} onClick={() => void change(f, true)}>
                      {t("profile_network.accept")}
                    </Button>
                    <Button size="sm" disabled={busy === f.profileId} onClick={() => void change(f, false)}>
                      {t("profile_network.decline")}
                    </Button>
                  </Person>
                ))}
              </ul>
            </section>
          )}
          {friends.length > 0 && (
            <section aria-labelledby="fr-friends">
              <h2 id="fr-friends" className="fr-heading">{t("profile_network.friends_count", { count: friends.length })}</h2>
              <ul className="fr-list">
                {friends.map((f) => (
                  <Person key={f.profileId} friend={f} meta={t("profile_network.friends_since_date", { date: date(f.since) })}>
                    <Button size="sm" variant="ghost" disabled={busy === f.profileId} onClick={() => setRemoving(f)}>
                      {t("profile_network.remove")}
                    </Button>
                  </Person>
                ))}
              </ul>
            </section>
          )}
          {outgoing.length > 0 && (
            <section aria-labelledby="fr-outgoing">
              <h2 id="fr-outgoing" className="fr-heading">{t("profile_network.sent_requests")}</h2>
              <ul className="fr-list">
                {outgoing.map((f) => (
                  <Person key={f.profileId} friend={f} meta={t("profile_network.friend_request_sent")}>
                    <Button size="sm" variant="ghost" loading={busy === f.profileId} onClick={() => void change(f, false)}>
                      {t("profile_network.withdraw")}
                    </Button>
                  </Person>
                ))}
              </ul>
            </section>
          )}
        </>
      );
  }

  return (
    <Screen title={t("profile_network.friends_list_title")} data-screen="/settings/friends" onBack={() => navigate("/settings")}>
      <p className="fr-hint">{t("profile_network.you_send_new_friend_requests_from")}</p>
      {body}
      <ConfirmDialog
        open={removing !== null}
        onOpenChange={(open) => !open && setRemoving(null)}
        title={t("profile_network.remove_friend_2")}
        description={t("profile_network.the_friendship_with_name_disappears_from", { name: removing?.displayName ?? "" })}
        confirmLabel={t("profile_network.remove")}
        cancelLabel={t("common.cancel")}
        danger
        onConfirm={() => removing && void change(removing, false)}
      />
    </Screen>
  );
}
