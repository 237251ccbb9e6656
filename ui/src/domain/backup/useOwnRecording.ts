import { useEffect, useRef } from "react";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { profileDb } from "../../db";
import { profileImageAddress } from "../../media/addresses";
import { mediaFiles } from "../../media/files";
import { pageServiceDeps } from "../../net/domain";
import { makeAlbumsApi } from "../albums/api";
import { makeBackupApi } from "./api";
import { albumCacheChangeDelayMs, OwnAlbumsRecorder, recordOwnProfile, type RecordingDeps } from "./ownRecording";

// The album screens' cache keys: the recording reuses their answers when they are fresh.
const ownAlbumsKey = ["albums", "own"] as const;
const albumDetailKey = (albumId: string) => ["albums", "detail", albumId] as const;
const albumCacheMs = 300_000;

function pageRecordingDeps(queryClient: QueryClient, userId: () => string | null): RecordingDeps {
  const albums = makeAlbumsApi(pageServiceDeps);
  const backup = makeBackupApi(pageServiceDeps);
  return {
    db: profileDb(),
    userId,
    getOwnProfile: () => backup.getOwnProfile(),
    listOwnAlbums: () => queryClient.fetchQuery({ queryKey: ownAlbumsKey, queryFn: () => albums.listOwn(), staleTime: albumCacheMs }),
    albumDetail: async (albumId) => {
      const detail = await queryClient.fetchQuery({
        queryKey: albumDetailKey(albumId),
        queryFn: () => albums.detail(albumId),
        staleTime: albumCacheMs,
      });
      return {
        items: detail.items.map((item) => ({
          id: item.id,
          contentType: item.contentType,
          processing: item.processing,
          url: item.url,
          blurredUrl: typeof item.blurredUrl === "string" ? item.blurredUrl : null,
        })),
      };
    },
    photoAddress: (hash) => profileImageAddress(hash, "1024x1024", { seesExplicit: true }),
    download: async (url, record) => (await mediaFiles().download(url, async (f) => (await record(f), true))) === true,
    storage: window.localStorage,
    now: Date.now,
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    log: (message, detail) => console.info(message, detail ?? ""),
  };
}

// Copies the own profile and albums onto this device once a signed-in profile is ready,
// and the albums again a while after the album screens changed them.
// `signedIn` answers the profile signed in now, so a run stops once it changes.
export function useOwnRecording(userId: string | null, settingsReady: boolean, signedIn: () => string | null): void {
  const queryClient = useQueryClient();
  const current = useRef(signedIn);
  useEffect(() => {
    if (!userId || !settingsReady) return;
    const deps = pageRecordingDeps(queryClient, () => current.current());
    const recorder = new OwnAlbumsRecorder(deps);
    void recordOwnProfile(deps);
    void recorder.request();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = queryClient.getQueryCache().subscribe((event) => {
      if (event.type !== "updated" || event.action.type !== "invalidate" || event.query.queryKey[0] !== "albums") return;
      clearTimeout(timer);
      timer = setTimeout(() => void recorder.request(true), albumCacheChangeDelayMs);
    });
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [userId, settingsReady, queryClient]);
}
