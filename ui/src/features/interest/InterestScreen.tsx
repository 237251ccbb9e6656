import { useQueryClient } from "@tanstack/react-query";
import { Ban, Check, Eye, EyeOff, Heart, LayoutGrid, List, Lock, MessageCircle, MoreHorizontal, RefreshCw } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useSearchParams } from "react-router";
import {
  Avatar,
  Badge,
  Banner,
  ConfirmDialog,
  EmptyState,
  ErrorState,
  IconButton,
  Menu,
  MenuItem,
  MenuSeparator,
  Screen,
  Skeleton,
  Tab,
  TabList,
  TabPanel,
  Tabs,
  Picture,
} from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { demoPicture } from "../../media/demoPictures";
import { useAuth } from "../../domain/auth/AuthProvider";
import {
  chosenTab,
  interestTabs,
  nextLimit,
  pageSize,
  restoredScroll,
  unseenCount,
  viewsLayout,
  viewsLayoutKey,
  type InterestItem,
  type InterestTab,
  type ViewsLayout,
} from "../../domain/interest/rules";
import { demoInterestLists, interestDemoLevel } from "../../domain/interest/demo";
import { interestKeys, seenField, useBlockedCheck, useInterestLists, useSeenState } from "../../domain/interest/useInterest";
import { usePullDown } from "./usePullDown";
import { useQuickActions } from "./useQuickActions";
import "./interest.css";

const lastTabKey = "tz-interest-last-tab";
const defaultTabKey = "tz-interest-default-tab";
const scrollKey = (tab: InterestTab) => `interest-scroll-${tab}`;
const tapKeys = ["interest_page.tap_types.friendly", "interest_page.tap_types.hot", "interest_page.tap_types.looking"] as const;

function readJson(storage: Storage, key: string): unknown {
  try {
    return JSON.parse(storage.getItem(key) ?? "null");
  } catch {
    return null;
  }
}

function useRelativeNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 30_000);
    return () => window.clearInterval(timer);
  }, []);
  return now;
}

function relative(language: string, at: number, now: number): string {
  const seconds = Math.round((at - now) / 1000);
  const format = new Intl.RelativeTimeFormat(language, { numeric: "auto" });
  const abs = Math.abs(seconds);
  if (abs < 60) return format.format(seconds, "second");
  if (abs < 3600) return format.format(Math.round(seconds / 60), "minute");
  if (abs < 86_400) return format.format(Math.round(seconds / 3600), "hour");
  return format.format(Math.round(seconds / 86_400), "day");
}

type Actions = ReturnType<typeof useQuickActions>;
const longPressMs = 500;

// A long press or a right click opens the entry's quick actions; the button at its end
// does the same for the keyboard.
function useLongPress(open: () => void) {
  const timer = useRef<number | null>(null);
  const fired = useRef(false);
  const start = useRef<{ x: number; y: number } | null>(null);
  const cancel = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
    start.current = null;
  };
  useEffect(() => cancel, []);
  return {
    onPointerDown: (e: ReactPointerEvent) => {
      if (e.button !== 0) return;
      fired.current = false;
      start.current = { x: e.clientX, y: e.clientY };
      timer.current = window.setTimeout(() => {
        fired.current = true;
        timer.current = null;
        open();
      }, longPressMs);
    },
    onPointerMove: (e: ReactPointerEvent) => {
      if (start.current && Math.hypot(e.clientX - start.current.x, e.clientY - start.current.y) > 8) cancel();
    },
    onPointerUp: cancel,
    onPointerLeave: cancel,
    onPointerCancel: cancel,
    onContextMenu: (e: ReactMouseEvent) => {
      e.preventDefault();
      cancel();
      open();
    },
    // A press that opened the menu is not also a click that opens the profile.
    swallowClick: () => {
      const was = fired.current;
      fired.current = false;
      return was;
    },
  };
}

function QuickActions({ item, name, open, onOpenChange, actions, onBlock }: { item: InterestItem; name: string; open: boolean; onOpenChange: (open: boolean) => void; actions: Actions; onBlock: (item: InterestItem) => void }) {
  const { t } = useTranslation();
  return (
    <Menu
      open={open}
      onOpenChange={onOpenChange}
      trigger={<IconButton className="it-more" size="sm" label={t("interest_page.quick_actions", { name })} icon={<MoreHorizontal />} />}
    >
      <MenuItem icon={<MessageCircle size={16} />} onSelect={() => actions.message(item)}>
        {t("profile_details.actions.message")}
      </MenuItem>
      <MenuItem icon={<Heart size={16} fill={item.isFavorite ? "currentColor" : "none"} />} onSelect={() => void actions.favorite(item)}>
        {t(item.isFavorite ? "profile_details.actions.unfavorite" : "profile_details.actions.favorite")}
      </MenuItem>
      <MenuItem icon={<EyeOff size={16} />} onSelect={() => void actions.hide(item)}>
        {t("profile_details.actions.hide")}
      </MenuItem>
      <MenuSeparator />
      <MenuItem danger icon={<Ban size={16} />} onSelect={() => onBlock(item)}>
        {t("profile_details.actions.block")}
      </MenuItem>
    </Menu>
  );
}

interface EntryProps {
  item: InterestItem;
  tab: InterestTab;
  now: number;
  blocked: boolean;
  onOpen: (item: InterestItem) => void;
  actions: Actions;
  onBlock: (item: InterestItem) => void;
  tile?: boolean;
  // A made-up entry: drawn here, opening nothing and offering no actions.
  demo: boolean;
}

function Entry({ item, tab, now, blocked, onOpen, actions, onBlock, tile = false, demo }: EntryProps) {
  const { t, i18n } = useTranslation();
  const [menuOpen, setMenuOpen] = useState(false);
  const press = useLongPress(() => setMenuOpen(true));
  const name = !item.canOpenProfile ? t("interest_page.locked") : blocked ? t("interest_page.blocked") : (item.displayName ?? t("common.unknown_display_name"));
  const meta =
    tab === "views"
      ? t(item.viewCount === 1 ? "interest_page.count_view" : "interest_page.count_views", { count: item.viewCount ?? 1 })
      : item.tapType !== null
        ? t(tapKeys[item.tapType])
        : "";
  const photo =
    item.imageHash && demo
      ? demoPicture(item.imageHash)
      : item.imageHash && !blocked
        ? (proxiedAddress(thumbnailAddress(item.imageHash, tile ? "320x320" : "75x75")) as string)
        : undefined;
  const time = (
    <time className="it-time" dateTime={new Date(item.timestamp).toISOString()}>
      {relative(i18n.language, item.timestamp, now)}
    </time>
  );
  const seen = tab === "sent" && item.seenByRecipient === true && (
    <span className="it-seen">
      <Check size={14} aria-hidden="true" />
      {t("interest_page.seen_by_recipient")}
    </span>
  );
  const picture = tile ? (
    <span className="it-tile-photo" aria-hidden="true">
      {item.canOpenProfile && photo ? <Picture rule="app" name={name} src={photo} alt="" loading="lazy" decoding="async" draggable={false} /> : item.canOpenProfile ? null : <Lock size={24} />}
    </span>
  ) : item.canOpenProfile ? (
    <Avatar name={name} src={photo} size="md" decorative />
  ) : (
    <span className="it-locked" aria-hidden="true">
      <Lock size={18} />
    </span>
  );
  const content = (
    <>
      {picture}
      <span className="it-text">
        <span className="it-name">
          {name}
          {demo && <Badge>{t("interest_page.demo_mark")}</Badge>}
          {item.isMutual && <Badge tone="accent">{t("interest_page.mutual")}</Badge>}
          {item.isFavorite && <Heart className="it-favorite" size={14} fill="currentColor" aria-label={t("browse_page.favorite")} />}
        </span>
        <span className="it-meta">
          {meta}
          {seen}
        </span>
        {tile && time}
      </span>
      {!tile && time}
    </>
  );
  const rowClass = tile ? "it-tile" : "it-row";
  if (!item.canOpenProfile || demo)
    return (
      <li className="it-item" data-profile={item.profileId}>
        <div className={rowClass}>{content}</div>
      </li>
    );
  return (
    <li
      className="it-item"
      data-profile={item.profileId}
      onPointerDown={press.onPointerDown}
      onPointerMove={press.onPointerMove}
      onPointerUp={press.onPointerUp}
      onPointerLeave={press.onPointerLeave}
      onPointerCancel={press.onPointerCancel}
      onContextMenu={press.onContextMenu}
    >
      <button type="button" className={rowClass} onClick={() => !press.swallowClick() && onOpen(item)}>
        {content}
      </button>
      <QuickActions item={item} name={name} open={menuOpen} onOpenChange={setMenuOpen} actions={actions} onBlock={onBlock} />
    </li>
  );
}

interface ListProps {
  tab: InterestTab;
  items: InterestItem[];
  onOpen: (item: InterestItem) => void;
  freshArrivals: boolean;
  isBlocked: (item: InterestItem) => boolean;
  actions: Actions;
  onBlock: (item: InterestItem) => void;
  layout: ViewsLayout;
  demo: boolean;
}

function InterestList({ tab, items, onOpen, freshArrivals, isBlocked, actions, onBlock, layout, demo }: ListProps) {
  const { t } = useTranslation();
  const now = useRelativeNow();
  const [limit, setLimit] = useState(() => restoredScroll(readJson(sessionStorage, scrollKey(tab)), Date.now(), freshArrivals)?.limit ?? pageSize);
  const end = useRef<HTMLDivElement>(null);
  const total = items.length;
  // The views grid fits many more on a desktop screen: it shows them all at once.
  const grid = tab === "views" && layout === "grid";
  const shown = grid ? total : limit;

  // A remembered position younger than five minutes comes back, unless newer items came.
  useLayoutEffect(() => {
    const stored = restoredScroll(readJson(sessionStorage, scrollKey(tab)), Date.now(), freshArrivals);
    window.scrollTo({ top: stored?.top ?? 0 });
    // Only when the tab opens: later arrivals leave the position alone.
  }, [tab, freshArrivals]);
  useEffect(() => {
    const save = () => sessionStorage.setItem(scrollKey(tab), JSON.stringify({ top: window.scrollY, limit, timestamp: Date.now() }));
    window.addEventListener("scroll", save, { passive: true });
    return () => {
      save();
      window.removeEventListener("scroll", save);
    };
  }, [tab, limit]);
  useEffect(() => {
    const target = end.current;
    if (!target || grid || limit >= total) return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setLimit((l) => nextLimit(l, total)), { rootMargin: "100px" });
    observer.observe(target);
    return () => observer.disconnect();
  }, [limit, total, grid]);

  if (total === 0) return <EmptyState icon={<Eye />} title={t("interest_page.nothing_here_yet")} />;
  return (
    <>
      <ul className={grid ? "it-grid" : "it-list"} aria-label={t(`interest_page.tabs.${tab}`)}>
        {items.slice(0, shown).map((item) => (
          <Entry key={`${item.profileId}-${item.timestamp}`} item={item} tab={tab} now={now} blocked={isBlocked(item)} onOpen={onOpen} actions={actions} onBlock={onBlock} tile={grid} demo={demo} />
        ))}
      </ul>
      <div ref={end} className="it-end" />
    </>
  );
}

// Who viewed the profile, who tapped the user and whom the user tapped.
export default function InterestScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const client = useQueryClient();
  const [params, setParams] = useSearchParams();
  const { userId } = useAuth();
  const profileId = userId ?? "";
  // The developer's demo data stands in for the service's lists: those are then not asked for.
  const [demoLevel] = useState(interestDemoLevel);
  const [openedAt] = useState(() => Date.now());
  const demo = demoLevel !== "0";
  const demoLists = useMemo(
    () => (demoLevel === "0" ? undefined : demoInterestLists(demoLevel, openedAt, (n) => t("interest_page.demo_name", { number: n }))),
    [demoLevel, openedAt, t],
  );
  const lists = useInterestLists(profileId, !demo);
  const data = demo ? demoLists : lists.data;
  const isBlocked = useBlockedCheck(profileId, demo ? undefined : lists.data);
  const { seen, markSeen } = useSeenState(profileId);
  const tab = chosenTab(params.get("tab"), localStorage.getItem(lastTabKey), localStorage.getItem(defaultTabKey));
  const [opened, setOpened] = useState<ReadonlySet<InterestTab>>(() => new Set());
  // Whether newer items than the last visit were there when the tab opened, fixed for the visit.
  const [fresh] = useState(() => new Map<InterestTab, boolean>());
  const [layout, setLayout] = useState<ViewsLayout>(() => viewsLayout(localStorage.getItem(viewsLayoutKey)));
  // Bumped by a refresh: the list starts again from its first page.
  const [round, setRound] = useState(0);
  const [blocking, setBlocking] = useState<InterestItem | null>(null);
  const actions = useQuickActions(profileId, `/interest?tab=${tab}`);

  useEffect(() => localStorage.setItem(lastTabKey, tab), [tab]);

  const items = data?.[tab];
  const newest = items?.[0]?.timestamp ?? 0;
  const seenReady = seen.data !== undefined;
  if (items && seenReady && !fresh.has(tab)) fresh.set(tab, newest > (seen.data?.[seenField[tab]] ?? 0));

  // 300 ms after a tab with data shows, it counts as seen.
  useEffect(() => {
    if (!items || !seenReady) return;
    const timer = window.setTimeout(() => {
      setOpened((o) => (o.has(tab) ? o : new Set(o).add(tab)));
      // Made-up entries move no real seen marker.
      if (!demo) void markSeen(tab, newest);
    }, 300);
    return () => window.clearTimeout(timer);
  }, [tab, items, seenReady, newest, markSeen, demo]);

  const refresh = () => {
    sessionStorage.removeItem(scrollKey(tab));
    setRound((r) => r + 1);
    void client.invalidateQueries({ queryKey: interestKeys.lists(profileId) });
  };
  const pullArea = usePullDown<HTMLDivElement>(refresh);

  const chooseLayout = (next: ViewsLayout) => {
    localStorage.setItem(viewsLayoutKey, next);
    setLayout(next);
  };

  const open = (item: InterestItem) => {
    const ids = (items ?? []).filter((i) => i.canOpenProfile).map((i) => i.profileId);
    navigate(`/profile/${item.profileId}`, { state: { returnTo: `/interest?tab=${tab}`, profileIds: ids } });
  };

  const count = (tb: InterestTab) => (data && seen.data ? unseenCount(data[tb], seen.data[seenField[tb]] ?? null, opened.has(tb)) : 0);
  const blockingName = blocking?.displayName ?? t("common.unknown_display_name");

  return (
    <Screen
      title={t("interest_page.interest")}
      data-screen="/interest"
      actions={
        <>
          {tab === "views" && (
            <div className="it-layout" role="group" aria-label={t("interest_page.views_layout")}>
              <IconButton size="sm" label={t("interest_page.layout_list")} icon={<List />} aria-pressed={layout === "list"} onClick={() => chooseLayout("list")} />
              <IconButton size="sm" label={t("interest_page.layout_grid")} icon={<LayoutGrid />} aria-pressed={layout === "grid"} onClick={() => chooseLayout("grid")} />
            </div>
          )}
          <IconButton label={t("interest_page.refresh")} icon={<RefreshCw />} loading={lists.isFetching && lists.data !== undefined} onClick={refresh} />
        </>
      }
    >
      {demo && (
        <Banner tone="warning" title={t("interest_page.demo_title")}>
          {t("interest_page.demo_body")}
        </Banner>
      )}
      <div ref={pullArea}>
        <Tabs value={tab} onValueChange={(v) => setParams({ tab: v }, { replace: true })}>
          <TabList aria-label={t("interest_page.interest")}>
            {interestTabs.map((tb) => (
              <Tab key={tb} value={tb}>
                {t(`interest_page.tabs.${tb}`)}
                <Badge tone="accent" count={count(tb)} aria-label={t("interest_page.unseen_count", { count: count(tb) })} />
              </Tab>
            ))}
          </TabList>
          {interestTabs.map((tb) => (
            <TabPanel key={tb} value={tb}>
              {!demo && lists.isError ? (
                <ErrorState title={t("interest_page.could_not_load_tab", { tab: t(`interest_page.tabs.${tb}`) })} onRetry={() => void lists.refetch()} retrying={lists.isFetching} />
              ) : !data ? (
                <div aria-busy="true">
                  {[0, 1, 2, 3].map((i) => (
                    <Skeleton key={i} height={56} />
                  ))}
                </div>
              ) : (
                tb === tab && (
                  <InterestList
                    key={round}
                    tab={tb}
                    items={data[tb]}
                    onOpen={open}
                    freshArrivals={fresh.get(tb) ?? false}
                    isBlocked={isBlocked}
                    actions={actions}
                    onBlock={setBlocking}
                    layout={layout}
                    demo={demo}
                  />
                )
              )}
            </TabPanel>
          ))}
        </Tabs>
      </div>
      <ConfirmDialog
        open={blocking !== null}
        onOpenChange={(o) => !o && setBlocking(null)}
        title={t("profile_details.actions.block_title", { name: blockingName })}
        description={t("profile_details.actions.block_description")}
        confirmLabel={t("profile_details.actions.block")}
        cancelLabel={t("common.cancel")}
        danger
        onConfirm={() => blocking && void actions.block(blocking)}
      />
    </Screen>
  );
}
