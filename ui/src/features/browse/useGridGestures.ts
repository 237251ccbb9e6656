import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { contactStatusDb } from "../../db";
import { showToast } from "../../kit";
import { pageServiceDeps } from "../../net/domain";
import { errorText } from "../../net/errors";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { hideStateEvent } from "../../domain/automation/hides";
import { makeChatApi } from "../../domain/chat/api";
import { unlocksDeveloperMode } from "../../domain/developer/unlock";
import { interestKeys } from "../../domain/interest/useInterest";
import { favoritesChangedEvent, useProfileActions, type FavoritesChanged } from "../../domain/profile/useProfileActions";
import { profileKeys } from "../../domain/profiles/api";
import { tapTimesOf, type Card, type TapTimes } from "../../domain/browse/card";
import { gridMemory } from "./feed";
import { ClickGate, TAP_ANIMATION_MS, canTapFromGrid, opensInPanel } from "../../domain/browse/gestures";

const MENU_CLICK_GUARD_MS = 700;

// Everything a person does to a card short of scrolling: click, double click, the
// quick-action menu, and the profile opened beside the grid, whose presence is an entry of
// the browser history so Back closes it.

interface PanelState {
  browsePanel?: unknown;
}

export interface GridGesturesInput {
  cards: readonly Card[];
  userId: string | null;
  // With the favourites filter on, a profile no longer a favourite leaves the list and the
  // list is asked for again.
  favoritesOnly?: boolean;
  reload?: () => void;
}

export function useGridGestures({ cards, userId, favoritesOnly = false, reload }: GridGesturesInput) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const prefs = usePreferences();
  const queryClient = useQueryClient();
  const chat = useMemo(() => makeChatApi(pageServiceDeps), []);
  const actions = useProfileActions(userId);

  // What changed here since the list was loaded: favourites, hidden or blocked profiles.
  const [favorites, setFavorites] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [removed, setRemoved] = useState<ReadonlySet<string>>(new Set());
  const [nicknames, setNicknames] = useState<Readonly<Record<string, string>>>({});
  const [tapping, setTapping] = useState<ReadonlyMap<string, number>>(new Map());
  const sending = useRef(new Set<string>());
  const sentAt = useRef(new Map<string, number>());
  // Taps sent from this screen since the service's list was read.
  const [sentHere, setSentHere] = useState<ReadonlyMap<string, number>>(new Map());

  // The taps of the last day both ways, for the cards' tap marks while the grid shows them.
  const tapList = useQuery({
    queryKey: ["grid-taps", userId ?? ""],
    enabled: userId !== null && prefs.showGridTapStatus,
    staleTime: 60_000,
    queryFn: async () => {
      const [received, sent] = await Promise.all([chat.getTaps(), chat.getSentTaps().catch(() => [])]);
      // Kept as plain lists: the offline copy stores answers as JSON, where a Map comes back
      // as an empty object after a restart.
      const times = tapTimesOf(received, sent);
      return { sent: [...times.sent], received: [...times.received] };
    },
  });
  useEffect(() => {
    const refresh = () => void queryClient.invalidateQueries({ queryKey: ["grid-taps", userId ?? ""] });
    window.addEventListener("tz:tap-received", refresh);
    return () => window.removeEventListener("tz:tap-received", refresh);
  }, [queryClient, userId]);
  const taps = useMemo<TapTimes | null>(() => {
    if (!prefs.showGridTapStatus) return null;
    const data = tapList.data;
    const listed: TapTimes = {
      sent: new Map(Array.isArray(data?.sent) ? data.sent : []),
      received: new Map(Array.isArray(data?.received) ? data.received : []),
    };
    if (sentHere.size === 0) return listed;
    const sent = new Map(listed.sent);
    for (const [id, at] of sentHere) sent.set(id, Math.max(at, sent.get(id) ?? -Infinity));
    return { sent, received: listed.received };
  }, [prefs.showGridTapStatus, tapList.data, sentHere]);

  const shown = useMemo(
    () =>
      cards
        .filter((c) => !removed.has(c.id))
        .map((c) => {
          const favorite = favorites.get(c.id);
          const nickname = nicknames[c.id];
          return favorite === undefined && nickname === undefined ? c : { ...c, favorite: favorite ?? c.favorite, displayName: nickname ?? c.displayName };
        }),
    [cards, removed, favorites, nicknames],
  );

  // Favourites changed anywhere (the opened profile, another list) show on the cards.
  const filtered = useRef({ favoritesOnly, reload });
  useEffect(() => {
    filtered.current = { favoritesOnly, reload };
  });
  useEffect(() => {
    const onFavorite = (e: Event) => {
      const detail = (e as CustomEvent<FavoritesChanged>).detail;
      if (!detail) return;
      setFavorites((m) => new Map(m).set(detail.profileId, detail.favorite));
      if (detail.favorite || !filtered.current.favoritesOnly) return;
      setRemoved((s) => new Set(s).add(detail.profileId));
      filtered.current.reload?.();
    };
    const onHide = (e: Event) => {
      const detail = (e as CustomEvent<{ profileId: string; hidden: boolean }>).detail;
      if (!detail) return;
      setRemoved((s) => {
        const next = new Set(s);
        if (detail.hidden) next.add(detail.profileId);
        else next.delete(detail.profileId);
        return next;
      });
    };
    window.addEventListener(favoritesChangedEvent, onFavorite);
    window.addEventListener(hideStateEvent, onHide);
    return () => {
      window.removeEventListener(favoritesChangedEvent, onFavorite);
      window.removeEventListener(hideStateEvent, onHide);
    };
  }, []);

  // The private nicknames come before the names profiles give themselves.
  const idsKey = cards.map((c) => c.id).join(",");
  useEffect(() => {
    const contacts = contactStatusDb();
    let live = true;
    const read = () =>
      contacts
        .nicknamesOf(idsKey ? idsKey.split(",") : [])
        .then((found) => live && setNicknames(found))
        .catch((error: unknown) => console.warn("[browse] nicknames not read", error));
    void read();
    const stop = contacts.subscribe(() => void read());
    return () => {
      live = false;
      stop();
    };
  }, [idsKey]);

  const panelId = typeof (location.state as PanelState | null)?.browsePanel === "string" ? ((location.state as PanelState).browsePanel as string) : null;
  const shownIds = useMemo(() => shown.map((c) => c.id), [shown]);

  const openProfile = useCallback(
    (id: string) => {
      if (!opensInPanel(window.innerWidth)) {
        navigate(`/profile/${id}`, { state: { returnTo: "/", profileIds: shownIds } });
        return;
      }
      const state = { ...((location.state as object | null) ?? {}), browsePanel: id };
      // One history entry for the panel, whichever profile it shows.
      navigate({ pathname: location.pathname, search: location.search }, { state, replace: panelId !== null });
    },
    [navigate, location, panelId, shownIds],
  );
  const closePanel = useCallback(() => {
    if (panelId !== null) navigate(-1);
  }, [navigate, panelId]);

  const openChat = useCallback(
    (id: string) => navigate(`/chat?${new URLSearchParams({ targetProfileId: id, returnTo: "/" }).toString()}`),
    [navigate],
  );

  const animate = useCallback((id: string, type: number) => {
    setTapping((m) => new Map(m).set(id, type));
    window.setTimeout(
      () =>
        setTapping((m) => {
          const next = new Map(m);
          next.delete(id);
          return next;
        }),
      TAP_ANIMATION_MS,
    );
  }, []);

  const tap = useCallback(
    async (id: string, type: number) => {
      const detail = queryClient.getQueryData<{ viewer?: { tapSent?: unknown } }>(profileKeys.detail(id));
      const now = Date.now();
      const allowed = canTapFromGrid({
        sending: sending.current.has(id),
        detailTapSent: detail?.viewer?.tapSent !== undefined && detail.viewer.tapSent !== null,
        sentAt: sentAt.current.get(id) ?? null,
        now,
      });
      if (!allowed) {
        showToast(t("browse_page.you_already_tapped_this_profile_in"), "info");
        return;
      }
      sending.current.add(id);
      animate(id, type);
      try {
        await chat.tap(id, type);
        sentAt.current.set(id, now);
        setSentHere((m) => new Map(m).set(id, now));
        void queryClient.invalidateQueries({ queryKey: interestKeys.lists(userId ?? "") });
        if (!prefs.developerMode && (await unlocksDeveloperMode(id, type))) await prefs.setPreferences({ developerMode: true });
      } catch (error) {
        showToast(errorText(error, t("browse_page.toasts.tap_failed")), "error");
      } finally {
        sending.current.delete(id);
      }
    },
    [animate, chat, prefs, queryClient, t, userId],
  );

  // The gate lives as long as the screen and is handed the newest handlers after each draw.
  const [gate] = useState(() => new ClickGate({ doubleEnabled: () => false, onSingle: () => {}, onDouble: () => {} }));
  useEffect(() => {
    gate.update({
      doubleEnabled: () => prefs.doubleTapTapType !== null,
      onSingle: openProfile,
      onDouble: (id) => {
        if (id === userId) openProfile(id);
        else if (prefs.doubleTapAction === "chat") openChat(id);
        else void tap(id, prefs.doubleTapTapType ?? 1);
      },
    });
  });
  useEffect(() => () => gate.cancel(), [gate]);
  // A long press that opened the menu ends in a click the finger did not mean.
  const menuOpenedAt = useRef(-Infinity);
  const click = useCallback((card: Card) => {
    if (Date.now() - menuOpenedAt.current > MENU_CLICK_GUARD_MS) gate.click(card.id);
  }, [gate]);
  const menuOpened = useCallback(() => {
    gate.cancel();
    menuOpenedAt.current = Date.now();
  }, [gate]);

  const remove = useCallback((id: string) => setRemoved((s) => new Set(s).add(id)), []);
  // A blocked profile leaves the list, the caches and the panel.
  const blocked = useCallback(
    (id: string) => {
      remove(id);
      queryClient.removeQueries({ queryKey: profileKeys.detail(id) });
      gridMemory.dropProfile(id);
      if (panelId === id) closePanel();
    },
    [closePanel, panelId, queryClient, remove],
  );

  const menu = useMemo(
    () => ({
      message: openChat,
      favorite: async (card: Card) => {
        const on = !card.favorite;
        setFavorites((m) => new Map(m).set(card.id, on));
        if (!(await actions.favorite(card.id, on))) setFavorites((m) => new Map(m).set(card.id, !on));
      },
      hide: async (card: Card) => {
        if (await actions.hide(card.id)) remove(card.id);
      },
      block: async (card: Card) => {
        if (await actions.block(card.id)) blocked(card.id);
      },
      editOwnProfile: () => navigate("/settings/profile-editor"),
    }),
    [actions, blocked, navigate, openChat, remove],
  );

  return { shown, shownIds, click, menuOpened, tapping, taps, panelId, openProfile, closePanel, blocked, menu, nicknames };
}

export type GridGestures = ReturnType<typeof useGridGestures>;
