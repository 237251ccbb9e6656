import { isPlaceholder, type ThreadMessage } from "../../../../domain/chat/messages";

// What stands where the text field would be: the archive banner, the official account's
// note, the partner's photo requirement, or the composer itself.

export type ComposerState =
  | { kind: "archived" }
  | { kind: "official" }
  | { kind: "photo"; requirement: "photo" | "face" }
  | { kind: "compose" };

// Kinds a person never answers: the service's own notes and this device's markers.
const unanswerable = new Set([
  "IssueResponse",
  "Announcement",
  "SystemBlocked",
  "SystemBlockedBySelf",
  "SystemUnblocked",
  "SystemUnblockedBySelf",
  "SystemRestored",
  "SystemGroupLeft",
  "SystemGroupRemoved",
]);

export interface ComposerFacts {
  archived: boolean;
  group: boolean;
  // The partner is the service's official account.
  officialPartner: boolean;
  messages: readonly Pick<ThreadMessage, "id" | "type">[];
  loading: boolean;
  // The partner profile's `viewer.chatRequirement`, once known.
  requirement: unknown;
}

export function composerState(f: ComposerFacts): ComposerState {
  if (f.archived) return { kind: "archived" };
  // Walked, not copied: a long thread stops at its first message that can be answered.
  let real = 0;
  let answerable = false;
  for (const m of f.messages) {
    if (isPlaceholder(m.id)) continue;
    real++;
    if (!unanswerable.has(m.type)) {
      answerable = true;
      break;
    }
  }
  if (f.officialPartner || (real > 0 && !answerable)) return { kind: "official" };
  if (!f.group && !f.loading && real === 0 && (f.requirement === "photo" || f.requirement === "face"))
    return { kind: "photo", requirement: f.requirement };
  return { kind: "compose" };
}

export type SwipeDirection = "right" | "left" | "outward" | "inward";

// The distance a message must be pulled before it counts as a reply gesture.
export const swipeReplyPx = 64;

// Whether a horizontal pull of `dx` pixels on a message replies to it: "outward" pulls
// towards the message's own side (mine to the right), "inward" towards the other.
export function swipeReplies(direction: SwipeDirection, mine: boolean, dx: number): boolean {
  if (Math.abs(dx) < swipeReplyPx) return false;
  const toRight = dx > 0;
  switch (direction) {
    case "right":
      return toRight;
    case "left":
      return !toRight;
    case "outward":
      return mine ? toRight : !toRight;
    case "inward":
      return mine ? !toRight : toRight;
  }
}
