import { Users } from "lucide-react";
import { ChevronRight } from "../../kit/icons";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Avatar, Button, Sheet, Skeleton } from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { levelKeys, scoreText } from "./rules";
import { useOwnLinks, useProfileNetwork, type Friend } from "./useNetwork";
import "./friends.css";

const shownTiles = 6;

function photo(hash: string | null): string | undefined {
  return hash ? (proxiedAddress(thumbnailAddress(hash, "75x75")) as string) : undefined;
}

function FriendTile({ friend, onOpen }: { friend: Friend; onOpen: (id: string) => void }) {
  const { t } = useTranslation();
  const name = friend.displayName ?? t("common.unknown_display_name");
  return (
    <li>
      <button type="button" className="fr-tile" onClick={() => onOpen(friend.profileId)}>
        <Avatar name={name} src={photo(friend.primaryMediaHash)} size="md" decorative />
        <span className="fr-tile-name">
          <bdi>{name}</bdi>
        </span>
      </button>
    </li>
  );
}

export interface NetworkSectionProps {
  profileId: string;
  userId: string | null;
  own: boolean;
  onOpenProfile: (profileId: string) => void;
  onOpenRequests: () => void;
}

// Friends and authenticity on a profile page: who the profile's friends are, and how well
// other people vouch for it being who it says.
export function NetworkSection({ profileId, userId, own, onOpenProfile, onOpenRequests }: NetworkSectionProps) {
  const { t, i18n } = useTranslation();
  const { reputation, links } = useProfileNetwork(profileId, userId, true);
  const ownLinks = useOwnLinks(userId, own);
  const [allOpen, setAllOpen] = useState(false);
  const date = (ms: number | null) => (ms ? new Date(ms).toLocaleDateString(i18n.language) : "");

  if (reputation.isError || links.isError)
    return (
      <section className="pf-section fr-section" aria-label={t("profile_network.friends")}>
        <p className="fr-failed">{t("profile_network.loading_failed")}</p>
        <Button size="sm" onClick={() => void Promise.all([reputation.refetch(), links.refetch()])}>
          {t("profile_network.retry")}
        </Button>
      </section>
    );
  if (!reputation.data || !links.data)
    return (
      <section className="pf-section fr-section" aria-busy="true">
        <Skeleton width="40%" />
        <Skeleton width="70%" />
      </section>
    );

  const friends = links.data.friends;
  const incoming = ownLinks.data?.incoming ?? [];
  const rep = reputation.data;
  return (
    <>
      {(friends.length > 0 || (own && incoming.length > 0)) && (
        <section className="pf-section fr-section" aria-labelledby="fr-friends-title">
          <div className="pf-section-head">
            <h2 id="fr-friends-title">
              {t("profile_network.friends")} <span className="fr-count">{friends.length}</span>
            </h2>
            {friends.length >= 3 && (
              <Button size="sm" variant="ghost" onClick={() => setAllOpen(true)}>
                {t("profile_network.show_all")}
              </Button>
            )}
          </div>
          <ul className="fr-tiles">
            {own && incoming.length > 0 && (
              <li>
                <button type="button" className="fr-tile fr-requests" onClick={onOpenRequests}>
                  <span className="fr-stack" aria-hidden="true">
                    {incoming.slice(0, 3).map((r) => (
                      <Avatar key={r.profileId} name={r.displayName ?? r.profileId} src={photo(r.primaryMediaHash)} size="sm" decorative />
                    ))}
                  </span>
                  <span className="fr-tile-name">
                    {t("profile_network.requests")} · {incoming.length}
                  </span>
                </button>
              </li>
            )}
            {friends.slice(0, shownTiles).map((f) => (
              <FriendTile key={f.profileId} friend={f} onOpen={onOpenProfile} />
            ))}
          </ul>
          <Sheet side="end" open={allOpen} onOpenChange={setAllOpen} title={t("profile_network.friends")}>
            <ul className="fr-list">
              {friends.map((f) => (
                <li key={f.profileId}>
                  <button
                    type="button"
                    className="fr-row"
                    onClick={() => {
                      setAllOpen(false);
                      onOpenProfile(f.profileId);
                    }}
                  >
                    <Avatar name={f.displayName ?? f.profileId} src={photo(f.primaryMediaHash)} size="md" decorative />
                    <span className="fr-row-text">
                      <span className="fr-row-name">
                        <bdi>{f.displayName ?? t("common.unknown_display_name")}</bdi>
                      </span>
                      {f.since && <span className="fr-row-meta">{t("profile_network.friends_since_date", { date: date(f.since) })}</span>}
                    </span>
                    <ChevronRight aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          </Sheet>
        </section>
      )}
      <section className="pf-section fr-section" aria-labelledby="fr-authenticity-title">
        <h2 id="fr-authenticity-title">{t("profile_network.authenticity")}</h2>
        <p className="fr-level">
          {t("profile_network.level_index", { level: t(levelKeys[rep.level]), score: scoreText(rep.score) })}
        </p>
        <div className="fr-pips" role="img" aria-label={t("profile_network.level_pips", { level: rep.level })}>
          {[1, 2, 3, 4, 5].map((n) => (
            <span key={n} className="fr-pip" data-on={n <= rep.level || undefined} />
          ))}
        </div>
        {rep.knownByCount > 0 ? (
          <p className="fr-known">
            <Users aria-hidden="true" size={16} /> {t("profile_network.personally_known_by_count_profile", { count: rep.knownByCount })}
            {rep.knownByVouchedCount > 0 && (
              <>
                {" · "}
                {rep.knownByVouchedCount === 1
                  ? t("profile_network.count_of_them_is_personally_known", { count: rep.knownByVouchedCount })
                  : t("profile_network.count_of_them_are_personally_known", { count: rep.knownByVouchedCount })}
              </>
            )}
          </p>
        ) : (
          <p className="fr-known">{t("profile_network.not_marked_as_personally_known_by")}</p>
        )}
      </section>
    </>
  );
}
