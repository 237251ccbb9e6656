// When the profile set-up wizard shows, and the steps it walks through.

export const setupSteps = ["intro", "photos", "about", "stats", "expectations", "visibility", "done"] as const;
export type SetupStep = (typeof setupSteps)[number];

export const setupKeys = {
  step: (userId: string) => `qarvo.profile-setup-step.${userId}`,
  done: (userId: string) => `qarvo.profile-setup-done.${userId}`,
};

// How long the app waits for the assignments before it goes on without the wizard.
export const assignmentsWaitMs = 8_000;

export interface SetupFacts {
  doneLocally: boolean;
  // The own profile, once loaded.
  profile: { setupDone?: unknown } | null;
  // A restored backup left favourites or other data behind.
  restored: boolean;
  assignmentsLoaded: boolean;
  offered: boolean;
  waitedOut: boolean;
}

// "skip": nothing to do; "mark": remember locally that set-up is done; "finish": tell the
// service too (a restored account); "wait": not known yet; "show": the wizard.
export type SetupDecision = "skip" | "mark" | "finish" | "wait" | "show";

export function setupDecision(f: SetupFacts): SetupDecision {
  if (f.doneLocally) return "skip";
  if (f.profile === null) return "wait";
  if (f.profile.setupDone === true) return "mark";
  if (f.restored) return "finish";
  if (!f.assignmentsLoaded) return f.waitedOut ? "skip" : "wait";
  return f.offered ? "show" : "skip";
}

export function storedStep(value: string | null): SetupStep {
  return setupSteps.includes(value as SetupStep) ? (value as SetupStep) : "intro";
}

export function nextStep(step: SetupStep): SetupStep {
  const i = setupSteps.indexOf(step);
  return setupSteps[Math.min(i + 1, setupSteps.length - 1)];
}
