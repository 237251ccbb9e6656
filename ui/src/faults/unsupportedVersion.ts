import { useSyncExternalStore } from "react";
import { clientOutdated } from "../bridge/errors";

// The service's notice that it no longer accepts this program version. The first
// notice stands until dismissed; after a dismissal none is raised for the page's life.

export interface UnsupportedVersionNotice {
  code: typeof clientOutdated;
  message: string;
}

let notice: UnsupportedVersionNotice | null = null;
let dismissed = false;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of listeners) listener();
}

export function raiseUnsupportedVersion(message: string): void {
  if (notice || dismissed) return;
  notice = { code: clientOutdated, message };
  notify();
}

export function dismissUnsupportedVersion(): void {
  if (!notice && dismissed) return;
  notice = null;
  dismissed = true;
  notify();
}

export function unsupportedVersionNotice(): UnsupportedVersionNotice | null {
  return notice;
}

export function subscribeUnsupportedVersion(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useUnsupportedVersion(): UnsupportedVersionNotice | null {
  return useSyncExternalStore(subscribeUnsupportedVersion, unsupportedVersionNotice);
}

// The text of an Api error's problem (or of the native event's payload) that the screen shows.
export function noticeText(problem: Record<string, unknown>): string {
  if (typeof problem.message === "string") return problem.message;
  if (typeof problem.title === "string") return problem.title;
  return "";
}

export function resetUnsupportedVersionForTests(): void {
  notice = null;
  dismissed = false;
}
