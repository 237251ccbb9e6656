import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { Avatar } from "../../kit";
import { createStore, useStore } from "../../lib/store";
import "./notifications.css";

// The in-app banners: one per id at a time (a second message of a conversation
// replaces the first), each gone after its time or once clicked, which opens its screen.

export interface InAppBanner {
  id: string;
  title: string;
  body: string;
  avatar?: string | null;
  badge?: string | null;
  route: string;
  durationMs: number;
}

export const chatBannerMs = 4000;
export const tapBannerMs = 3500;

interface Shown extends InAppBanner {
  // Tells a replacement apart from the banner it replaced, so the old timer leaves it be.
  serial: number;
}

const shown = createStore<readonly Shown[]>([]);
let serial = 0;

export function showBanner(banner: InAppBanner): void {
  const next: Shown = { ...banner, serial: ++serial };
  const list = shown.get();
  shown.set(list.some((b) => b.id === banner.id) ? list.map((b) => (b.id === banner.id ? next : b)) : [...list, next]);
}

function dismiss(id: string, which?: number): void {
  shown.set(shown.get().filter((b) => b.id !== id || (which !== undefined && b.serial !== which)));
}

export const shownBanners = () => shown.get();

// Sign-out and tests start from none.
export const dismissAllBanners = () => shown.set([]);

function BannerCard({ banner }: { banner: Shown }) {
  const navigate = useNavigate();
  // A banner reached with the keyboard stays while it has the focus. The pointer does not
  // hold it: a banner that stayed under a passing pointer would cover what is beneath.
  const [held, setHeld] = useState(false);
  useEffect(() => {
    if (held) return;
    const timer = setTimeout(() => dismiss(banner.id, banner.serial), banner.durationMs);
    return () => clearTimeout(timer);
  }, [banner.id, banner.serial, banner.durationMs, held]);
  return (
    <button
      type="button"
      className="notif-banner"
      data-banner-id={banner.id}
      onFocus={() => setHeld(true)}
      onBlur={() => setHeld(false)}
      onClick={() => {
        dismiss(banner.id);
        void navigate(banner.route);
      }}
    >
      <span className="notif-banner-avatar">
        <Avatar name={banner.title} src={banner.avatar ?? null} size="md" decorative />
        {banner.badge && (
          <span className="notif-banner-badge" aria-hidden="true">
            {banner.badge}
          </span>
        )}
      </span>
      <span className="notif-banner-text">
        <span className="notif-banner-title">
          <bdi>{banner.title}</bdi>
        </span>
        <span className="notif-banner-body">
          <bdi>{banner.body}</bdi>
        </span>
      </span>
    </button>
  );
}

export function BannerHost() {
  const list = useStore(shown);
  if (list.length === 0) return null;
  return (
    <div className="notif-banners" role="status" aria-live="polite">
      {list.map((b) => (
        <BannerCard key={b.id} banner={b} />
      ))}
    </div>
  );
}
