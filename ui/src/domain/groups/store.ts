import { getSetting, setSetting, type ProfileDb } from "../../db";
import { createStore } from "../../lib/store";
import type { Group } from "./api";
import { nextAfterRefusal, nextAfterSend, slowModeHolds } from "./model";

// The groups this page knows: pending invitations and loaded groups by id, plus the time
// before which slow mode holds my next message in each group.

export interface GroupState {
  invites: Group[];
  groups: Record<string, Group>;
  // group id -> Unix ms of my next allowed send
  slowUntil: Record<string, number>;
}

const empty: GroupState = { invites: [], groups: {}, slowUntil: {} };
export const groupStore = createStore<GroupState>(empty);

export const snapshotKey = (groupId: string) => `group_snapshot:${groupId}`;

// Stores a group: it replaces the known copy and stands among the invitations only while
// I am still invited. An active group is also kept as the snapshot shown once it can no
// longer be loaded; that write only logs when it fails.
export function storeGroup(group: Group, db: ProfileDb | null): void {
  groupStore.update((s) => ({
    ...s,
    groups: { ...s.groups, [group.id]: group },
    invites: [...s.invites.filter((g) => g.id !== group.id), ...(group.myStatus === "INVITED" ? [group] : [])],
  }));
  if (db && group.myStatus === "ACTIVE")
    void setSetting(db, snapshotKey(group.id), group).catch((e: unknown) => console.warn("[groups] snapshot not saved", e));
}

export function setInvites(groups: Group[]): void {
  groupStore.update((s) => ({ ...s, invites: groups.filter((g) => g.myStatus === "INVITED") }));
}

export function removeGroup(groupId: string): void {
  groupStore.update((s) => {
    const groups = { ...s.groups };
    delete groups[groupId];
    return { ...s, groups, invites: s.invites.filter((g) => g.id !== groupId) };
  });
}

// Signing out, or opening the inbox afresh.
export function clearGroups(): void {
  groupStore.set(empty);
}

export async function loadSnapshot(db: ProfileDb | null, groupId: string): Promise<Group | null> {
  if (!db) return null;
  return getSetting<Group>(db, snapshotKey(groupId)).catch(() => null);
}

// ---- slow mode

export function noteSent(group: Group, now = Date.now()): void {
  if (!slowModeHolds(group)) return;
  const until = nextAfterSend(now, group.slowModeSeconds);
  groupStore.update((s) => ({ ...s, slowUntil: { ...s.slowUntil, [group.id]: until } }));
}

export function noteRefused(groupId: string, retryAfterSeconds: unknown, now = Date.now()): number {
  const until = nextAfterRefusal(now, retryAfterSeconds);
  groupStore.update((s) => ({ ...s, slowUntil: { ...s.slowUntil, [groupId]: until } }));
  return until;
}

// The later of my own next time and the service's, for a group that holds me.
export function slowModeUntil(state: GroupState, group: Group | null | undefined): number {
  if (!group || !slowModeHolds(group)) return 0;
  return Math.max(state.slowUntil[group.id] ?? 0, group.mySlowModeNextAt ?? 0);
}
