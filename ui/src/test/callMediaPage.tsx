import { createInstance } from "i18next";
import { createRoot } from "react-dom/client";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { useSyncExternalStore } from "react";
import "../index.css";
import videoCall from "../i18n/en-US/video_call.json";
import { CallOverlay } from "../features/calls/CallOverlay";
import { CallManager } from "../domain/calls/machine";
import { LocalMedia } from "../domain/calls/livekitSession";
import type { CallSession, CallSessionOptions } from "../domain/calls/session";

// The call overlay and machine on the room client's own local tracks, in a page of its
// own: the browser's camera and microphone are real (Chromium's fake devices), only the
// room is left out, since no room host runs here. The suite drives it through the page.

class LocalOnlySession implements CallSession {
  readonly media = new LocalMedia();
  constructor(private readonly options: CallSessionOptions) {}
  async join({ cameraOn }: { cameraOn: boolean }) {
    await this.media.startMicrophone().catch((e: unknown) => this.options.handlers.onLocalMediaFailed("microphone", e));
    if (cameraOn) await this.media.startCamera().catch((e: unknown) => this.options.handlers.onLocalMediaFailed("camera", e));
  }
  getLocalVideoTrack() {
    return this.media.selfView();
  }
  renewToken() {}
  setMicMuted(muted: boolean) {
    return this.media.setMicMuted(muted);
  }
  setCameraMuted(muted: boolean) {
    return this.media.setCameraMuted(muted);
  }
  switchCamera() {
    return this.media.switchCamera();
  }
  async leave() {
    this.media.stop();
  }
}

const i18n = createInstance();
await i18n.use(initReactI18next).init({
  lng: "en-US",
  resources: { "en-US": { translation: { video_call: videoCall } } },
  interpolation: { escapeValue: false },
});

const sessions: LocalOnlySession[] = [];
const seen = new Set<MediaStreamTrack>();
const manager = new CallManager({
  api: {
    startCall: async () => ({ result: "SUCCESS", channelId: "c-1", token: "t-1", maxSeconds: 3600, url: "wss://room.test" }),
    joinCall: async () => ({ token: "t-2", url: "wss://room.test" }),
    leaveCall: async () => {},
    renewCallToken: async () => ({ result: "SUCCESS", token: "t-3", maxSeconds: 3600 }),
  },
  createSession: async (options) => {
    const s = new LocalOnlySession(options);
    sessions.push(s);
    return s;
  },
  fetchPartner: async () => ({ displayName: "Sam", imageHash: null }),
  userId: () => "1001",
  cameraOnAtStart: () => true,
  webRtc: () => typeof RTCPeerConnection === "function",
  notify: (text) => document.body.setAttribute("data-last-notice", text),
  t: (key) => i18n.t(key),
  history: { push: () => {}, pop: () => {} },
});

function App() {
  const view = useSyncExternalStore(manager.state.subscribe, manager.state.get);
  if (view.phase === "idle") return <p>idle</p>;
  return (
    <CallOverlay
      view={view}
      photo={null}
      actions={{
        accept: () => void manager.accept(),
        decline: () => void manager.decline(),
        hangUp: () => void manager.hangUp(),
        toggleMic: () => void manager.toggleMic(),
        toggleCamera: () => void manager.toggleCamera(),
        switchCamera: () => void manager.switchCamera(),
        swapViews: () => manager.swapViews(),
        moveSelfView: (corner) => manager.moveSelfView(corner),
      }}
    />
  );
}

createRoot(document.getElementById("root")!).render(
  <I18nextProvider i18n={i18n}>
    <App />
  </I18nextProvider>,
);

// What the suite reads and does beside the page's own controls.
Object.assign(window, {
  callTest: {
    start: async () => {
      await manager.startOutgoingCall({ profileId: "1002", displayName: "Sam" });
      // The partner arrives in the room.
      (sessions.at(-1) as unknown as { options: CallSessionOptions }).options.handlers.onRemoteUserJoined();
    },
    tracks: () => {
      const media = sessions.at(-1)?.media;
      const info = (t: { isMuted: boolean; mediaStreamTrack: MediaStreamTrack } | null) => {
        if (!t) return null;
        seen.add(t.mediaStreamTrack);
        return { muted: t.isMuted, enabled: t.mediaStreamTrack.enabled, state: t.mediaStreamTrack.readyState };
      };
      return { audio: info(media?.audio ?? null), video: info(media?.video ?? null) };
    },
    // Every device track the call held, by its state: all "ended" once it is over.
    seenStates: () => [...seen].map((t) => t.readyState),
  },
});
