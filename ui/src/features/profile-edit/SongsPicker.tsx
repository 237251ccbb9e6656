import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { Music, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { EmptyState, IconButton, Skeleton, TextField } from "../../kit";
import { profileEditQueries, type FavoriteSong } from "../../domain/profile-edit/api";
import { Group } from "./EditorSections";
import { limits } from "./form";
import type { ProfileEditorState } from "./useProfileEditor";

// Favourite songs: up to five, found through a search that waits for a pause in typing.

const searchPauseMs = 400;

function SongLine({ song }: { song: FavoriteSong }) {
  return (
    <span className="pe-song">
      {song.albumImageUrl ? <span className="pe-song-art" aria-hidden="true" /> : <Music aria-hidden="true" size={16} />}
      <span className="pe-song-name">{song.name}</span>
      <span className="pe-song-artists">{song.artists.join(", ")}</span>
    </span>
  );
}

export function SongsPicker({ editor }: { editor: ProfileEditorState }) {
  const { t } = useTranslation();
  const api = editor.mediaApi;
  const [text, setText] = useState("");
  const [query, setQuery] = useState("");
  const [refused, setRefused] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setQuery(text.trim()), searchPauseMs);
    return () => clearTimeout(timer);
  }, [text]);
  // Without the music service's credentials there is nothing to search and nothing to ask
  // the chosen songs' names of: they stay listed (by the names last seen on this device,
  // else by their ids) and can still be removed.
  const available = useQuery(profileEditQueries.available());
  const unavailable = available.data === false;
  const chosen = useQuery({
    ...profileEditQueries.songs(api, editor.songIds),
    placeholderData: keepPreviousData,
    enabled: available.data === true && editor.songIds.length > 0,
  });
  // Songs picked from the search are known before the list of chosen ones is read again.
  const [picked, setPicked] = useState<FavoriteSong[]>([]);
  const known = useMemo(
    () => new Map([...picked, ...(chosen.data ?? [])].map((s) => [s.id, s] as const)),
    [picked, chosen.data],
  );
  const search = profileEditQueries.search(api, query);
  const results = useQuery({ ...search, enabled: search.enabled !== false && available.data === true });

  const pick = (song: FavoriteSong) => {
    if (editor.songIds.includes(song.id)) return;
    if (editor.songIds.length >= limits.songs) {
      setRefused(true);
      return;
    }
    setRefused(false);
    setPicked((p) => [...p, song]);
    editor.setSongIds([...editor.songIds, song.id]);
  };

  return (
    <Group id="songs" title={t("profile_editor.favorite_songs")}>
      {editor.songIds.length === 0 ? (
        <EmptyState icon={<Music />} title={t("profile_editor.no_songs")} />
      ) : (
        <ol className="pe-songs" aria-label={t("profile_editor.favorite_songs")}>
          {editor.songIds.map((id) => {
            const song = known.get(id);
            return (
              <li key={id} className="pe-song-row">
                {song ? (
                  <SongLine song={song} />
                ) : unavailable || chosen.isError ? (
                  <span className="pe-song-name">{id}</span>
                ) : (
                  <Skeleton width="60%" />
                )}
                <IconButton
                  size="sm"
                  label={t("profile_editor.remove_song", { name: song?.name ?? id })}
                  icon={<X />}
                  onClick={() => {
                    setRefused(false);
                    editor.setSongIds(editor.songIds.filter((s) => s !== id));
                  }}
                />
              </li>
            );
          })}
        </ol>
      )}
      {unavailable ? (
        <p className="pe-note" role="status">
          {t("profile_editor.songs_unavailable")}
        </p>
      ) : (
        <TextField label={t("profile_editor.search_songs")} type="search" value={text} onChange={(e) => setText(e.target.value)} />
      )}
      {refused && (
        <p className="pe-note" role="alert">
          {t("profile_editor.you_can_pick_up_to_max", { max: limits.songs })}
        </p>
      )}
      {results.isError && <p className="pe-error">{t("profile_details.spotify.load_failed")}</p>}
      {results.data && results.data.length > 0 && (
        <ul className="pe-song-results" aria-label={t("profile_editor.song_results")}>
          {results.data.map((song) => (
            <li key={song.id}>
              <button type="button" className="pe-hit" aria-pressed={editor.songIds.includes(song.id)} onClick={() => pick(song)}>
                <SongLine song={song} />
              </button>
            </li>
          ))}
        </ul>
      )}
    </Group>
  );
}
