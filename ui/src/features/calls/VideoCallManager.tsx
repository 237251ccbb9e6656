import { useEffect, useMemo, useRef } from "react";
import { useTranslation } from "react-i18next";
import { showToast, toastEdge } from "../../kit";
import { createStore, useStore } from "../../lib/store";
import { profileImageAddress, proxiedAddress } from "../../media/addresses";
import { pageServiceDeps } from "../../net/domain";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { useAuth } from "../../domain/auth/AuthProvider";
import { makeProfilesApi } from "../../domain/profiles/api";
import { makeCallsApi } from "../../domain/calls/api";
import { CallOverlay, type CallActions } from "./CallOverlay";
import { CallManager, currentCallManager, idleView } from "../../domain/calls/machine";
import { createRoomSession, supportsWebRtc } from "../../domain/calls/session";

// Mounted once for the signed-in profile: it owns the call, hears the realtime call
// events and shows the overlay while a call is on. Signing out ends the call.

const noCall = createStore(idleView);
const historyMark = "qarvoCall";

const callHistory = {
  push: () => window.history.pushState({ ...(window.history.state as object), [historyMark]: true }, ""),
  pop: () => {
    if ((window.history.state as Record<string, unknown> | null)?.[historyMark]) window.history.back();
  },
};

function detailOf(event: Event): Record<string, unknown> {
  const detail = (event as CustomEvent<unknown>).detail;
  return detail && typeof detail === "object" ? (detail as Record<string, unknown>) : {};
}

export function VideoCallManager() {
  const { userId } = useAuth();
  const { t } = useTranslation();
  const prefs = usePreferences();
  const cameraOn = useRef(prefs.startCallsWithCameraOn);
  const texts = useRef(t);
  useEffect(() => {
    cameraOn.current = prefs.startCallsWithCameraOn;
    texts.current = t;
  });

  useEffect(() => {
    if (!userId) return;
    const profiles = makeProfilesApi(pageServiceDeps);
    const manager = new CallManager({
      api: makeCallsApi(pageServiceDeps),
      createSession: createRoomSession,
      fetchPartner: async (id) => {
        const p = await profiles.getProfileDetail(id);
        return { displayName: typeof p.displayName === "string" ? p.displayName : "", imageHash: p.primaryMediaHash ?? null };
      },
      userId: () => userId,
      cameraOnAtStart: () => cameraOn.current,
      webRtc: () => supportsWebRtc(),
      notify: (text, durationMs) => showToast(text, "info", durationMs),
      t: (key) => texts.current(key),
      history: callHistory,
    });
    currentCallManager.set(manager);
    const incoming = (e: Event) => {
      const d = detailOf(e);
      manager.onIncoming({ channelId: d.channelId, senderId: d.senderId });
    };
    const ended = (e: Event) => manager.onEnded(detailOf(e) as { channelId: unknown; result?: unknown });
    const back = (e: PopStateEvent) => {
      if (!(e.state as Record<string, unknown> | null)?.[historyMark]) manager.onHistoryBack();
    };
    window.addEventListener("tz:video-call-incoming", incoming);
    window.addEventListener("tz:video-call-ended", ended);
    window.addEventListener("popstate", back);
    return () => {
      window.removeEventListener("tz:video-call-incoming", incoming);
      window.removeEventListener("tz:video-call-ended", ended);
      window.removeEventListener("popstate", back);
      if (currentCallManager.get() === manager) currentCallManager.set(null);
      void manager.end();
    };
  }, [userId]);

  const manager = useStore(currentCallManager);
  const view = useStore(manager?.state ?? noCall);
  const onCall = view.phase !== "idle";
  useEffect(() => {
    if (!onCall) return;
    toastEdge.set("top");
    return () => toastEdge.set("bottom");
  }, [onCall]);
  const actions = useMemo<CallActions | null>(
    () =>
      manager && {
        accept: () => void manager.accept(),
        decline: () => void manager.decline(),
        hangUp: () => void manager.hangUp(),
        toggleMic: () => void manager.toggleMic(),
        toggleCamera: () => void manager.toggleCamera(),
        switchCamera: () => void manager.switchCamera(),
        swapViews: () => manager.swapViews(),
        moveSelfView: (corner) => manager.moveSelfView(corner),
      },
    [manager],
  );
  if (!actions || view.phase === "idle") return null;
  return <CallOverlay view={view} photo={view.imageHash ? (proxiedAddress(profileImageAddress(view.imageHash)) as string) : null} actions={actions} />;
}
