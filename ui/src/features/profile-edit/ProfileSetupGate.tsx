import { useQuery } from "@tanstack/react-query";
import { Sparkles, PartyPopper } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, Stack } from "../../kit";
import { isAssignmentOn, useAssignments } from "../../net/assignments";
import { readKey, removeKey, writeKey } from "../../storage/local";
import { profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { AboutGroup, ExpectationsGroup, IdentityGroup, StatsGroup, VisibilityGroup } from "./EditorSections";
import { EditorFailed, EditorLoading } from "./ProfileEditor";
import { MediaSlots } from "./MediaSlots";
import { assignmentsWaitMs, nextStep, setupDecision, setupKeys, setupSteps, storedStep, type SetupStep } from "./setup";
import { useProfileEditor } from "./useProfileEditor";
import "./profile-edit.css";

// The set-up wizard new accounts see once, in front of the signed-in screens. It walks the
// editor's groups a step at a time, saving each step quietly as it moves on.

export const replaySetupEvent = "qarvo:replay-profile-setup";

const stepTexts: Record<SetupStep, { title: string; text: string }> = {
  intro: { title: "profile_editor.setup_steps.intro.title", text: "profile_editor.setup_steps.intro.text" },
  photos: { title: "profile_editor.setup_steps.photos.title", text: "profile_editor.setup_steps.photos.text" },
  about: { title: "profile_editor.setup_steps.about.title", text: "profile_editor.setup_steps.about.text" },
  stats: { title: "profile_editor.setup_steps.stats.title", text: "profile_editor.setup_steps.stats.text" },
  expectations: { title: "profile_editor.setup_steps.expectations.title", text: "profile_editor.setup_steps.expectations.text" },
  visibility: { title: "profile_editor.setup_steps.visibility.title", text: "profile_editor.setup_steps.visibility.text" },
  done: { title: "profile_editor.setup_steps.done.title", text: "profile_editor.setup_steps.done.text" },
};

function SetupWizard({ userId, onClose }: { userId: string; onClose: () => void }) {
  const { t } = useTranslation();
  const editor = useProfileEditor();
  const [step, setStep] = useState<SetupStep>(() => storedStep(readKey(setupKeys.step(userId))));
  const [busy, setBusy] = useState(false);
  useEffect(() => writeKey(setupKeys.step(userId), step), [userId, step]);

  // A failed quiet save keeps the wizard on its step.
  const next = async () => {
    setBusy(true);
    try {
      if (editor.changed && !(await editor.save({ quiet: true }))) return;
      setStep(nextStep(step));
    } finally {
      setBusy(false);
    }
  };

  // Saves what can be saved, and marks set-up done only once the service has it.
  const finish = async () => {
    setBusy(true);
    try {
      if (editor.changed && editor.canSave) await editor.save({ quiet: true });
      try {
        await editor.api.completeProfileSetup();
        writeKey(setupKeys.done(userId), "true");
      } catch (error) {
        console.warn("[profile-setup] not marked done; it comes back at the next start", error);
      }
    } finally {
      setBusy(false);
      onClose();
    }
  };

  const index = setupSteps.indexOf(step);
  const body = (() => {
    if (step === "intro" || step === "done") return null;
    if (editor.status === "loading") return <EditorLoading />;
    if (editor.status === "error") return <EditorFailed editor={editor} />;
    switch (step) {
      case "photos":
        return <MediaSlots editor={editor} />;
      case "about":
        return (
          <>
            <AboutGroup editor={editor} />
            <IdentityGroup editor={editor} />
          </>
        );
      case "stats":
        return <StatsGroup editor={editor} />;
      case "expectations":
        return <ExpectationsGroup editor={editor} />;
      case "visibility":
        return <VisibilityGroup editor={editor} />;
    }
  })();

  return (
    <main className="pe-wizard" data-screen="profile-setup" data-gate="profile-setup" data-step={step}>
      <Card padding="lg" elevated className="pe-wizard-card">
        <Stack gap={2}>
          <p className="pe-wizard-progress">{t("profile_editor.step_of", { step: index + 1, count: setupSteps.length })}</p>
          <h1 className="pe-wizard-title">{t(stepTexts[step].title)}</h1>
          <p className="pe-wizard-lead">{t(stepTexts[step].text)}</p>
          {step === "intro" && <Sparkles className="pe-wizard-art" aria-hidden="true" />}
          {step === "done" && <PartyPopper className="pe-wizard-art" aria-hidden="true" />}
          {body}
          <div className="pe-save-bar">
            {step !== "done" && (
              <Button variant="ghost" onClick={() => void finish()} disabled={busy}>
                {t("profile_editor.set_up_later")}
              </Button>
            )}
            {step === "done" ? (
              <Button variant="primary" onClick={() => void finish()} loading={busy}>
                {t("profile_editor.lets_go")}
              </Button>
            ) : (
              <Button variant="primary" onClick={() => void next()} loading={busy} disabled={!busy && editor.changed && !editor.canSave}>
                {step === "intro" ? t("profile_editor.get_started") : t("profile_editor.next")}
              </Button>
            )}
          </div>
        </Stack>
      </Card>
    </main>
  );
}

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
      <SetupWizard
        userId={userId}
        onClose={() => {
          setShown(false);
          setClosed(true);
        }}
      />
    );
  return children;
}
