import { useEffect, useState, type ReactNode } from "react";
import { OnboardingFlow, onboardingDone } from "../features/onboarding/OnboardingFlow";
import { keys, writeKey } from "../storage/local";
import { appVersion } from "../startup/appVersion";

// The first-run introduction, shown instead of the app until it is finished or skipped;
// the page event "tz:replay-onboarding" shows it again.
export function OnboardingGate({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(() => !onboardingDone(keys.onboardingComplete));
  const [run, setRun] = useState(0);
  useEffect(() => {
    const replay = () => {
      setRun((n) => n + 1);
      setOpen(true);
    };
    window.addEventListener("tz:replay-onboarding", replay);
    return () => window.removeEventListener("tz:replay-onboarding", replay);
  }, []);
  if (!open) return children;
  const complete = async () => {
    writeKey(keys.onboardingComplete, "true");
    setOpen(false);
    writeKey("tz-last-seen-announcement-version", await appVersion());
  };
  return <OnboardingFlow key={run} onDone={() => void complete()} />;
}
