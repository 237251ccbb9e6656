// The fake service's seeded world as the suites name it: its accounts, codes and the
// switches a test flips while the app runs. tests/support/world/README.md is the same list
// for people; the service itself is the source.

export interface SeedAccount {
  email: string;
  password: string;
  profileId: string;
  name: string;
}

export const accounts = {
  // Verified. Every account has the flag "profile-switcher" on.
  alex: { email: "alex@example.test", password: "Sunny-Day-42", profileId: "1001", name: "Alex" },
  sam: { email: "sam@example.test", password: "Quiet-Lake-7", profileId: "1002", name: "Sam" },
  // E-mail not confirmed yet.
  uma: { email: "uma@example.test", password: "Fresh-Start-5", profileId: "1003", name: "Uma" },
  // Banned for good: sign-in answers 403 account_banned.
  banned: { email: "banned@example.test", password: "Locked-Out-9", profileId: "1004", name: "Bo" },
  // A timed ban of 7 days in the token, agreement not accepted.
  theo: { email: "theo@example.test", password: "Time-Out-3", profileId: "1005", name: "Theo" },
} as const satisfies Record<string, SeedAccount>;

export const codes = {
  emailConfirmation: "246810",
  passwordReset: "135790",
  wrong: "000000",
} as const;

export const inviteCodes = {
  reusable: "WELCOME-2026",
  fromAlex: "FRIEND-ALEX",
  used: "USED-CODE",
} as const;

export const passwordPolicy = { minLength: 8, mixedCase: true, digit: true, symbol: false } as const;

// One switch of the running world (README.md, "Switching the world while the app runs").
export type WorldCommand =
  | { op: "registration"; mode: "open" | "invite" | "closed" }
  | { op: "ban" | "unban"; email: string }
  | { op: "fail"; path: string; method?: string; status: number; code?: string; times?: number }
  | { op: "delay"; path: string; ms: number }
  | { op: "expire-sessions" }
  | { op: "external"; email: string }
  | { op: "clear" }
  // The whole service: "down" refuses connections, "frozen" takes them and answers nothing,
  // "none" serves again on the same address with the world as it was.
  | { op: "outage"; mode: "none" | "frozen" | "down" }
  | { op: "refuse-incognito"; on: boolean }
  // Chat (tests/support/world/README.md): `to` is the receiving profile, 1001 when left out.
  | { op: "chat-message"; to?: string; from: string; text?: string; type?: string; body?: unknown; conversationId?: string; deliver?: boolean }
  | { op: "chat-push"; to?: string; type: string; data?: unknown; deliver?: boolean }
  // Video calls (calls.cpp).
  | { op: "calls-ring"; from: string; to?: string }
  | { op: "calls-answers"; start?: string; joinToken?: boolean; maxSeconds?: number }
  | { op: "calls-state" }
  | { op: "chat-frame"; to?: string; frame: unknown }
  | { op: "chat-socket"; to?: string; up: boolean }
  | { op: "chat-reset-log"; to?: string }
  | { op: "chat-block"; to?: string; profileId: string; byMe?: boolean; blocked?: boolean }
  | { op: "chat-state"; to?: string }
  | { op: "chat-many"; to?: string; count: number }
  | { op: "chat-bare-preview"; to?: string; with?: string; conversationId?: string; bare?: boolean }
  | { op: "chat-online"; to?: string; profileId: string; forMs: number }
  | { op: "chat-socket-sends"; to?: string; mode: "answer" | "hold" | "refuse" }
  | { op: "chat-peer"; to?: string; from: string; action: "react" | "edit" | "unsend" | "read" | "typing"; text?: string; typing?: boolean; messageId?: string; conversationId?: string }
  | { op: "chat-own-message"; to?: string; with: string; text: string; minutesAgo?: number; conversationId?: string }
  | { op: "album-share"; albumId: number; to?: string; expiration?: string }
  | { op: "album-unshare"; albumId: number; to?: string }
  | { op: "albums-of"; of?: string }
  | { op: "album-grant"; albumId: number; to?: string; expiration?: string }
  | { op: "album-video"; albumId: number; photo?: string }
  | { op: "group-state"; groupId?: string; as?: string }
  | { op: "group-join"; groupId?: string; profileId: string }
  | { op: "group-invite"; groupId?: string; profileId?: string; by?: string }
  | { op: "group-create"; name?: string; owner?: string; profileId?: string; as?: string }
  | { op: "group-slow-mode"; groupId?: string; seconds?: number; reset?: boolean }
  | { op: "chat-receipts"; to?: string; conversationId: string; hide?: boolean | null }
  | { op: "chat-auto-translate"; to?: string; conversationId: string; on: boolean }
  | { op: "ban-record"; email: string; reason?: string; subReason?: string; underage?: boolean; automated?: boolean }
  | {
      op: "timed-ban";
      email: string;
      endsInSeconds: number | null;
      unit?: "s" | "ms";
      reason?: string;
      subReason?: string;
      agreementCompleted?: boolean | null;
      automated?: boolean;
    }
  | { op: "restriction"; email: string; restriction: string; reason?: string }
  | { op: "warnings"; email: string; items: { warning: string; count: number }[] }
  | { op: "legal-versions"; termsVersion?: string | number; privacyVersion?: string | number }
  | { op: "appeal-answer"; email: string; answer: "sent" | "pending" | "granted" | "rejected" }
  | { op: "consents"; email: string; consents: string[] }
  | { op: "distance-region"; email: string; region: "off" | "limited" | "on" }
  | { op: "releases"; releases: unknown[] }
  | { op: "compare"; commits?: unknown[]; total?: number; status?: number }
  | { op: "ota"; manifest: Record<string, unknown> | null; bundle?: string }
  // The own profile (tests/support/world/README.md, "Profile editor"); `email` is Alex's when left out.
  | { op: "profile-patches"; email?: string; clear?: boolean }
  | { op: "profile-setup"; email?: string; done: boolean; offered?: boolean }
  | { op: "profile-media-state"; email?: string; hash: string; state: "processing" | "ready" | "rejected"; reason?: string }
  | { op: "profile-media"; email?: string; count: number }
  | { op: "profile-state"; email?: string }
  // The music service's stand-in: how many tokens it issued, and (`expire`) every one made stale.
  | { op: "music-tokens"; expire?: boolean }
  // Browsing (tests/support/world/README.md): a card that tells of unread messages.
  | { op: "browse-unread"; profileId: string; count?: number }
  // Backup (tests/support/world/README.md): the account's favourites and every change received.
  | { op: "backup-favorites"; of?: string }
  | { op: "data-export-ready"; of?: string }
  // Profile pages (tests/support/world/README.md): the other side of friend and partner requests.
  | { op: "profile-link" | "profile-partner"; from: string; to: string; remove?: boolean }
  | { op: "profile-known"; by: string; profileId: string; known?: boolean }
  | { op: "profile-unavailable"; profileId: string; on?: boolean }
  // Uploads and photo verification: what the service received, and the team's decision.
  | { op: "uploads" }
  | { op: "verification"; profileId?: string; state: "none" | "pending" | "verified" | "rejected"; rejectReason?: string }
  // Now posts (tests/support/world/README.md): the ack carries the PATCH bodies, uploads, requests and Alex's posts.
  | { op: "right-now"; failPatches?: number; duplicate?: boolean; refuse?: number; guest?: string; ownRunning?: number }
  // Cruising spots: the ack carries the vote and check-in bodies received.
  | { op: "spots"; autoCheckInMinutes?: number }
  // Interest and the health tracker (tests/support/world/README.md); `of` is 1001 when left out.
  | { op: "interest-view"; of?: string; from?: string; count?: number }
  | { op: "interest-tap"; of?: string; from?: string; type?: number }
  | { op: "interest-taps"; of?: string; count: number }
  | { op: "interest-sent"; of?: string }
  | { op: "ads"; on?: boolean; empty?: boolean; askConsent?: boolean; email?: string }
  | { op: "ads-events" }
  | { op: "health"; of?: string }
  | { op: "chat-refuse-media"; to?: string; mediaId: string }
  | { op: "drawer-fill"; of?: string; count: number }
  | { op: "big-photo"; name?: string }
  | {
      op: "chat-add-conversation";
      to?: string;
      with: string;
      name?: string;
      official?: boolean;
      messages?: { from?: string; type?: string; body?: unknown }[];
    }
  | { op: "chat-fail-page"; to?: string; conversationId: string; status: number }
  | { op: "chat-fresh-address"; to?: string; messageId: string; url: string }
  | { op: "chat-requirement"; profileId: string; requirement: "photo" | "face" | "" }
  | { op: "chat-media" }
  // Automation rules and issue reports: what the service keeps and received.
  | { op: "automation-state"; email?: string }
  | { op: "automation-set"; email?: string; rules?: unknown[]; forbiddenWords?: string }
  | { op: "issues-received" }
  | { op: "translation-state" }
  // Saved phrases and nicknames (composer.cpp).
  | { op: "composer-state"; email?: string }
  | { op: "composer-phrases"; email?: string; texts: string[] }
  | { op: "composer-nickname"; email?: string; profileId: string; nickname?: string; updatedAt?: number };
