import { createStore, useStore } from "../lib/store";

// What the UI knows of its connection: the browser's own flag and whether a call
// just failed for want of a network. The UI counts as offline when either says so.

export interface Connectivity {
  browserOnline: boolean;
  suspectedOffline: boolean;
  lastServerContactAt: number | null;
}

export const contactKey = "qarvo.network.lastServerContactAt";
const contactWriteInterval = 30_000;

function storedContact(): number | null {
  try {
    const n = Number(localStorage.getItem(contactKey));
    return Number.isFinite(n) && n > 0 ? n : null;
  } catch {
    return null;
  }
}

const current = createStore<Connectivity>({
  browserOnline: typeof navigator === "undefined" || navigator.onLine !== false,
  suspectedOffline: false,
  lastServerContactAt: typeof localStorage === "undefined" ? null : storedContact(),
});

export function offlineOf(c: Connectivity): boolean {
  return !c.browserOnline || c.suspectedOffline;
}

function set(next: Partial<Connectivity>): void {
  const before = current.get();
  if (Object.entries(next).every(([k, v]) => before[k as keyof Connectivity] === v)) return;
  const state = { ...before, ...next };
  const offline = offlineOf(state);
  if (offline !== offlineOf(before))
    console.warn(offline ? "[network] offline" : "[network] online", {
      browserOnline: state.browserOnline,
      suspectedOffline: state.suspectedOffline,
    });
  current.set(state);
}

export const connectivity = current.get;

export function isOffline(): boolean {
  return offlineOf(current.get());
}

// Told of every change, the last contact time included.
export const subscribeConnectivity = current.subscribe;

let lastWrittenAt = Number.NEGATIVE_INFINITY;

export function reportServerContact(now = Date.now()): void {
  set({ suspectedOffline: false, lastServerContactAt: now });
  if (now - lastWrittenAt < contactWriteInterval) return;
  lastWrittenAt = now;
  try {
    localStorage.setItem(contactKey, String(now));
  } catch {
    // the in-memory time still serves this page
  }
}

export function markSuspectedOffline(): void {
  set({ suspectedOffline: true });
}

// The service answered, though not with success: the network is there.
export function clearSuspectedOffline(): void {
  set({ suspectedOffline: false });
}

export function setBrowserOnline(online: boolean): void {
  set({ browserOnline: online });
}

let tracking = false;
export function trackBrowserConnectivity(): void {
  if (tracking) return;
  tracking = true;
  window.addEventListener("online", () => set({ browserOnline: true }));
  window.addEventListener("offline", () => set({ browserOnline: false }));
}

// Whether the UI counts as offline, and since when the service was last heard from while
// it does (null while online). Every websocket frame is contact with the service and moves
// the contact time: a component watching the whole state was drawn again for each frame.
export function useOffline(): { offline: boolean; lastContactAt: number | null } {
  const offline = useStore(current, offlineOf);
  const lastContactAt = useStore(current, (c) => (offlineOf(c) ? c.lastServerContactAt : null));
  return { offline, lastContactAt };
}
