import { describe, expect, it } from "vitest";
import type { AccountStatus } from "../auth/session";
import { backupCategories, backupExportRequest, isBackupNavigation, statusProfileId } from "./backup";

const ban = (profileId: string | number | null): AccountStatus => ({ kind: "banned", info: { kind: "profile", message: "banned", reason: "SPAM" }, profileId });
const timed: AccountStatus = { kind: "restriction", restriction: { kind: "timedBan", reason: "SPAM", expiresAt: 1 } };

describe("backing up from the status card", () => {
  it.each([
    // status, signed in, profile, offline
    [ban(1004), null, "1004", true],
    [ban(null), "1004", "1004", true],
    [ban(""), null, null, null],
    [timed, "1005", "1005", false],
    [timed, null, null, null],
  ] as const)("%j with %s signed in backs up %s (offline %s)", (status, signedIn, profile, offline) => {
    expect(statusProfileId(status, signedIn)).toBe(profile);
    if (profile === null) return;
    const request = backupExportRequest(status, profile);
    expect(request).toEqual({ ownerUserId: profile, dbFileName: `chat-${profile}.sqlite3`, categories: [...backupCategories], offline });
    expect(request.categories).toHaveLength(12);
    expect(isBackupNavigation({ backupExport: request })).toBe(true);
  });

  it.each([null, undefined, {}, { backupExport: null }, { backupExport: { ownerUserId: 7 } }])("%j is not the card's request", (state) => {
    expect(isBackupNavigation(state)).toBe(false);
  });
});
