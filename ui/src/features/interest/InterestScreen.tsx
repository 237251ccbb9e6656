import { Eye, Lock } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useSearchParams } from "react-router";
import { Avatar, Badge, EmptyState, ErrorState, Screen, Skeleton, Tab, TabList, TabPanel, Tabs } from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { useAuth } from "../auth/AuthProvider";
import { chosenTab, interestTabs, nextLimit, pageSize, restoredScroll, unseenCount, type InterestItem, type InterestTab } from "./rules";
import { seenField, useBlockedCheck, useInterestLists, useSeenState } from "./useInterest";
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

function Row({ item, tab, now, blocked, onOpen }: { item: InterestItem; tab: InterestTab; now: number; blocked: boolean; onOpen: (item: InterestItem) => void }) {
  const { t, i18n } = useTranslation();
  const name = !item.canOpenProfile ? t("interest_page.locked") : blocked ? t("interest_page.blocked") : (item.displayName ?? t("common.unknown_display_name"));
  const meta =
    tab === "views"
      ? t(item.viewCount === 1 ? "interest_page.count_view" : "interest_page.count_views", { count: item.viewCount ?? 1 })
      : item.tapType !== null
        ? t(tapKeys[item.tapType])
        : "";
  const content = (
    <>
      {item.canOpenProfile ? (
        <Avatar name={name} src={item.imageHash && !blocked ? (proxiedAddress(thumbnailAddress(item.imageHash, "75x75")) as string) : undefined} size="md" decorative />
      ) : (
        <span className="it-locked" aria-hidden="true">
          <Lock size={18} />
        </span>
      )}
      <span className="it-text">
        <span className="it-name">
          {name}
          {item.isMutual && <Badge tone="accent">{t("interest_page.mutual")}</Badge>}
        </span>
        <span className="it-meta">{meta}</span>
      </span>
      <time className="it-time" dateTime={new Date(item.timestamp).toISOString()}>
        {relative(i18n.language, item.timestamp, now)}
      </time>
    </>
  );
  return (
    <li className="it-item" data-profile={item.profileId}>
      {item.canOpenProfile ? (
        <button type="button" className="it-row" onClick={() => onOpen(item)}>
          {content}
        </button>
      ) : (
        <div className="it-row">
          {content}
        </div>
      )}
    </li>
  );
}

function InterestList({
  tab,
  items,
  onOpen,
  freshArrivals,
  isBlocked,
}: {
  tab: InterestTab;
  items: InterestItem[];
  onOpen: (item: InterestItem) => void;
  freshArrivals: boolean;
  isBlocked: (item: InterestItem) => boolean;
}) {
  const { t } = useTranslation();
  const now = useRelativeNow();
  const [limit, setLimit] = useState(() => restoredScroll(readJson(sessionStorage, scrollKey(tab)), Date.now(), freshArrivals)?.limit ?? pageSize);
  const end = useRef<HTMLDivElement>(null);
  const total = items.length;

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
    if (!target || limit >= total) return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setLimit((l) => nextLimit(l, total)), { rootMargin: "100px" });
    observer.observe(target);
    return () => observer.disconnect();
  }, [limit, total]);

  if (total === 0) return <EmptyState icon={<Eye />} title={t("interest_page.nothing_here_yet")} />;
  return (
    <>
      <ul className="it-list" aria-label={t(`interest_page.tabs.${tab}`)}>
        {items.slice(0, limit).map((item) => (
          <Row key={`${item.profileId}-${item.timestamp}`} item={item} tab={tab} now={now} blocked={isBlocked(item)} onOpen={onOpen} />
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
  const [params, setParams] = useSearchParams();
  const { userId } = useAuth();
  const profileId = userId ?? "";
  const lists = useInterestLists(profileId);
  const isBlocked = useBlockedCheck(profileId, lists.data);
  const { seen, markSeen } = useSeenState(profileId);
  const tab = chosenTab(params.get("tab"), localStorage.getItem(lastTabKey), localStorage.getItem(defaultTabKey));
  const [opened, setOpened] = useState<ReadonlySet<InterestTab>>(() => new Set());
  // Whether newer items than the last visit were there when the tab opened, fixed for the visit.
  const [fresh] = useState(() => new Map<InterestTab, boolean>());

  useEffect(() => localStorage.setItem(lastTabKey, tab), [tab]);

  const items = lists.data?.[tab];
  const newest = items?.[0]?.timestamp ?? 0;
  const seenReady = seen.data !== undefined;
  if (items && seenReady && !fresh.has(tab)) fresh.set(tab, newest > (seen.data?.[seenField[tab]] ?? 0));

  // 300 ms after a tab with data shows, it counts as seen.
  useEffect(() => {
    if (!items || !seenReady) return;
    const timer = window.setTimeout(() => {
      setOpened((o) => (o.has(tab) ? o : new Set(o).add(tab)));
      void markSeen(tab, newest);
    }, 300);
    return () => window.clearTimeout(timer);
  }, [tab, items, seenReady, newest, markSeen]);

  const open = (item: InterestItem) => {
    const ids = (items ?? []).filter((i) => i.canOpenProfile).map((i) => i.profileId);
    navigate(`/profile/${item.profileId}`, { state: { returnTo: `/interest?tab=${tab}`, profileIds: ids } });
  };

  const count = (tb: InterestTab) => (lists.data && seen.data ? unseenCount(lists.data[tb], seen.data[seenField[tb]] ?? null, opened.has(tb)) : 0);

  return (
    <Screen title={t("interest_page.interest")} data-screen="/interest">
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
            {lists.isError ? (
              <ErrorState title={t("interest_page.could_not_load_tab", { tab: t(`interest_page.tabs.${tb}`) })} onRetry={() => void lists.refetch()} retrying={lists.isFetching} />
            ) : !lists.data ? (
              <div aria-busy="true">
                {[0, 1, 2, 3].map((i) => (
                  <Skeleton key={i} height={56} />
                ))}
              </div>
            ) : (
              tb === tab && <InterestList tab={tb} items={lists.data[tb]} onOpen={open} freshArrivals={fresh.get(tb) ?? false} isBlocked={isBlocked} />
            )}
          </TabPanel>
        ))}
      </Tabs>
    </Screen>
  );
}
