import { PartyPopper, Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, Stack } from "../../kit";
import { readKey, writeKey } from "../../storage/local";
import { AboutGroup, ExpectationsGroup, IdentityGroup, StatsGroup, VisibilityGroup } from "./EditorSections";
import { EditorFailed, EditorLoading } from "./ProfileEditor";
import { MediaSlots } from "./MediaSlots";
import { nextStep, setupKeys, setupSteps, storedStep, type SetupStep } from "./setup";
import { useProfileEditor } from "./useProfileEditor";
import "./profile-edit.css";

// The set-up wizard new accounts see once, in front of the signed-in screens. It walks the
// editor's groups a step at a time, saving each step quietly as it moves on. It loads with
// its first showing: the editor it walks is no part of a start.

const stepTexts: Record<SetupStep, { title: string; text: string }> = {
  intro: { title: "profile_editor.setup_steps.intro.title", text: "profile_editor.setup_steps.intro.text" },
  photos: { title: "profile_editor.setup_steps.photos.title", text: "profile_editor.setup_steps.photos.text" },
  about: { title: "profile_editor.setup_steps.about.title", text: "profile_editor.setup_steps.about.text" },
  stats: { title: "profile_editor.setup_steps.stats.title", text: "profile_editor.setup_steps.stats.text" },
  expectations: { title: "profile_editor.setup_steps.expectations.title", text: "profile_editor.setup_steps.expectations.text" },
  visibility: { title: "profile_editor.setup_steps.visibility.title", text: "profile_editor.setup_steps.visibility.text" },
  done: { title: "profile_editor.setup_steps.done.title", text: "profile_editor.setup_steps.done.text" },
};

export default function SetupWizard({ userId, onClose }: { userId: string; onClose: () => void }) {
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
