import type { PermissionKind } from "./permissions";

// The introduction's steps in order; "updates" only where the app can update itself.

export type StepId = "welcome" | "theme" | "accent" | "explicit" | PermissionKind | "updates";

export function stepsFor(insideShell: boolean): StepId[] {
  const steps: StepId[] = ["welcome", "theme", "accent", "explicit", "notifications", "location", "microphone", "camera"];
  return insideShell ? [...steps, "updates"] : steps;
}

export const loadingViewMs = 1_100;

// The explicit and update steps ask a question: they are left only once it is answered.
export function canLeave(step: StepId, answered: { explicit: boolean; updates: boolean }): boolean {
  if (step === "explicit") return answered.explicit;
  if (step === "updates") return answered.updates;
  return true;
}

export type ThemeChoice = "system" | "light" | "dark" | "amoled";

export function themePreferences(choice: ThemeChoice): { colorScheme: "system" | "light" | "dark"; amoledMode: boolean } {
  return choice === "amoled" ? { colorScheme: "dark", amoledMode: true } : { colorScheme: choice, amoledMode: false };
}

export function themeChoiceOf(prefs: { colorScheme: "system" | "light" | "dark"; amoledMode: boolean }): ThemeChoice {
  return prefs.colorScheme === "dark" && prefs.amoledMode ? "amoled" : prefs.colorScheme;
}

// The automatic-update choice, kept as the update checks read it.
export const autoUpdateKey = "hotswap-auto-update";
