import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, Images, Trash2 } from "lucide-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { Avatar, ConfirmDialog, EmptyState, ErrorState, IconButton, Screen, Skeleton, showToast } from "../../kit";
import { pageServiceDeps } from "../../net/domain";
import { errorText } from "../../net/errors";
import { useAuth } from "../../domain/auth/AuthProvider";
import { makeChatApi } from "../../domain/chat/api";
import { makeAlbumsApi, type SharedFilters } from "../../domain/albums/api";
import { useAlbumViewer } from "../../domain/albums/AlbumViewer";
import { sharedAlbumMessages, profileDb } from "../../db";
import { AlbumCover } from "../../domain/albums/AlbumCover";
import { expirationKeys, groupSharedAlbums, noLongerShared, ownerProfilesOf, unnamedOwnerBatches, withOwnerProfiles, type OwnerProfile, type SharedAlbumEntry } from "../../domain/albums/model";
import { makeProfilesApi } from "../../domain/profiles/api";
import "../../domain/albums/albums.css";

// The albums others share with me, grouped per owner: "/settings/shared-albums" and "/chat/albums".

const conversationPages = 6;

export const sharedAlbumKeys = {
  all: ["albums", "shared"] as const,
  list: (filters: SharedFilters) => ["albums", "shared", filters] as const,
  chats: ["albums", "shared", "chats"] as const,
};

const filterKeys: Record<keyof SharedFilters, string> = {
  favorites: "settings_albums.favorites",
  online: "settings_albums.online",
  videoOnly: "settings_albums.has_videos",
};

export default function SharedAlbumsScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const route = location.pathname.startsWith("/chat") ? "/chat/albums" : "/settings/shared-albums";
  const { userId } = useAuth();
  const me = userId ?? "";
  const apis = useMemo(() => ({ albums: makeAlbumsApi(pageServiceDeps), chat: makeChatApi(pageServiceDeps), profiles: makeProfilesApi(pageServiceDeps) }), []);
  const queryClient = useQueryClient();
  const [filters, setFilters] = useState<SharedFilters>({});
  const [deleting, setDeleting] = useState<SharedAlbumEntry | null>(null);
  const viewer = useAlbumViewer(apis.albums, me, null);

  // Each owner's chat with me, from the first pages of the inbox.
  const chats = useQuery({
    queryKey: sharedAlbumKeys.chats,
    queryFn: async () => {
      const out = new Map<string, { conversationId: string; name: string }>();
      let cursor: string | null = null;
      for (let page = 0; page < conversationPages; page++) {
        const answer = await apis.chat.listConversations({ cursor });
        for (const c of answer.items) {
          if (c.id.startsWith("group:")) continue;
          const partner = c.participants.find((p) => p.profileId !== me);
          if (partner && !out.has(partner.profileId)) out.set(partner.profileId, { conversationId: c.id, name: c.name });
        }
        cursor = answer.nextCursor;
        if (!cursor) break;
      }
      // Entries, not the Map: the answer is kept across restarts as JSON, where a Map comes back empty-handed.
      return [...out.entries()];
    },
  });
  const shared = useQuery({
    queryKey: sharedAlbumKeys.list(filters),
    queryFn: async () => {
      const items = await apis.albums.listShared(filters);
      // Owners the list leaves unnamed are looked up, 50 at a time; a failed batch only costs names.
      const found = new Map<string, OwnerProfile>();
      for (const ids of unnamedOwnerBatches(items))
        try {
          for (const p of ownerProfilesOf(await apis.profiles.getProfiles(ids))) found.set(p.profileId, p);
        } catch (e) {
          console.warn("[albums] owner profiles not loaded", e);
        }
      return found.size > 0 ? withOwnerProfiles(items, found) : items;
    },
  });

  // Albums seen in my chats that the service no longer lists (only meaningful unfiltered).
  const cached = useQuery({
    queryKey: ["albums", "shared", "cached", me],
    queryFn: async () => {
      try {
        return await sharedAlbumMessages(profileDb(), me);
      } catch (e) {
        console.warn("[albums] kept album messages not read", e);
        return [];
      }
    },
  });
  const unfiltered = !filters.favorites && !filters.online && !filters.videoOnly;
  const gone = useMemo(
    () => (shared.data && cached.data && unfiltered ? noLongerShared(cached.data, shared.data, me) : []),
    [shared.data, cached.data, unfiltered, me],
  );

  const chatsByOwner = useMemo(() => new Map(Array.isArray(chats.data) ? chats.data : []), [chats.data]);
  const owners = useMemo(() => (shared.data ? groupSharedAlbums(shared.data, chatsByOwner) : []), [shared.data, chatsByOwner]);
  const albumCount = owners.reduce((n, o) => n + o.entries.length, 0);

  const remove = async (entry: SharedAlbumEntry) => {
    try {
      await apis.albums.removeShare(entry.album.id, me);
      showToast(t("settings_albums.album_removed"), "success");
      await queryClient.invalidateQueries({ queryKey: sharedAlbumKeys.all });
    } catch (e) {
      showToast(errorText(e, t("api.errors.remove_album_share")), "error");
    }
  };

  const toolbar = (
    <div className="shared-albums-filters" role="group" aria-label={t("settings_albums.shared_albums")}>
      {(Object.keys(filterKeys) as (keyof SharedFilters)[]).map((key) => (
        <button
          key={key}
          type="button"
          className="shared-albums-chip"
          aria-pressed={filters[key] === true}
          onClick={() => setFilters((f) => ({ ...f, [key]: !f[key] }))}
        >
          {filters[key] && <Check size={14} aria-hidden />}
          {t(filterKeys[key])}
        </button>
      ))}
    </div>
  );

  let body;
  if (shared.isPending) {
    body = (
      <div className="shared-albums-skeleton" aria-busy="true">
        {[0, 1, 2].map((i) => (
          <Skeleton key={i} height={96} />
        ))}
      </div>
    );
  } else if (shared.isError) {
    body = (
      <ErrorState
        title={t("settings_albums.could_not_load_shared_albums")}
        description={errorText(shared.error, t("api.errors.load_shared_albums"))}
        onRetry={() => void shared.refetch()}
      />
    );
  } else if (owners.length === 0) {
    body = (
      <EmptyState
        icon={<Images />}
        title={t("settings_albums.no_shared_albums_yet")}
        description={t("settings_albums.when_someone_shares_an_album_with")}
      />
    );
  } else {
    body = (
      <>
        <p className="shared-albums-summary">
          {`${t(albumCount === 1 ? "settings_albums.count_album" : "settings_albums.count_albums", { count: albumCount })} · ${t(
            owners.length === 1 ? "settings_albums.count_person" : "settings_albums.count_people",
            { count: owners.length },
          )}`}
        </p>
        {owners.map((owner) => (
          <section key={owner.profileId} className="shared-albums-owner" aria-label={owner.entries[0].profileName}>
            <header className="shared-albums-owner-head">
              <Avatar name={owner.entries[0].profileName} size="sm" decorative />
              <h2>{owner.entries[0].profileName}</h2>
            </header>
            <ul className="shared-albums-list">
              {owner.entries.map((entry) => (
                <li key={entry.album.id} className="shared-album" data-album={entry.album.id}>
                  <button
                    type="button"
                    className="album-tile"
                    disabled={!entry.album.viewable}
                    onClick={() =>
                      void viewer.open({
                        id: `album:${entry.album.id}`,
                        senderId: entry.profileId,
                        body: { albumId: entry.album.id, ownerProfileId: entry.profileId },
                      })
                    }
                  >
                    <AlbumCover albumId={entry.album.id} coverUrl={entry.album.coverUrl} className="album-tile-cover" iconClassName="album-tile-icon" />
                    <span className="album-tile-text">
                      <span>{entry.album.name || `${entry.albumNumber}/${entry.totalAlbumsShared}`}</span>
                      <span className="album-tile-sub">{`${entry.albumNumber}/${entry.totalAlbumsShared} · ${t(expirationKeys[entry.expirationType])}`}</span>
                    </span>
                  </button>
                  <IconButton
                    size="sm"
                    label={`${t("settings_albums.delete")} ${entry.album.name}`}
                    icon={<Trash2 />}
                    onClick={() => setDeleting(entry)}
                  />
                </li>
              ))}
            </ul>
          </section>
        ))}
      </>
    );
  }

  return (
    <Screen
      data-screen={route}
      title={t("settings_albums.shared_albums")}
      width="regular"
      toolbar={toolbar}
      onBack={() => navigate(route === "/chat/albums" ? "/chat" : "/settings")}
    >
      <div className="shared-albums">
        {body}
        {gone.length > 0 && (
          <section className="shared-albums-owner" aria-label={t("settings_albums.no_longer_shared")}>
            <header className="shared-albums-owner-head">
              <h2>{t("settings_albums.no_longer_shared")}</h2>
            </header>
            <ul className="shared-albums-list">
              {gone.map((c) => (
                <li key={c.albumId} className="shared-album" data-album={c.albumId}>
                  <span className="album-tile" data-viewable="false">
                    <AlbumCover albumId={c.albumId} coverUrl={null} className="album-tile-cover" iconClassName="album-tile-icon" />
                    <span className="album-tile-text">
                      <span>{c.albumName ?? t("chat.preview.shared_album")}</span>
                      <span className="album-tile-sub">{t("settings_albums.cached")}</span>
                    </span>
                  </span>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>
      {viewer.view}
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title={t("settings_albums.delete_album")}
        description={t("settings_albums.this_removes_the_album_from_your")}
        confirmLabel={t("settings_albums.delete")}
        cancelLabel={t("chat.cancel")}
        danger
        onConfirm={() => {
          const entry = deleting;
          setDeleting(null);
          if (entry) void remove(entry);
        }}
      />
    </Screen>
  );
}
