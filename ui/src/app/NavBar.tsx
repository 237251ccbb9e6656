import { useEffect, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { keys, readKey } from "../storage/local";
import { useAuth } from "../features/auth/AuthProvider";
import { useInboxBadge, useInterestDot } from "./badges";
import { useSeason, type Season } from "./season";

export interface NavItem {
  id: "right-now" | "interest" | "browse" | "inbox" | "settings";
  path: string;
  label: string;
  fallback: string;
}

const allItems: NavItem[] = [
  { id: "right-now", path: "/right-now", label: "nav.right_now", fallback: "Right Now" },
  { id: "interest", path: "/interest", label: "nav.interest", fallback: "Interest" },
  { id: "browse", path: "/", label: "nav.browse", fallback: "Browse" },
  { id: "inbox", path: "/chat", label: "nav.inbox", fallback: "Inbox" },
  { id: "settings", path: "/settings", label: "nav.settings", fallback: "Settings" },
];

// A season renames the first four tabs: "nav.<season>.<tab>".
export function labelKey(item: NavItem, season: Season | null): string {
  return season && item.id !== "settings" ? item.label.replace(/^nav\./, `nav.${season}.`) : item.label;
}

// The tabs in bar order; the optional ones follow their stored switches (read once:
// changing them reloads the page).
export function navItems(rail: boolean): NavItem[] {
  const items = allItems.filter(
    (i) =>
      !(i.id === "right-now" && readKey(keys.showRightNow) === "false") &&
      !(i.id === "interest" && readKey(keys.showInterest) === "false"),
  );
  if (!rail) return items;
  const browse = items.find((i) => i.id === "browse") as NavItem;
  return [browse, ...items.filter((i) => i !== browse)];
}

export function activeItem(path: string, items: NavItem[]): NavItem["id"] | null {
  if (path === "/" || path.startsWith("/browse/")) return "browse";
  if (path === "/settings/shared-albums") return "inbox";
  const found = items.find((i) => i.path !== "/" && (path === i.path || path.startsWith(`${i.path}/`)));
  return found ? found.id : null;
}

const wideQuery = "(hover: hover) and (pointer: fine) and (min-width: 900px)";

function subscribeWide(listener: () => void): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const q = window.matchMedia(wideQuery);
  q.addEventListener("change", listener);
  return () => q.removeEventListener("change", listener);
}

export function useWideLayout(): boolean {
  return useSyncExternalStore(subscribeWide, () => typeof window.matchMedia === "function" && window.matchMedia(wideQuery).matches);
}

export function NavBar() {
  const { t } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const rail = useWideLayout();
  const [items] = useState(() => navItems(false));
  const ordered = rail ? navItems(true) : items;
  const active = activeItem(location.pathname, ordered);
  const { userId } = useAuth();
  const inbox = useInboxBadge(location.pathname, userId);
  const interestDot = useInterestDot(location.pathname);
  const season = useSeason();
  const [bar, setBar] = useState<HTMLElement | null>(null);

  useEffect(() => {
    const root = document.documentElement;
    if (rail) {
      root.dataset.nav = "rail";
      root.style.setProperty("--nav-height", "0px");
      return () => {
        delete root.dataset.nav;
      };
    }
    if (!bar) return;
    const publish = () => root.style.setProperty("--nav-height", `${bar.offsetHeight}px`);
    publish();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(publish);
    observer.observe(bar);
    return () => observer.disconnect();
  }, [rail, bar]);

  return (
    <nav
      ref={setBar}
      className={rail ? "nav-rail" : "nav-bar"}
      style={rail ? undefined : { gridTemplateColumns: `repeat(${ordered.length}, 1fr)` }}
      aria-label={t("nav.label", "Navigation")}
    >
      {ordered.map((item) => (
        <button
          key={item.id}
          type="button"
          data-nav={item.id}
          aria-current={active === item.id ? "page" : undefined}
          className={active === item.id ? "nav-item active" : "nav-item"}
          onClick={() => {
            if (location.pathname !== item.path) void navigate(item.path);
          }}
        >
          <span className="nav-label">{t(labelKey(item, season), item.fallback)}</span>
          {item.id === "inbox" && inbox.dot && <span className="nav-badge" data-badge="inbox" data-count={inbox.unread} />}
          {item.id === "interest" && interestDot && <span className="nav-badge" data-badge="interest" />}
        </button>
      ))}
    </nav>
  );
}
