import { useMemo, type ReactNode } from "react";
import { useLocation } from "react-router";
import { OfflineBanner } from "../offline/OfflineBanner";
import { useChatBadgeSources } from "../features/chat/badgeSources";
import { useInterestBadgeSources } from "../features/interest/badgeSources";
import { BadgeSourcesContext } from "./badges";
import { NavBar, useWideLayout } from "./NavBar";

// Screens where the bar would cover the content: one conversation, and a profile
// outside the wide layout.
export function hidesNavigation(pathname: string, search: string, wide: boolean): boolean {
  const chat = /^\/chat\/([^/]+)/.exec(pathname);
  if (chat && chat[1] !== "albums" && chat[1] !== "videos") return true;
  if (pathname === "/chat" && new URLSearchParams(search).has("targetProfileId")) return true;
  return !wide && pathname.startsWith("/profile/");
}

export function MainLayout({ children }: { children: ReactNode }) {
  const { pathname, search } = useLocation();
  const wide = useWideLayout();
  const bare = hidesNavigation(pathname, search, wide);
  const chatSources = useChatBadgeSources();
  const interestSources = useInterestBadgeSources();
  const badgeSources = useMemo(() => ({ ...chatSources, ...interestSources }), [chatSources, interestSources]);
  return (
    <div className={wide ? "main-layout wide" : "main-layout"}>
      <OfflineBanner />
      <div className="content">{children}</div>
      {!bare && <div className="top-fade" aria-hidden />}
      {!bare && (
        <BadgeSourcesContext.Provider value={badgeSources}>
          <NavBar />
        </BadgeSourcesContext.Provider>
      )}
    </div>
  );
}
