import { useQuery } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useState, type ReactNode } from "react";
import { Spinner } from "../../kit";
import { isAssignmentOn, useAssignments } from "../../net/assignments";
import { readKey, removeKey, writeKey } from "../../storage/local";
import { profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { assignmentsWaitMs, setupDecision, setupKeys } from "./setup";

const SetupWizard = lazy(() => import("./SetupWizard"));

export const replaySetupEvent = "qarvo:replay-profile-setup";

// Whether the set-up wizard stands in front of the signed-in screens. The wizard's code
// (SetupWizard.tsx, with the editor it walks) loads with its first showing.
export function ProfileSetupGate({ userId, children }: { userId: string; children: ReactNode }) {
  const api = useDomainApi(makeProfilesApi);
  const profile = useQuery({ ...profileQueries.own(api), enabled: userId !== "" });
  const assignments = useAssignments();
  const [waitedOut, setWaitedOut] = useState(false);
  // Once shown, the wizard stays until the person closes it, whatever reloads meanwhile.
  const [shown, setShown] = useState(false);
  const [closed, setClosed] = useState(false);

  useEffect(() => {
    const timer = setTimeout(() => setWaitedOut(true), assignmentsWaitMs);
    return () => clearTimeout(timer);
  }, []);
  useEffect(() => {
    const replay = () => {
      removeKey(setupKeys.step(userId));
      setClosed(false);
      setShown(true);
    };
    window.addEventListener(replaySetupEvent, replay);
    return () => window.removeEventListener(replaySetupEvent, replay);
  }, [userId]);

  const decision =
    userId === ""
      ? "skip"
      : setupDecision({
          doneLocally: readKey(setupKeys.done(userId)) === "true",
          profile: profile.data ?? null,
          restored: false,
          assignmentsLoaded: assignments.updatedAt > 0,
          offered: isAssignmentOn("profile-setup"),
          waitedOut,
        });

  useEffect(() => {
    if (decision === "mark") writeKey(setupKeys.done(userId), "true");
    else if (decision === "finish")
      void api.completeProfileSetup().then(
        () => writeKey(setupKeys.done(userId), "true"),
        (error: unknown) => console.warn("[profile-setup] not marked done", error),
      );
  }, [decision, userId, api]);
  // Latched while rendering, so a later reload that changes the decision leaves it open.
  if (decision === "show" && !closed && !shown) setShown(true);

  if (shown && !closed)
    return (
      <Suspense fallback={<Spinner />}>
        <SetupWizard
          userId={userId}
          onClose={() => {
            setShown(false);
            setClosed(true);
          }}
        />
      </Suspense>
    );
  return children;
}
