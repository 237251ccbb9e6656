// The photo and video slots: an ordered list of media hashes, the first the primary photo.

export const maxSlots = 5;

export type MediaState = "processing" | "ready" | "rejected";

export interface OwnMedium {
  hash: string;
  type: "image" | "video";
  state: MediaState;
  rejectionReason?: string | null;
}

// Cut to hashes the media list knows, without repeats, at most five.
export function normalSlots(slots: readonly string[], known: readonly string[]): string[] {
  const valid = new Set(known);
  const out: string[] = [];
  for (const hash of slots) if (valid.has(hash) && !out.includes(hash)) out.push(hash);
  return out.slice(0, maxSlots);
}

// Fills the free slots in order; null when none is free.
export function addToSlots(slots: readonly string[], hashes: readonly string[]): string[] | null {
  const fresh = hashes.filter((h) => !slots.includes(h));
  if (fresh.length > 0 && slots.length >= maxSlots) return null;
  return [...slots, ...fresh].slice(0, maxSlots);
}

export function moveSlot(slots: readonly string[], from: number, to: number): string[] {
  if (from < 0 || from >= slots.length || to < 0 || to >= slots.length) return [...slots];
  const out = [...slots];
  const [hash] = out.splice(from, 1);
  out.splice(to, 0, hash);
  return out;
}

export const makePrimary = (slots: readonly string[], hash: string) => [hash, ...slots.filter((h) => h !== hash)];

export type StateChange = "approved" | "rejected" | "pending";

// What a new media list says about the media that were in the old one.
export function stateChanges(before: readonly OwnMedium[], after: readonly OwnMedium[]): StateChange[] {
  const was = new Map(before.map((m) => [m.hash, m.state]));
  const out: StateChange[] = [];
  for (const m of after) {
    const old = was.get(m.hash);
    if (old === undefined || old === m.state) continue;
    if (m.state === "ready") out.push("approved");
    else if (m.state === "rejected") out.push("rejected");
    else out.push("pending");
  }
  return out;
}

export const stateChangeText: Record<StateChange, string> = {
  approved: "profile_editor.one_of_your_photos_or_videos",
  rejected: "profile_editor.one_of_your_photos_or_videos_2",
  pending: "profile_editor.one_of_your_photos_or_videos_3",
};

