// The gestures a selfie may be asked to show.
export const poses = {
  peace: "✌️",
  thumbs_up: "👍",
  hand_on_head: "🙆",
  touch_nose: "👃",
  wave: "🖐️",
  three_fingers: "🤟",
  hand_on_chin: "🤔",
  fist_on_cheek: "✊",
  touch_ear: "👂",
  ok_sign: "👌",
} as const;
export type PoseId = keyof typeof poses;

export function isPose(value: unknown): value is PoseId {
  return typeof value === "string" && Object.hasOwn(poses, value);
}

export const rejectReasons = ["pose", "face_unclear", "mismatch", "no_face_photos", "not_live", "other"] as const;
export type RejectReason = (typeof rejectReasons)[number];

export type VerificationState = "none" | "pending" | "verified" | "rejected";

export interface Verification {
  state: VerificationState;
  rejectReason?: RejectReason;
  hasFacePhoto: boolean;
}

// The service's record as the screen reads it; unknown states count as none.
export function readVerification(answer: Record<string, unknown>): Verification {
  const state = ["none", "pending", "verified", "rejected"].includes(String(answer.state))
    ? (answer.state as VerificationState)
    : "none";
  const reason = (rejectReasons as readonly string[]).includes(String(answer.rejectReason))
    ? (answer.rejectReason as RejectReason)
    : undefined;
  return { state, rejectReason: reason, hasFacePhoto: answer.hasFacePhoto === true };
}

// Which view the screen opens with for a state.
export type Step = "intro" | "status";
export function firstStep(v: Verification): Step {
  return v.state === "none" ? "intro" : "status";
}

// What a failed send leads to.
export type SendOutcome = "photo_required" | "rate_limited" | "conflict" | "failed";
export function sendOutcome(code: string | undefined): SendOutcome {
  if (code === "profile_photo_required") return "photo_required";
  if (code === "rate_limited") return "rate_limited";
  if (code === "conflict") return "conflict";
  return "failed";
}
