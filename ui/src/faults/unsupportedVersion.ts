import { createStore, useStore } from "../lib/store";
import { clientOutdated } from "../bridge/errors";

// The service's notice that it no longer accepts this program version. The first
// notice stands until dismissed; after a dismissal none is raised for the page's life.

export interface UnsupportedVersionNotice {
  code: typeof clientOutdated;
  message: string;
}

const notice = createStore<UnsupportedVersionNotice | null>(null);
let dismissed = false;

export function raiseUnsupportedVersion(message: string): void {
  if (notice.get() || dismissed) return;
  notice.set({ code: clientOutdated, message });
}

export function dismissUnsupportedVersion(): void {
  dismissed = true;
  notice.set(null);
}

export const unsupportedVersionNotice = notice.get;

export const subscribeUnsupportedVersion = notice.subscribe;

export function useUnsupportedVersion(): UnsupportedVersionNotice | null {
  return useStore(notice);
}

// The text of an Api error's problem (or of the native event's payload) that the screen shows.
export function noticeText(problem: Record<string, unknown>): string {
  if (typeof problem.message === "string") return problem.message;
  if (typeof problem.title === "string") return problem.title;
  return "";
}

export function resetUnsupportedVersionForTests(): void {
  notice.set(null);
  dismissed = false;
}
