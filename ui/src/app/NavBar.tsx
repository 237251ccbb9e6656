import { Candy, Flame, Gift, Ghost, Heart, HeartHandshake, LayoutGrid, MessageCircle, Settings, Skull, Snowflake, TreePine, Zap, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { useMediaQuery } from "../kit/pointer";
import { wideDesktopQuery } from "../lib/inputQueries";
import { useLatestPath } from "./latestPath";
import { keys, readKey } from "../storage/local";
import { useAuth } from "../domain/auth/AuthProvider";
import { useInboxBadge, useInterestDot } from "./badges";
import { hasFinePointer } from "../prefs/PreferencesProvider";
import { navLabelsKey, navLabelsShown, navStyleKey, navStyleOf, type NavStyle } from "../features/appearance/rules";
import { useSeason, type Season } from "../prefs/season";
import { useStore } from "../lib/store";
import { navGlassPreview } from "../features/developer/navPreview";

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

const icons: Record<NavItem["id"], LucideIcon> = {
  "right-now": Zap,
  interest: Flame,
  browse: LayoutGrid,
  inbox: MessageCircle,
  settings: Settings,
};

// A season dresses the first four tabs in its own icons, in bar order.
const seasonIcons: Record<Season, LucideIcon[]> = {
  halloween: [Ghost, Skull, Candy, Ghost],
  christmas: [Snowflake, Gift, TreePine, Snowflake],
  valentines: [Heart, HeartHandshake, Heart, HeartHandshake],
};

export function iconFor(item: NavItem, season: Season | null): LucideIcon {
  const index = allItems.indexOf(item);
  return season && item.id !== "settings" && index < 4 ? seasonIcons[season][index]! : icons[item.id];
}

export interface NavLook {
  style: NavStyle;
  labels: boolean;
}

export function storedNavLook(finePointer = hasFinePointer()): NavLook {
  return { style: navStyleOf(readKey(navStyleKey), finePointer), labels: navLabelsShown(readKey(navLabelsKey), finePointer) };
}

// The appearance screen announces its changes with "tz-nav-style-changed"; another window
// of the same instance changes the keys under the page's feet.
function useNavLook(): NavLook {
  const [look, setLook] = useState(() => storedNavLook());
  useEffect(() => {
    const reread = () => setLook(storedNavLook());
    window.addEventListener("tz-nav-style-changed", reread);
    window.addEventListener("storage", reread);
    return () => {
      window.removeEventListener("tz-nav-style-changed", reread);
      window.removeEventListener("storage", reread);
    };
  }, []);
  return look;
}

export function activeItem(path: string, items: NavItem[]): NavItem["id"] | null {
  if (path === "/" || path.startsWith("/browse/")) return "browse";
  if (path === "/settings/shared-albums") return "inbox";
  const found = items.find((i) => i.path !== "/" && (path === i.path || path.startsWith(`${i.path}/`)));
  return found ? found.id : null;
}

export function useWideLayout(): boolean {
  return useMediaQuery(wideDesktopQuery);
}

export function NavBar() {
  const glass = useStore(navGlassPreview);
  const { t } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const latestPath = useLatestPath();
  const rail = useWideLayout();
  const [items] = useState(() => navItems(false));
  const ordered = rail ? navItems(true) : items;
  const active = activeItem(location.pathname, ordered);
  const { userId } = useAuth();
  const inbox = useInboxBadge(location.pathname, userId);
  const interestDot = useInterestDot(location.pathname);
  const season = useSeason();
  const look = useNavLook();
  const [bar, setBar] = useState<HTMLElement | null>(null);
  const fade = !rail && look.style === "fade";

  useEffect(() => {
    if (!fade) return;
    const root = document.documentElement;
    root.dataset.navBar = "fade";
    return () => {
      delete root.dataset.navBar;
    };
  }, [fade]);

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
    // A floating bar keeps a gap under it that the content must clear as well.
    const publish = () =>
      root.style.setProperty("--nav-height", `${Math.max(bar.offsetHeight, Math.round(window.innerHeight - bar.getBoundingClientRect().top))}px`);
    publish();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(publish);
    observer?.observe(bar);
    // The room goes with the bar: a screen shown without it (a conversation) kept the last
    // screen's room, which shortened its pane and floated its toasts above an empty strip.
    return () => {
      observer?.disconnect();
      root.style.removeProperty("--nav-height");
    };
  }, [rail, bar, look.style]);

  return (
    <nav
      ref={setBar}
      className={rail ? "nav-rail" : `nav-bar nav-${look.style}`}
      data-glass={!rail && glass ? "" : undefined}
      data-labels={rail || look.labels ? "shown" : "hidden"}
      style={rail ? undefined : { gridTemplateColumns: `repeat(${ordered.length}, 1fr)` }}
      aria-label={t("nav.label", "Navigation")}
    >
      {ordered.map((item) => {
        const Icon = iconFor(item, season);
        const label = t(labelKey(item, season), item.fallback);
        return (
          <button
            key={item.id}
            type="button"
            data-nav={item.id}
            aria-current={active === item.id ? "page" : undefined}
            className={active === item.id ? "nav-item active" : "nav-item"}
            onClick={() => {
              if (latestPath() !== item.path) void navigate(item.path);
              // Browse chosen again while it is shown: back to the top of the grid.
              else if (item.id === "browse") window.dispatchEvent(new Event("browse-scroll-top"));
            }}
          >
            <Icon className="nav-icon" size={22} aria-hidden="true" />
            <span className={rail || look.labels ? "nav-label" : "nav-label k-visually-hidden"}>{label}</span>
            {item.id === "inbox" && inbox.dot && <span className="nav-badge" data-badge="inbox" data-count={inbox.unread} />}
            {item.id === "interest" && interestDot && <span className="nav-badge" data-badge="interest" />}
          </button>
        );
      })}
    </nav>
  );
}
