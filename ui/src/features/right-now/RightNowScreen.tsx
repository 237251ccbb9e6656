import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Flag, MapPin, Plus, RefreshCw, Zap } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { Button, ConfirmDialog, EmptyState, ErrorState, IconButton, Screen, Select, Skeleton, showToast } from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { ApiProblem, isProblem } from "../../net/errors";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { readKey, writeKey } from "../../storage/local";
import { useAuth } from "../../domain/auth/AuthProvider";
import { useMarkNowSeen } from "../../domain/interest/useInterest";
import { useLocationPreferences } from "../../domain/location/preferences";
import { sanitizeFile } from "../../domain/media-upload";
import { safetyQueries, makeSafetyApi } from "../../domain/safety/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { settingsQueries, makeSettingsApi } from "../../domain/settings/api";
import {
  RightNowDiscreetSetupError,
  RightNowLocationMissingError,
  RightNowPostAlreadyRunningError,
  RightNowPostGoneError,
  RightNowRequestAlreadySentError,
  RightNowSessionEndedError,
  isTooFar,
  rightNowKeys,
  type Attendance,
  type NowPost,
  type NowRequest,
  makeRightNowApi,
} from "../../domain/right-now/api";
import { Composer, GuestPanel, OwnGuests, PostCard, RequestButton, timeOf, type ComposerValues, type OwnGuest } from "./components";
import { celebrateNowSession } from "./celebration";
import { ReportPostDialog } from "./ReportPostDialog";
import { clearNowPreferences, setNowPreferences, useNowPreferences } from "./preferences";
import {
  FILTERS_KEY,
  HOUR,
  QUICK_UPCOMING_ADDED_KEY,
  withUpcomingChip,
  defaultStart,
  editChanges,
  filterQuery,
  isPlanned,
  planConflict,
  nextExpiry,
  postKey,
  readFilters,
  remainingMinutes,
  requestAction,
  serviceSort,
  visiblePosts,
  newestPost,
  restoredFeedScroll,
  SCROLL_KEY,
  type NowFilters,
  type NowSort,
} from "./rules";
import { NowMap } from "../../domain/map/NowMap";
import { ViewSwitch } from "../../domain/map/ViewSwitch";
import { geohashCentre } from "../../domain/location/geohash";
import "./right-now.css";
import { errorText } from "../../net/errors";

const FEED_REFRESH_MS = 120_000;
const AFTER_OWN_CHANGE_MS = 2_000;
const POLL_MS = 30_000;
const TICK_MS = 10_000;

function useNow(intervalMs: number) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return [now, setNow] as const;
}

// A direct chat's id: the two profile ids, the smaller first.
const directChat = (a: string, b: string) => {
  const smaller = a.length !== b.length ? a.length < b.length : a < b;
  return smaller ? `${a}:${b}` : `${b}:${a}`;
};

// A group session the user was let into: attendance and the session's private details.
function GuestOf({ post, profileId, geohash, onChanged }: { post: NowPost; profileId: string; geohash: string | null; onChanged: () => void }) {
  const { t } = useTranslation();
  const api = useDomainApi(makeRightNowApi, makeSafetyApi, makeSettingsApi);
  const client = useQueryClient();
  const key = rightNowKeys.group(profileId, post.id);
  const group = useQuery({ queryKey: key, queryFn: () => api.getRightNowGroup(post.id), refetchInterval: POLL_MS });
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>, done?: string) => {
    setBusy(true);
    try {
      const answer = await work();
      if (answer && typeof answer === "object") client.setQueryData(key, answer);
      else await client.invalidateQueries({ queryKey: key });
      if (done) showToast(done, "success");
      onChanged();
    } catch (error) {
      showToast(isTooFar(error) ? t("right_now.you_can_only_say_youre_there") : errorText(error, t("right_now.failed_to_update_session")), "error");
    } finally {
      setBusy(false);
    }
  };
  const attend = (state: Attendance, minutes?: number) => run(() => api.setRightNowAttendance(post.id, state, minutes, geohash ?? undefined));
  return (
    <GuestPanel
      group={group.data ?? null}
      busy={busy}
      onOnTheWay={(m) => void attend("ON_THE_WAY", m)}
      onHere={() => void attend("HERE")}
      onNone={() => void attend("NONE")}
      onLeave={() => void run(() => api.leaveRightNowGroup(post.id), t("right_now.you_left_the_group_session"))}
    />
  );
}

// Page storage can be unavailable; the feed then simply starts at the top.
function safeSession<T>(run: () => T): T | undefined {
  try {
    return run();
  } catch {
    return undefined;
  }
}

// "Now": the posts of people nearby who want to meet now or soon, and the own session.
export default function RightNowScreen() {
  const { t } = useTranslation();
  const api = useDomainApi(makeRightNowApi, makeSafetyApi, makeSettingsApi);
  const client = useQueryClient();
  const navigate = useNavigate();
  const routeState = useLocation().state as { openRightNowPostId?: number; openRightNowOwn?: boolean } | null;
  const prefs = usePreferences();
  const { userId } = useAuth();
  const me = userId ?? "";
  const location = useLocationPreferences(userId);
  const nowPrefs = useNowPreferences(userId);
  const settings = useQuery({ ...settingsQueries.mine(api), enabled: userId !== null });
  const incognito = settings.data?.privacy?.incognito === true;
  const showExplicit = settings.data?.privacy?.showExplicitMedia === true;
  const assignments = useAssignments();
  const flags = useMemo(() => merged(assignments.sources), [assignments.sources]);
  const mapAllowed = flagOn(flags.get("right-now-map")?.value);
  const discreetAllowed = flagOn(flags.get("right-now-discreet")?.value);
  const [now, setNow] = useNow(TICK_MS);

  const [filters, setFilters] = useState<NowFilters>(() => readFilters(readKey(FILTERS_KEY)));
  const changeFilters = (change: Partial<NowFilters>) => {
    const next = { ...filters, ...change };
    setFilters(next);
    writeKey(FILTERS_KEY, JSON.stringify(next));
  };
  const openedPostId = routeState?.openRightNowPostId ?? null;

  const geohash = location.geohash;
  const request = {
    geohash: geohash ?? "",
    manual: geohash ? !location.useAutoLocation : undefined,
    sort: serviceSort(filters.sort),
    filters: filterQuery(filters),
    post: openedPostId,
    incognito,
  };
  const feed = useQuery({
    queryKey: rightNowKeys.feed(me, JSON.stringify({ ...request, incognito: undefined })),
    queryFn: () => api.getRightNowFeed(request),
    enabled: geohash !== null && !settings.isLoading,
    refetchInterval: FEED_REFRESH_MS,
    refetchOnWindowFocus: true,
    retry: false,
  });
  const active = useQuery({ queryKey: rightNowKeys.active(me), queryFn: () => api.getActiveRightNowPost(), enabled: userId !== null });
  const upcoming = useQuery({ queryKey: rightNowKeys.upcoming(me), queryFn: () => api.getUpcomingRightNowPosts(), enabled: userId !== null });
  const sent = useQuery({ queryKey: rightNowKeys.sent(me), queryFn: () => api.getSentRightNowRequests(), enabled: userId !== null, refetchInterval: POLL_MS });
  const received = useQuery({ queryKey: rightNowKeys.received(me), queryFn: () => api.getReceivedRightNowRequests(), enabled: userId !== null, refetchInterval: POLL_MS });
  // Posts of people the user blocked or hid stay out of the feed.
  const blocked = useQuery({ ...safetyQueries.blockedIds(api, me), enabled: userId !== null });
  const hides = useQuery({ ...safetyQueries.hidden(api, me), enabled: userId !== null });
  const hiddenAuthors = useMemo(
    () => new Set([...(blocked.data ?? []), ...(hides.data ?? []).map((h) => String(h.profileId))]),
    [blocked.data, hides.data],
  );

  // After an own change the service needs a moment before the feed shows it.
  const later = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (later.current && clearTimeout(later.current)), []);
  const afterOwnChange = useCallback(() => {
    void client.invalidateQueries({ queryKey: rightNowKeys.active(me) });
    void client.invalidateQueries({ queryKey: rightNowKeys.upcoming(me) });
    if (later.current) clearTimeout(later.current);
    later.current = setTimeout(() => void client.invalidateQueries({ queryKey: ["right-now-feed", me] }), AFTER_OWN_CHANGE_MS);
  }, [client, me]);

  // The own running post in the profile's preferences; its end clears them once.
  const own = active.data ?? null;
  useEffect(() => {
    if (!own || nowPrefs.isLoading) return;
    if (nowPrefs.activeRightNowId === own.id && nowPrefs.activeRightNowExpiresAt === own.expiresAt && nowPrefs.activeRightNowHidden === (own.status === "HIDDEN")) return;
    void setNowPreferences({ activeRightNowId: own.id, activeRightNowExpiresAt: own.expiresAt, activeRightNowHidden: own.status === "HIDDEN" });
  }, [own, nowPrefs]);
  const expiredShown = useRef<number | null>(null);
  useEffect(() => {
    const id = nowPrefs.activeRightNowId;
    if (id === null || nowPrefs.activeRightNowExpiresAt === null || nowPrefs.activeRightNowExpiresAt > now || expiredShown.current === id) return;
    expiredShown.current = id;
    void clearNowPreferences();
    showToast(t("right_now.session_expired"), "info");
    afterOwnChange();
  }, [now, nowPrefs, t, afterOwnChange]);

  // The list looks again as soon as the next post ends.
  useEffect(() => {
    const next = feed.data ? nextExpiry(feed.data.items, Date.now()) : null;
    if (next === null) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.min(next - Date.now() + 50, 2 ** 31 - 1));
    return () => clearTimeout(timer);
  }, [feed.data, now, setNow]);

  const ownIds = [own?.id, ...(upcoming.data ?? []).map((p) => p.id)].filter((x): x is number => typeof x === "number");
  const posts = feed.data
    ? visiblePosts(feed.data.items, {
        now,
        ownProfileId: me,
        ownPostIds: ownIds,
        openedPostId,
        showUpcoming: filters.showUpcoming,
        sort: filters.sort,
        showExplicit,
        hiddenAuthors,
      })
    : [];
  // Back on the feed within five minutes: the same place, unless newer posts came.
  const newest = feed.data ? newestPost(feed.data.items) : null;
  const markNowSeen = useMarkNowSeen(me);
  useEffect(() => {
    if (newest === null || !me) return;
    markNowSeen(newest).catch((e: unknown) => console.warn("[right-now] could not keep the seen marker", e));
  }, [newest, me, markNowSeen]);
  const restoredScroll = useRef(false);
  const lastTop = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (restoredScroll.current || newest === null || posts.length === 0) return;
    restoredScroll.current = true;
    const top = restoredFeedScroll(safeSession(() => sessionStorage.getItem(SCROLL_KEY)) ?? null, Date.now(), newest);
    if (top !== null) window.scrollTo({ top });
  }, [newest, posts.length]);
  useEffect(() => {
    if (newest === null) return;
    // The position read while the feed is still on the page: once it has gone, the
    // window has already been scrolled back.
    const save = (top: number | null) =>
      top !== null && safeSession(() => sessionStorage.setItem(SCROLL_KEY, JSON.stringify({ top, newest, timestamp: Date.now() })));
    const onScroll = () => {
      lastTop.current = window.scrollY;
      save(lastTop.current);
    };
    window.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      save(lastTop.current);
      window.removeEventListener("scroll", onScroll);
    };
  }, [newest]);
  const requestOf = (postId: number): NowRequest | undefined => (sent.data ?? []).find((r) => r.postId === postId);

  const [sending, setSending] = useState<number | null>(null);
  const sendRequest = async (post: NowPost) => {
    setSending(post.id);
    try {
      await api.sendRightNowRequest(post.id);
      if (post.group?.open) {
        showToast(t("right_now.youre_in"), "success");
        void feed.refetch();
      } else showToast(t("right_now.request_sent"), "success");
    } catch (error) {
      const text =
        error instanceof RightNowRequestAlreadySentError
          ? t("right_now.you_already_sent_a_request_for")
          : error instanceof RightNowPostGoneError
            ? t("right_now.this_post_is_no_longer_available")
            : isProblem(error, "profile_photo_required")
              ? (error as ApiProblem).message
              : t("right_now.could_not_send_the_request");
      showToast(text, "error");
    } finally {
      setSending(null);
      void client.invalidateQueries({ queryKey: rightNowKeys.sent(me) });
    }
  };

  // The composer: a new session, a planned one, or the running one changed.
  const [composer, setComposer] = useState<"new" | "edit" | null>(null);
  const [saving, setSaving] = useState(false);
  const composerInitial = useMemo<ComposerValues>(
    () => ({
      text: composer === "edit" && own ? (own.text ?? "") : "",
      hosting: composer === "edit" && own ? own.hosting === true : false,
      shareLocation: composer === "edit" && own ? ((own.shareLocation as ComposerValues["shareLocation"] | null) ?? "DISTANCE_ONLY") : "DISTANCE_ONLY",
      anonymous: composer === "edit" && own ? own.discreet === true : incognito && discreetAllowed,
      sharedFields: composer === "edit" && own?.sharedFields?.length ? (own.sharedFields as ComposerValues["sharedFields"]) : ["AGE", "POSITION"],
      group: false,
      privateDetails: "",
      joinMode: "approval",
      planned: false,
      startsAt: defaultStart(now),
      durationHours: 3,
      hidden: composer === "edit" && own ? own.status === "HIDDEN" : false,
      photo: null,
    }),
    [composer, own, incognito, discreetAllowed, now],
  );

  const submit = async (v: ComposerValues) => {
    setSaving(true);
    try {
      if (composer === "edit" && own) {
        const changes = editChanges(
          { shareLocation: composerInitial.shareLocation, venue: own.venue ?? null, anonymous: composerInitial.anonymous, sharedFields: composerInitial.sharedFields, hidden: composerInitial.hidden },
          { shareLocation: v.shareLocation, venue: own.venue ?? null, anonymous: v.anonymous, sharedFields: v.sharedFields, hidden: v.hidden },
        );
        if (Object.keys(changes).length > 0) await api.updateRightNowPost(own.id, changes);
        if ("hidden" in changes) await setNowPreferences({ activeRightNowHidden: v.hidden });
        showToast(t("right_now.session_updated"), "success");
      } else {
        const clash = planConflict(
          v.planned ? { startsAt: v.startsAt, durationHours: v.durationHours, planned: true } : { startsAt: Date.now(), durationHours: 1, planned: false },
          upcoming.data ?? [],
        );
        if (clash) {
          showToast(t(clash === "overlap" ? "right_now.another_of_your_sessions_runs_at" : "right_now.you_already_have_a_session_planned"), "error");
          return;
        }
        const created = await api.createRightNowPost(
          {
            text: v.text.trim(),
            shareLocation: v.shareLocation,
            mediaIds: v.photo ? [v.photo.mediaId] : [],
            hosting: v.hosting,
            group: v.group,
            privateDetails: v.group && v.privateDetails.trim() !== "" ? v.privateDetails.trim() : null,
            ...(v.group ? { joinMode: v.joinMode } : {}),
            ...(v.planned ? { startsAt: v.startsAt, durationHours: v.durationHours } : {}),
          },
          v.anonymous ? { sharedFields: v.sharedFields } : null,
        );
        if (v.planned) showToast(t("right_now.session_scheduled_for_time", { time: timeOf(v.startsAt) }), "success");
        else {
          await setNowPreferences({ activeRightNowId: created.id, activeRightNowExpiresAt: Date.now() + HOUR, activeRightNowHidden: false });
          showToast(t("right_now.session_started"), "success");
          celebrateNowSession();
        }
      }
      setComposer(null);
    } catch (error) {
      if (error instanceof RightNowDiscreetSetupError) {
        showToast(t("right_now.your_post_was_created_but_kept"), "error", 8000);
        await setNowPreferences({ activeRightNowId: error.post.id, activeRightNowHidden: true });
        setComposer(null);
      } else if (error instanceof RightNowSessionEndedError) {
        showToast(t("right_now.session_expired"), "error");
        await clearNowPreferences();
        setComposer(null);
      } else if (error instanceof RightNowLocationMissingError) showToast(t("right_now.now_needs_your_location_allow_location"), "error");
      else if (error instanceof RightNowPostAlreadyRunningError) showToast(t("right_now.you_already_have_a_now_session"), "error");
      else showToast(composer === "edit" ? t("right_now.failed_to_update_session") : t("right_now.failed_to_start_session"), "error");
    } finally {
      setSaving(false);
      afterOwnChange();
    }
  };

  // The host takes a guest off the own group session.
  const [removing, setRemoving] = useState<number | null>(null);
  const removeGuest = async (requestId: number) => {
    setRemoving(requestId);
    try {
      await api.respondToRightNowRequest(requestId, "REJECTED");
      showToast(t("right_now.removed_from_your_group_session"), "success");
    } catch (error) {
      showToast(error instanceof RightNowPostGoneError ? t("right_now.your_post_has_ended_so_this") : t("right_now.failed_to_update_session"), "error");
    } finally {
      setRemoving(null);
      void client.invalidateQueries({ queryKey: rightNowKeys.received(me) });
      if (own) void client.invalidateQueries({ queryKey: rightNowKeys.group(me, own.id) });
      afterOwnChange();
    }
  };
  const ownGuests: OwnGuest[] = own?.group
    ? (received.data ?? [])
        .filter((r) => r.postId === own.id && r.status === "ACCEPTED")
        .map((r) => {
          const profile = (r.profile ?? {}) as { displayName?: unknown; primaryMediaHash?: unknown };
          const hash = typeof profile.primaryMediaHash === "string" ? profile.primaryMediaHash : null;
          return {
            requestId: r.id,
            name: typeof profile.displayName === "string" ? profile.displayName : t("right_now.anonymous"),
            photo: hash ? String(proxiedAddress(thumbnailAddress(hash))) : null,
            arrivesAt: r.arrivesAt ?? null,
            arrivedAt: r.arrivedAt ?? null,
          };
        })
    : [];

  const [reporting, setReporting] = useState<number | null>(null);

  // The composer's photo: stripped of its metadata, then sent with the centred square as its
  // thumbnail. The preview shows the local copy.
  const uploadPhoto = async (file: File) => {
    try {
      const clean = await sanitizeFile(file, t);
      const bitmap = await createImageBitmap(clean);
      const { width, height } = bitmap;
      bitmap.close();
      const answer = await api.uploadRightNowMedia(new Uint8Array(await clean.arrayBuffer()), clean.type || "image/jpeg", width, height, null);
      return { mediaId: answer.mediaId, url: URL.createObjectURL(clean) };
    } catch (error) {
      console.warn("[right-now] photo upload failed", error);
      showToast(t("right_now.upload_failed"), "error");
      return null;
    }
  };

  const [callingOff, setCallingOff] = useState<NowPost | null>(null);
  const callOff = async (post: NowPost) => {
    try {
      await api.cancelRightNowPost(post.id);
      showToast(t(isPlanned(post, Date.now()) ? "right_now.session_called_off" : "right_now.session_ended"), "success");
      if (post.id === nowPrefs.activeRightNowId) await clearNowPreferences();
    } catch {
      showToast(t("right_now.failed_to_update_session"), "error");
    } finally {
      setCallingOff(null);
      afterOwnChange();
    }
  };

  const photoOf = (post: NowPost) => {
    const media = post.media[0];
    if (media?.thumbnailUrl) return proxiedAddress(media.thumbnailUrl);
    return post.author?.primaryMediaHash ? String(proxiedAddress(thumbnailAddress(post.author.primaryMediaHash))) : null;
  };

  const actionOf = (post: NowPost) => {
    const mine = ownIds.includes(post.id) || post.author?.profileId === me;
    if (mine && post.id === own?.id)
      return (
        <Button size="sm" onClick={() => setComposer("edit")}>
          {t("right_now.edit")}
        </Button>
      );
    if (mine)
      return (
        <Button size="sm" variant="ghost" onClick={() => setCallingOff(post)}>
          {t("right_now.call_off")}
        </Button>
      );
    const report = <IconButton size="sm" label={t("right_now.report")} icon={<Flag />} onClick={() => setReporting(post.id)} />;
    if (!post.author || post.discreet || post.group)
      return (
        <div className="rn-card-actions">
          <RequestButton
            action={requestAction(requestOf(post.id))}
            busy={sending === post.id}
            onSend={() => void sendRequest(post)}
            onOpenChat={() => post.author && navigate(`/chat/${directChat(me, post.author.profileId)}`)}
          />
          {report}
        </div>
      );
    return (
      <div className="rn-card-actions">
        <Button size="sm" variant="primary" onClick={() => post.author && navigate(`/chat/${directChat(me, post.author.profileId)}`)}>
          {t("right_now.message")}
        </Button>
        {report}
      </div>
    );
  };

  const minutesLeft = own ? remainingMinutes(nowPrefs.activeRightNowExpiresAt ?? own.expiresAt, own.startedAt ?? now, now) : 0;
  const sortOptions: { value: NowSort; label: string }[] = [
    { value: "DISTANCE", label: t("right_now.sort_distance") },
    { value: "NEWEST", label: t("right_now.sort_newest") },
    { value: "STARTING_SOON", label: t("right_now.sort_starting_soon") },
  ];
  const chip = (pressed: boolean, label: string, toggle: () => void) => (
    <button type="button" className="rn-chip" aria-pressed={pressed} onClick={toggle}>
      {label}
    </button>
  );
  const quick = prefs.rightNowQuickFilters;
  const { setPreferences } = prefs;
  useEffect(() => {
    const added = readKey(QUICK_UPCOMING_ADDED_KEY) === "true";
    writeKey(QUICK_UPCOMING_ADDED_KEY, "true");
    const next = withUpcomingChip(quick, added);
    if (next) setPreferences({ rightNowQuickFilters: next }).catch((e: unknown) => console.warn("[right-now] quick filters not stored", e));
    // Once per device, with the chips stored when the screen first opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toolbar = (
    <div className="rn-toolbar">
      <Select label={t("right_now.sort")} value={filters.sort} onValueChange={(s) => changeFilters({ sort: s as NowSort })} options={sortOptions} />
      <div className="rn-chips" role="group" aria-label={t("right_now.quick_filters")}>
        {quick.includes("hosting") && chip(filters.hostingOnly, t("right_now.hosting"), () => changeFilters({ hostingOnly: !filters.hostingOnly }))}
        {quick.includes("favorites") && chip(filters.favoritesOnly, t("right_now.favorites"), () => changeFilters({ favoritesOnly: !filters.favoritesOnly }))}
        {quick.includes("upcoming") && chip(filters.showUpcoming, t("right_now.upcoming"), () => changeFilters({ showUpcoming: !filters.showUpcoming }))}
      </div>
    </div>
  );

  const onMap = mapAllowed && filters.viewMode === "map";
  const actions = (
    <>
      {mapAllowed && <ViewSwitch list view={onMap ? "map" : "grid"} onChange={(v) => changeFilters({ viewMode: v === "map" ? "map" : "list" })} />}
      <Button size="sm" variant="ghost" onClick={() => navigate("/spots")}>
        <MapPin aria-hidden="true" /> {t("right_now.cruising_spots")}
      </Button>
      <IconButton
        label={t("right_now.refresh")}
        icon={<RefreshCw />}
        onClick={() => {
          void feed.refetch();
          void received.refetch();
        }}
      />
      {!own && (
        <Button size="sm" variant="primary" onClick={() => setComposer("new")}>
          <Plus aria-hidden="true" /> {t("right_now.new_session")}
        </Button>
      )}
    </>
  );

  let body;
  if (!location.isLoading && geohash === null)
    body = (
      <EmptyState
        icon={<MapPin />}
        title={t("right_now.set_your_location_to_see_whos")}
        description={
          <Button variant="primary" onClick={() => navigate("/")}>
            {t("right_now.set_location")}
          </Button>
        }
      />
    );
  else if (feed.isError && isProblem(feed.error, "action_not_allowed"))
    body = <EmptyState icon={<MapPin />} title={t("right_now.set_your_location_to_see_whos")} />;
  else if (feed.isError && !feed.data)
    body = <ErrorState title={t("right_now.failed_to_load_now_feed")} retryLabel={t("right_now.try_again")} onRetry={() => void feed.refetch()} retrying={feed.isFetching} />;
  else if (!feed.data || blocked.isLoading || hides.isLoading)
    body = (
      <div className="rn-list" aria-busy="true">
        {Array.from({ length: 6 }, (_, i) => (
          <Skeleton key={i} shape="block" className="rn-skeleton" />
        ))}
      </div>
    );
  else if (onMap)
    body = (
      <NowMap
        posts={posts.map((p) => ({
          id: String(postKey(p)),
          profileId: p.author?.profileId ?? null,
          name: p.author?.displayName ?? t("common.unknown_display_name"),
          photo: photoOf(p),
          position: p.position ?? null,
          postedAt: p.postedAt,
          startedAt: p.startedAt,
          startsAt: p.startsAt,
          expiresAt: p.expiresAt,
        }))}
        browse={geohash ? geohashCentre(geohash) : null}
        onOpen={(profileId) => navigate(`/profile/${profileId}`, { state: { returnTo: "/right-now" } })}
      />
    );
  else if (posts.length === 0) body = <EmptyState icon={<Zap />} title={t("right_now.nobody_yet")} />;
  else
    body = (
      <ul className="rn-list" aria-label={t("right_now.posts")}>
        {posts.map((post) => {
          const guest = post.group && requestOf(post.id)?.status === "ACCEPTED";
          return (
            <li key={postKey(post)}>
              <PostCard post={post} now={now} own={ownIds.includes(post.id)} photo={photoOf(post)} action={actionOf(post)}>
                {guest && <GuestOf post={post} profileId={me} geohash={geohash} onChanged={() => void feed.refetch()} />}
              </PostCard>
            </li>
          );
        })}
      </ul>
    );

  return (
    <Screen title={t("right_now.title")} width="regular" data-screen="/right-now" actions={actions} toolbar={toolbar} className="rn-screen">
      {active.isError && <p className="rn-error" role="alert">{t("right_now.could_not_load_session_data")}</p>}
      {own && (
        <section className="rn-own" aria-label={t("right_now.your_session")}>
          <div>
            <h2 className="rn-own-title">{t("right_now.your_session")}</h2>
            <p className="rn-muted">
              {own.status === "HIDDEN" ? t("right_now.currently_hidden") : t("right_now.minutes_left", { count: minutesLeft })}
            </p>
          </div>
          <div className="rn-own-actions">
            <Button size="sm" onClick={() => setComposer("edit")}>
              {t("right_now.edit")}
            </Button>
            <Button size="sm" variant="danger" onClick={() => setCallingOff(own)}>
              {t("right_now.end_session")}
            </Button>
          </div>
          <OwnGuests guests={ownGuests} removing={removing} onRemove={(id) => void removeGuest(id)} />
        </section>
      )}
      {body}
      <ReportPostDialog postId={reporting} api={api} profileId={me} onClose={() => setReporting(null)} />
      <Composer
        open={composer !== null}
        onOpenChange={(o) => !o && setComposer(null)}
        initial={composerInitial}
        editing={composer === "edit"}
        mapAllowed={mapAllowed}
        discreetAllowed={discreetAllowed}
        busy={saving}
        now={() => Date.now()}
        onSubmit={(v) => void submit(v)}
        onUploadPhoto={uploadPhoto}
      />
      <ConfirmDialog
        open={callingOff !== null}
        onOpenChange={(o) => !o && setCallingOff(null)}
        title={callingOff && isPlanned(callingOff, now) ? t("right_now.call_off_title") : t("right_now.end_session_title")}
        description={callingOff?.group ? t("right_now.whoever_signed_up_gets_a_message") : undefined}
        confirmLabel={callingOff && isPlanned(callingOff, now) ? t("right_now.call_off") : t("right_now.end_session")}
        cancelLabel={t("right_now.cancel")}
        danger
        onConfirm={() => callingOff && void callOff(callingOff)}
      />
    </Screen>
  );
}
