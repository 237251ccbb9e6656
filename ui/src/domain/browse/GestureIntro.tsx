import { Hand, MousePointerClick, MousePointer2, RefreshCw } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, RadioGroup, usePointerWording } from "../../kit";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { doubleTapChoice, doubleTapOf, type DoubleTap } from "../appearance/behavior";
import { GESTURE_INTRO_KEY, gestureIntroDue } from "./gestures";
import "./gestures.css";

export interface GestureIntroDialogProps {
  open: boolean;
  choice: DoubleTap;
  onChoice: (choice: DoubleTap) => void;
  onDone: () => void;
  // Touch screens also learn to pull the grid down.
  touch: boolean;
}

function Gesture({ icon, name, text }: { icon: ReactNode; name: string; text: string }) {
  return (
    <li className="bw-intro-item">
      <span className="bw-intro-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="bw-intro-text">
        <strong>{name}</strong>
        <span>{text}</span>
      </span>
    </li>
  );
}

// What clicking, double clicking and right clicking a card do, and the choice of what a
// double click does.
export function GestureIntroDialog({ open, choice, onChoice, onDone, touch }: GestureIntroDialogProps) {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onDone()}
      title={t("browse_gestures.intro.title")}
      description={t("browse_gestures.intro.description")}
      className="bw-intro"
      hideClose
      footer={
        <Button variant="primary" onClick={onDone}>
          {t("browse_gestures.intro.done")}
        </Button>
      }
    >
      <ul className="bw-intro-list">
        <Gesture icon={<MousePointer2 size={18} />} name={t("browse_gestures.intro.click")} text={t("browse_gestures.intro.click_text")} />
        <Gesture icon={<MousePointerClick size={18} />} name={t("browse_gestures.intro.double_click")} text={t("browse_gestures.intro.double_click_text")} />
        <Gesture icon={<Hand size={18} />} name={t("browse_gestures.intro.right_click", { context: pointer })} text={t("browse_gestures.intro.right_click_text")} />
        {touch && <Gesture icon={<RefreshCw size={18} />} name={t("browse_gestures.intro.pull_down")} text={t("browse_gestures.intro.pull_down_text")} />}
      </ul>
      <RadioGroup
        label={t("browse_gestures.intro.double_click_action")}
        value={choice}
        onValueChange={(v) => onChoice(v as DoubleTap)}
        options={[
          { value: "off", label: t("behavior.double_tap_off") },
          { value: "tap-0", label: t("behavior.double_tap_friendly") },
          { value: "tap-1", label: t("behavior.double_tap_hot") },
          { value: "tap-2", label: t("behavior.double_tap_looking") },
          { value: "chat", label: t("behavior.double_tap_chat") },
        ]}
      />
    </Dialog>
  );
}

export const touchScreen = () => typeof window.matchMedia === "function" && window.matchMedia("(pointer: coarse)").matches;

// Shown once per installation, the first time the grid has cards for a place; the choice
// is the same preference the behaviour settings set.
export function GestureIntro({ hasCards, hasLocation }: { hasCards: boolean; hasLocation: boolean }) {
  const prefs = usePreferences();
  const [seen, setSeen] = useState(() => localStorage.getItem(GESTURE_INTRO_KEY));
  const done = () => {
    localStorage.setItem(GESTURE_INTRO_KEY, "true");
    setSeen("true");
  };
  if (!gestureIntroDue(seen, hasCards, hasLocation)) return null;
  return (
    <GestureIntroDialog
      open
      touch={touchScreen()}
      choice={doubleTapOf(prefs)}
      onChoice={(choice) => void prefs.setPreferences(doubleTapChoice(choice, prefs)).catch((e: unknown) => console.warn("[browse] double tap not stored", e))}
      onDone={done}
    />
  );
}
