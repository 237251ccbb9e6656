import { isProblem } from "../../net/errors";

// The trust features' rules without React: the authenticity level's words, which friend and
// partner actions a profile's menu offers for each state, how a refusal reads, and the
// optimistic "personally known" change.

export type LinkStatus = "none" | "pending_outgoing" | "pending_incoming" | "accepted";

export function linkStatus(value: unknown): LinkStatus {
  return value === "pending_outgoing" || value === "pending_incoming" || value === "accepted" ? value : "none";
}

export const levelKeys = [
  "profile_network.not_confirmed_yet",
  "profile_network.slightly_confirmed",
  "profile_network.confirmed",
  "profile_network.well_confirmed",
  "profile_network.very_well_confirmed",
  "profile_network.highly_confirmed",
] as const;

export interface Reputation {
  level: number;
  score: number;
  knownByCount: number;
  knownByVouchedCount: number;
  knownByMe: boolean;
}

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.max(0, v) : 0);

export function readReputation(raw: Record<string, unknown>): Reputation {
  return {
    level: Math.min(5, Math.max(0, Math.round(count(raw.level)))),
    score: count(raw.score),
    knownByCount: count(raw.knownByCount),
    knownByVouchedCount: count(raw.knownByVouchedCount),
    knownByMe: raw.knownByMe === true,
  };
}

// At most one decimal, none when it is whole.
export function scoreText(score: number): string {
  return String(Math.round(score * 10) / 10);
}

// The reputation as shown right after the user marks or unmarks: the count moves by one at
// once; the level follows when the service answers.
export function withKnown(reputation: Reputation, known: boolean): Reputation {
  if (reputation.knownByMe === known) return reputation;
  return { ...reputation, knownByMe: known, knownByCount: Math.max(0, reputation.knownByCount + (known ? 1 : -1)) };
}

export type NetworkAction =
  | "add_partner"
  | "withdraw_partner"
  | "accept_partner"
  | "decline_partner"
  | "end_partner"
  | "mark_known"
  | "unmark_known"
  | "add_friend"
  | "withdraw_friend"
  | "accept_friend"
  | "decline_friend"
  | "remove_friend";

export const actionKeys: Record<NetworkAction, string> = {
  add_partner: "profile_network.add_as_partner",
  withdraw_partner: "profile_network.withdraw_partner_request",
  accept_partner: "profile_network.accept_partner_request",
  decline_partner: "profile_network.decline_partner_request",
  end_partner: "profile_network.end_partnership",
  mark_known: "profile_network.personally_known",
  unmark_known: "profile_network.no_longer_personally_known",
  add_friend: "profile_network.add_friend",
  withdraw_friend: "profile_network.withdraw_friend_request",
  accept_friend: "profile_network.accept_friend_request",
  decline_friend: "profile_network.decline_friend_request",
  remove_friend: "profile_network.remove_friend",
};

export interface PartnerSituation {
  status: LinkStatus;
  // The user has a partner, or an open request sent to anyone.
  ownPartner: boolean;
  ownOutgoing: boolean;
  // The other profile already has a partner (someone else).
  theirPartner: boolean;
}

export function partnerActions(s: PartnerSituation): NetworkAction[] {
  switch (s.status) {
    case "pending_outgoing":
      return ["withdraw_partner"];
    case "pending_incoming":
      return ["accept_partner", "decline_partner"];
    case "accepted":
      return ["end_partner"];
    default:
      return s.ownPartner || s.ownOutgoing || s.theirPartner ? [] : ["add_partner"];
  }
}

export function friendActions(status: LinkStatus): NetworkAction[] {
  switch (status) {
    case "pending_outgoing":
      return ["withdraw_friend"];
    case "pending_incoming":
      return ["accept_friend", "decline_friend"];
    case "accepted":
      return ["remove_friend"];
    default:
      return ["add_friend"];
  }
}

// The menu on another profile: partner, then the known mark, then friends.
export function menuActions(partner: PartnerSituation, friend: LinkStatus, knownByMe: boolean): NetworkAction[] {
  return [...partnerActions(partner), knownByMe ? "unmark_known" : "mark_known", ...friendActions(friend)];
}

// Actions asked to confirm first: those that end something both sides see.
export const confirmedActions = new Set<NetworkAction>(["end_partner", "remove_friend"]);

// The toast after a request or an acceptance, by the status the service answered.
export function friendResultKey(status: string): string {
  return status === "accepted" ? "profile_network.youre_now_friends" : "profile_network.friend_request_sent";
}
export function partnerResultKey(status: string): string {
  return status === "accepted" ? "profile_network.you_and_name_are_now_partners" : "profile_network.partner_request_sent";
}

// A refused partner change, read from the problem's detail text.
export function partnerFailureKey(error: unknown): string {
  if (isProblem(error, "action_not_allowed")) {
    const detail = String(error.problem.detail ?? error.problem.title ?? "").toLowerCase();
    if (detail.includes("already has a partner")) return "profile_network.one_of_you_already_has_a";
    if (detail.includes("partner request already open")) return "profile_network.you_already_have_an_open_partner";
    if (detail.includes("too many")) return "profile_network.too_many_requests_today_try_again";
  }
  return "profile_network.couldnt_change_the_partnership";
}
