// What the UI knows of its connection: the browser's own flag and whether a call
// just failed for want of a network. The offline screens read it.

export interface Connectivity {
  browserOnline: boolean;
  suspectedOffline: boolean;
  lastServerContactAt: number | null;
}

const contactKey = "qarvo.network.lastServerContactAt";
const contactWriteInterval = 30_000;

let state: Connectivity = {
  browserOnline: typeof navigator === "undefined" ? true : navigator.onLine,
  suspectedOffline: false,
  lastServerContactAt: null,
};
const listeners = new Set<() => void>();

function set(next: Partial<Connectivity>): void {
  const merged = { ...state, ...next };
  if (Object.entries(next).every(([k, v]) => state[k as keyof Connectivity] === v)) return;
  state = merged;
  for (const listener of listeners) listener();
}

export function connectivity(): Connectivity {
  return state;
}

export function subscribeConnectivity(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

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

export function trackBrowserConnectivity(): void {
  window.addEventListener("online", () => set({ browserOnline: true }));
  window.addEventListener("offline", () => set({ browserOnline: false }));
}
