import { z } from "zod";
import { readKey } from "../../storage/local";
import { interestTabs, pageSize, type InterestItem, type InterestTab } from "./rules";
import type { InterestLists } from "./useInterest";

// The developer's demo data of the Interest screen: made-up entries drawn on this device
// in place of the service's lists, so the screen can be shown and scrolled without anyone's
// real taps or views. Nothing of it is sent anywhere and none of it opens a profile.

export const interestDemoKey = "tz-interest-demo-mode";

export const demoLevels = ["0", "1", "2", "3"] as const;
export type DemoLevel = (typeof demoLevels)[number];

// Anything but a known level, the key's absence included, reads as off.
const storedLevel = z.enum(demoLevels).catch("0");
export const readDemoLevel = (stored: string | null): DemoLevel => storedLevel.parse(stored);
export const interestDemoLevel = (): DemoLevel => readDemoLevel(readKey(interestDemoKey));

// Level 1 a few entries per tab, 2 one full page, 3 a list long enough to page through.
export const demoCount: Record<Exclude<DemoLevel, "0">, number> = { "1": 3, "2": pageSize, "3": pageSize * 5 };

const minute = 60_000;

// The same level gives the same entries; `name` makes the shown name from an entry's number.
export function demoInterestLists(level: Exclude<DemoLevel, "0">, now: number, name: (n: number) => string): InterestLists {
  const count = demoCount[level];
  const list = (tab: InterestTab, offset: number): InterestItem[] =>
    Array.from({ length: count }, (_, i) => {
      const n = i + 1;
      return {
        profileId: `demo-${tab}-${n}`,
        displayName: name(n),
        imageHash: `demo-${(n + offset) % 17}`,
        // Newest first, a few minutes apart, so the times read from minutes to days ago.
        timestamp: now - (i * 37 + offset) * minute,
        tapType: tab === "views" ? null : ((n + offset) % 3 as 0 | 1 | 2),
        viewCount: tab === "views" ? 1 + (n % 4) : null,
        canOpenProfile: true,
        isMutual: tab === "taps" && n % 5 === 0,
        onlineUntil: null,
        rightNow: null,
        distanceMeters: null,
        locationSource: null,
        isFavorite: n % 7 === 0,
        seenByRecipient: tab === "sent" ? n % 2 === 0 : null,
      };
    });
  const [taps, views, sent] = interestTabs.map((tab, at) => list(tab, at * 5));
  return { taps: taps!, views: views!, sent: sent! };
}
