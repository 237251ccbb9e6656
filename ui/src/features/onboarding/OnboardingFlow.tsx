import { useQueryClient } from "@tanstack/react-query";
import { Bell, Camera, Check, Download, EyeOff, MapPin, Mic, Palette, Sparkles, SunMoon } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { insideShell } from "../../bridge/shell";
import { Button, RadioGroup, Spinner } from "../../kit";
import { explicitPendingKey, setExplicitMediaShown } from "../../net/explicitMedia";
import { accentPresets } from "../../prefs/accents";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { writeKey } from "../../storage/local";
import {
  pageDeps,
  readPermissions,
  requestPermission,
  type PermissionDeps,
  type PermissionKind,
  type PermissionStatus,
} from "./permissions";
import { autoUpdateKey, canLeave, loadingViewMs, stepsFor, themeChoiceOf, themePreferences, type StepId, type ThemeChoice } from "./steps";
import "./onboarding.css";

const permissionSteps: PermissionKind[] = ["notifications", "location", "microphone", "camera"];

const icons: Record<StepId, ReactNode> = {
  welcome: <Sparkles />,
  theme: <SunMoon />,
  accent: <Palette />,
  explicit: <EyeOff />,
  notifications: <Bell />,
  location: <MapPin />,
  microphone: <Mic />,
  camera: <Camera />,
  updates: <Download />,
};

export interface OnboardingFlowProps {
  onDone(): void;
  // Tests and the gallery hand in their own permission access and start at a step.
  permissionDeps?: PermissionDeps;
  initialStep?: StepId;
  skipLoading?: boolean;
}

// The first start's introduction, step by step, over the whole window.
export function OnboardingFlow({ onDone, permissionDeps, initialStep, skipLoading }: OnboardingFlowProps) {
  const { t } = useTranslation();
  const prefs = usePreferences();
  const client = useQueryClient();
  const [steps] = useState(() => stepsFor(insideShell()));
  const [deps] = useState(() => permissionDeps ?? pageDeps());
  const [loading, setLoading] = useState(!skipLoading);
  const [index, setIndex] = useState(() => Math.max(0, initialStep ? steps.indexOf(initialStep) : 0));
  const [direction, setDirection] = useState<"forward" | "back">("forward");
  const [explicit, setExplicit] = useState<boolean | null>(null);
  const [autoUpdate, setAutoUpdate] = useState<boolean | null>(null);
  const [permissions, setPermissions] = useState<Record<PermissionKind, PermissionStatus>>({
    notifications: { state: "idle" },
    location: { state: "idle" },
    microphone: { state: "idle" },
    camera: { state: "idle" },
  });
  const [asking, setAsking] = useState<PermissionKind | null>(null);
  const readDone = useRef(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const step = steps[index];
  const last = index === steps.length - 1;

  useEffect(() => {
    if (!loading) return;
    const timer = setTimeout(() => setLoading(false), loadingViewMs);
    return () => clearTimeout(timer);
  }, [loading]);

  // Entering the permission steps: what the platform already allows shows as granted.
  useEffect(() => {
    if (step !== "notifications" || readDone.current) return;
    readDone.current = true;
    void readPermissions(deps).then((states) =>
      setPermissions((current) => {
        const next = { ...current };
        for (const kind of permissionSteps) if (states[kind] === "granted" && current[kind].state === "idle") next[kind] = { state: "granted" };
        return next;
      }),
    );
  }, [step, deps]);

  useEffect(() => {
    if (!loading) heading.current?.focus();
  }, [index, loading]);

  const answered = { explicit: explicit !== null, updates: autoUpdate !== null };
  const move = (by: 1 | -1) => {
    if (by === 1 && last) return onDone();
    setDirection(by === 1 ? "forward" : "back");
    setIndex((i) => Math.min(steps.length - 1, Math.max(0, i + by)));
  };

  // A horizontal swipe does what Next and Back do, where the step may be left.
  const swipeStart = useRef<{ x: number; y: number } | null>(null);
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.pointerType !== "mouse") swipeStart.current = { x: e.clientX, y: e.clientY };
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const start = swipeStart.current;
    swipeStart.current = null;
    if (!start || !canLeave(step, answered)) return;
    const dx = e.clientX - start.x;
    if (Math.abs(dx) < 60 || Math.abs(dx) < Math.abs(e.clientY - start.y)) return;
    const forward = document.documentElement.dir === "rtl" ? dx > 0 : dx < 0;
    if (forward) move(1);
    else if (index > 0) move(-1);
  };

  const chooseExplicit = (show: boolean) => {
    setExplicit(show);
    setExplicitMediaShown(show);
    writeKey(explicitPendingKey, show ? "1" : "0");
    void client.invalidateQueries();
  };

  const chooseUpdates = (on: boolean) => {
    setAutoUpdate(on);
    writeKey(autoUpdateKey, on ? "true" : "false");
  };

  const ask = async (kind: PermissionKind) => {
    setAsking(kind);
    const status = await requestPermission(kind, deps);
    setPermissions((current) => ({ ...current, [kind]: status }));
    setAsking(null);
  };

  if (loading)
    return (
      <main className="onboarding-flow" data-gate="onboarding" data-step="loading" aria-busy="true">
        <h1 className="k-visually-hidden">{t("onboarding.title")}</h1>
        <Spinner size="lg" label={t("common.loading")} />
      </main>
    );

  const body = (() => {
    switch (step) {
      case "welcome":
        return null;
      case "theme":
        return (
          <RadioGroup
            label={t("onboarding.theme_title")}
            hideLabel
            value={themeChoiceOf(prefs)}
            onValueChange={(v) => void prefs.setPreferences(themePreferences(v as ThemeChoice))}
            options={[
              { value: "system", label: t("onboarding.theme_system") },
              { value: "light", label: t("onboarding.theme_light") },
              { value: "dark", label: t("onboarding.theme_dark") },
              { value: "amoled", label: t("onboarding.theme_amoled") },
            ]}
          />
        );
      case "accent":
        return (
          <div className="onboarding-accents" role="radiogroup" aria-label={t("onboarding.accent_title")}>
            {accentPresets.map((a) => {
              const chosen = prefs.accentColor.toLowerCase() === a.color;
              return (
                <button
                  key={a.id}
                  type="button"
                  role="radio"
                  aria-checked={chosen}
                  aria-label={t(`onboarding.accents.${a.id}`)}
                  className="onboarding-accent"
                  style={{ background: a.color, color: a.contrast }}
                  onClick={() => void prefs.setPreferences({ accentColor: a.color, accentContrast: a.contrast })}
                >
                  {chosen && <Check size={20} aria-hidden="true" />}
                </button>
              );
            })}
          </div>
        );
      case "explicit":
        return (
          <div className="onboarding-choices">
            <Button variant={explicit === true ? "primary" : "secondary"} aria-pressed={explicit === true} onClick={() => chooseExplicit(true)}>
              {t("onboarding.show_them")}
            </Button>
            <Button variant={explicit === false ? "primary" : "secondary"} aria-pressed={explicit === false} onClick={() => chooseExplicit(false)}>
              {t("onboarding.keep_them_blurred")}
            </Button>
            {explicit !== null && <p className="onboarding-note">{t("onboarding.you_can_change_this_anytime_in")}</p>}
          </div>
        );
      case "updates":
        return (
          <div className="onboarding-choices">
            <Button variant={autoUpdate === true ? "primary" : "secondary"} aria-pressed={autoUpdate === true} onClick={() => chooseUpdates(true)}>
              {t("onboarding.turn_on")}
            </Button>
            <Button variant={autoUpdate === false ? "primary" : "secondary"} aria-pressed={autoUpdate === false} onClick={() => chooseUpdates(false)}>
              {t("onboarding.ask_me_each_time")}
            </Button>
          </div>
        );
      default: {
        const status = permissions[step];
        return (
          <div className="onboarding-permission" data-permission-state={status.state}>
            {status.state === "granted" ? (
              <p className="onboarding-granted" role="status">
                <Check size={18} aria-hidden="true" /> {t("onboarding.permission_granted")}
              </p>
            ) : (
              <Button variant="primary" loading={asking === step} disabled={asking !== null && asking !== step} onClick={() => void ask(step)}>
                {t("onboarding.allow")}
              </Button>
            )}
            {(status.state === "denied" || status.state === "unavailable") && (
              <div role="alert" className="onboarding-problem">
                {status.detail && <p>{"key" in status.detail ? t(status.detail.key) : status.detail.text}</p>}
                <p className="onboarding-note">{t("onboarding.you_can_enable_this_in_settings")}</p>
              </div>
            )}
          </div>
        );
      }
    }
  })();

  return (
    <main
      className="onboarding-flow"
      data-gate="onboarding"
      data-step={step}
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
    >
      <div className="onboarding-top">
        <ol className="onboarding-dots" aria-label={t("onboarding.progress", { step: index + 1, total: steps.length })}>
          {steps.map((s, i) => (
            <li key={s} data-current={i === index || undefined} data-done={i < index || undefined} />
          ))}
        </ol>
        {!last && (
          <Button variant="ghost" size="sm" onClick={onDone}>
            {t("onboarding.skip_for_now")}
          </Button>
        )}
      </div>
      <section className="onboarding-card" key={step} data-direction={direction} aria-labelledby="onboarding-step-title">
        <div className="onboarding-icon" aria-hidden="true">
          {icons[step]}
        </div>
        <h1 id="onboarding-step-title" ref={heading} tabIndex={-1}>
          {t(`onboarding.steps.${step}.title`)}
        </h1>
        <p className="onboarding-text">{t(`onboarding.steps.${step}.text`)}</p>
        {body}
      </section>
      <div className="onboarding-actions">
        {index > 0 ? (
          <Button variant="ghost" onClick={() => move(-1)}>
            {t("onboarding.back")}
          </Button>
        ) : (
          <span />
        )}
        <Button variant="primary" disabled={!canLeave(step, answered)} onClick={() => move(1)}>
          {step === "welcome" ? t("onboarding.get_started") : t("onboarding.continue")}
        </Button>
      </div>
    </main>
  );
}

// Whether the introduction was finished; storage that cannot be read counts as finished.
export function onboardingDone(key: string): boolean {
  try {
    return localStorage.getItem(key) === "true";
  } catch {
    return true;
  }
}
