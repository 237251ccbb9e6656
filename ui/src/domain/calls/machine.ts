import { createStore, type ReadableStore } from "../../lib/store";
import { ApiFunctionError } from "../../net/errors";
import { hasText, isSuccess, type CallsApi } from "./api";
import type { CallSession, CallSessionHandlers, CreateCallSession, LocalDevice, PlayableVideo } from "./session";

// One call at a time, between two profiles of a direct chat: ringing out or in, then
// active once both are in the room, and back to idle on any end. The machine owns the
// call record and the overlay's flags; the overlay only shows them and calls back.

export type CallPhase = "idle" | "outgoing-ringing" | "incoming-ringing" | "active";
export type Corner = "top-left" | "top-right" | "bottom-left" | "bottom-right";

export interface CallView {
  phase: CallPhase;
  channelId: string;
  otherProfileId: string;
  displayName: string;
  imageHash: string | null;
  micMuted: boolean;
  cameraOff: boolean;
  // The partner's photo stands in while their video is off or has not arrived.
  remoteVideoMuted: boolean;
  remoteVideo: PlayableVideo | null;
  localVideo: PlayableVideo | null;
  selfLarge: boolean;
  corner: Corner;
  elapsedSeconds: number;
}

export const idleView: CallView = {
  phase: "idle",
  channelId: "",
  otherProfileId: "",
  displayName: "",
  imageHash: null,
  micMuted: false,
  cameraOff: false,
  remoteVideoMuted: true,
  remoteVideo: null,
  localVideo: null,
  selfLarge: false,
  corner: "bottom-right",
  elapsedSeconds: 0,
};

type Provider = { kind: "room"; url: string } | { kind: "unknown" };

interface CallRecord {
  channelId: string;
  token: string | null;
  maxSeconds: number;
  provider: Provider;
}

export interface Partner {
  profileId: string;
  displayName: string;
  imageHash?: string | null;
}

export interface CallDeps {
  api: Pick<CallsApi, "startCall" | "joinCall" | "leaveCall" | "renewCallToken">;
  createSession: CreateCallSession;
  // The sender of an incoming call, for its name and photo.
  fetchPartner(profileId: string): Promise<{ displayName: string; imageHash: string | null }>;
  userId(): string | null;
  cameraOnAtStart(): boolean;
  webRtc(): boolean;
  notify(text: string, durationMs?: number): void;
  t(key: string): string;
  // The call's entry in the page's history: pushed as it opens, popped as it ends.
  history: { push(): void; pop(): void };
  log?: (message: string, error?: unknown) => void;
}

export const renewalLeadSeconds = 300;
const failureToastMs = 6000;
const defaultMaxSeconds = 60;

export function providerOf(url: unknown): Provider {
  return typeof url === "string" && /^wss?:\/\//.test(url) ? { kind: "room", url } : { kind: "unknown" };
}

// Minutes, a colon and two-digit seconds.
export function elapsedText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The text for a service result, or the operation's own failure text.
export function resultText(result: unknown, fallbackKey: string, t: (key: string) => string): string {
  const code = typeof result === "string" ? result.toUpperCase() : "";
  return code === "TARGET_PROFILE_UNAVAILABLE" ? t("video_call.this_person_is_unavailable") : t(fallbackKey);
}

export function endedText(result: unknown, t: (key: string) => string): string {
  const code = typeof result === "string" ? result.toUpperCase() : "";
  if (code === "UNANSWERED") return t("video_call.no_answer");
  if (code === "DECLINED") return t("video_call.call_declined");
  return resultText(code, "video_call.call_ended", t);
}

// Where a released self-view goes: the corner nearest its centre.
export function nearestCorner(centreX: number, centreY: number, width: number, height: number): Corner {
  const top = centreY < height / 2;
  const left = centreX < width / 2;
  return `${top ? "top" : "bottom"}-${left ? "left" : "right"}` as Corner;
}

class Superseded extends Error {}

export class CallManager {
  private readonly view = createStore<CallView>(idleView);
  private record: CallRecord | null = null;
  private session: CallSession | null = null;
  // Every call gets its own number; work of an earlier call that finishes late is dropped.
  private generation = 0;
  private ending = false;
  private togglingCamera = false;
  private mediaDeniedShown = false;
  private renewal: ReturnType<typeof setTimeout> | null = null;
  private ticker: ReturnType<typeof setInterval> | null = null;

  constructor(private readonly deps: CallDeps) {}

  get state(): ReadableStore<CallView> {
    return this.view;
  }

  private set(change: Partial<CallView>) {
    this.view.update((v) => ({ ...v, ...change }));
  }

  private log(message: string, error?: unknown) {
    (this.deps.log ?? ((m, e) => console.warn(`[call] ${m}`, e ?? "")))(message, error);
  }

  private open(phase: CallPhase, change: Partial<CallView>) {
    this.generation += 1;
    this.mediaDeniedShown = false;
    this.view.set({ ...idleView, phase, ...change });
    this.deps.history.push();
    return this.generation;
  }

  private live(gen: number) {
    return gen === this.generation && !this.ending && this.view.get().phase !== "idle";
  }

  async startOutgoingCall(partner: Partner): Promise<void> {
    if (this.view.get().phase !== "idle" || this.ending) return;
    this.record = { channelId: "", token: null, maxSeconds: defaultMaxSeconds, provider: { kind: "unknown" } };
    const gen = this.open("outgoing-ringing", {
      otherProfileId: partner.profileId,
      displayName: partner.displayName,
      imageHash: partner.imageHash ?? null,
    });
    let answer;
    try {
      answer = await this.deps.api.startCall(partner.profileId);
    } catch (error) {
      if (!this.live(gen)) return;
      const payload = error instanceof ApiFunctionError ? error.payload : undefined;
      const result = payload && typeof payload === "object" ? (payload as { result?: unknown }).result : undefined;
      this.deps.notify(resultText(result, "video_call.start_failed", this.deps.t), failureToastMs);
      await this.end();
      return;
    }
    if (!this.live(gen)) {
      // Hung up while the service opened the channel: our part in it goes too.
      if (hasText(answer.channelId)) this.deps.api.leaveCall(answer.channelId).catch(() => {});
      return;
    }
    if (!isSuccess(answer.result) || !hasText(answer.channelId) || !hasText(answer.token)) {
      this.deps.notify(resultText(answer.result, "video_call.start_failed", this.deps.t), failureToastMs);
      await this.end();
      return;
    }
    this.record = {
      channelId: answer.channelId,
      token: answer.token,
      maxSeconds: answer.maxSeconds ?? defaultMaxSeconds,
      provider: providerOf(answer.url),
    };
    this.set({ channelId: answer.channelId });
    await this.joinRoom(gen);
  }

  onIncoming(event: { channelId: unknown; senderId: unknown }): void {
    if (this.view.get().phase !== "idle" || this.ending) return;
    const channelId = String(event.channelId ?? "");
    const senderId = String(event.senderId ?? "");
    if (!channelId || !senderId) return;
    this.record = { channelId, token: null, maxSeconds: defaultMaxSeconds, provider: { kind: "unknown" } };
    const gen = this.open("incoming-ringing", { channelId, otherProfileId: senderId });
    this.deps.fetchPartner(senderId).then(
      (p) => {
        if (this.live(gen) && this.view.get().channelId === channelId) this.set({ displayName: p.displayName, imageHash: p.imageHash });
      },
      (error: unknown) => this.log("caller's profile not loaded", error),
    );
  }

  async accept(): Promise<void> {
    const v = this.view.get();
    if (v.phase !== "incoming-ringing" || !this.record) return;
    const gen = this.generation;
    let answer;
    try {
      answer = await this.deps.api.joinCall(v.channelId);
    } catch {
      if (!this.live(gen)) return;
      this.deps.notify(this.deps.t("video_call.join_failed"));
      await this.end();
      return;
    }
    if (!this.live(gen)) return;
    if (!hasText(answer.token)) {
      this.deps.notify(this.deps.t("video_call.could_not_connect_the_call"));
      await this.end();
      return;
    }
    this.record = {
      ...this.record,
      token: answer.token,
      maxSeconds: answer.maxSeconds ?? this.record.maxSeconds,
      provider: providerOf(answer.url),
    };
    this.becomeActive();
    await this.joinRoom(gen);
  }

  private async joinRoom(gen: number): Promise<void> {
    const record = this.record;
    const userId = this.deps.userId();
    const { t } = this.deps;
    if (!record || !userId || !record.token) return this.fail(gen, t("video_call.could_not_connect_the_call"));
    if (!this.deps.webRtc()) return this.fail(gen, t("video_call.video_calls_arent_supported_on_this"));
    if (record.provider.kind !== "room") {
      this.log(t("video_call.the_server_named_no_call_provider"));
      return this.fail(gen, t("video_call.could_not_connect_the_call"));
    }
    const cameraOn = this.deps.cameraOnAtStart();
    this.set({ cameraOff: !cameraOn, remoteVideoMuted: true });
    let session: CallSession | null = null;
    try {
      session = await this.deps.createSession({ url: record.provider.url, handlers: this.handlersFor(gen) });
      if (!this.live(gen)) throw new Superseded();
      this.session = session;
      await session.join({ channelId: record.channelId, token: record.token, userId, cameraOn });
      if (!this.live(gen)) throw new Superseded();
      // A token renewed while the room was being joined.
      if (this.record && this.record.token !== record.token && this.record.token) session.renewToken(this.record.token);
      this.set({ localVideo: session.getLocalVideoTrack() });
    } catch (error) {
      if (error instanceof Superseded || !this.live(gen)) {
        if (session && this.session !== session) await session.leave().catch((e: unknown) => this.log("leave failed", e));
        return;
      }
      this.log("joining the room failed", error);
      return this.fail(gen, t("video_call.could_not_connect_the_call"));
    }
  }

  private async fail(gen: number, text: string): Promise<void> {
    if (!this.live(gen)) return;
    this.deps.notify(text);
    await this.end();
  }

  private handlersFor(gen: number): CallSessionHandlers {
    const when =
      <A extends unknown[]>(f: (...args: A) => void) =>
      (...args: A) => {
        if (this.live(gen)) f(...args);
      };
    return {
      onRemoteUserJoined: when(() => {
        if (this.view.get().phase === "outgoing-ringing") this.becomeActive();
      }),
      onRemoteUserLeft: when(() => this.set({ remoteVideoMuted: true })),
      onRemoteVideoTrack: when((video: PlayableVideo) => this.set({ remoteVideo: video, remoteVideoMuted: false })),
      onRemoteVideoMuteChanged: when((muted: boolean) => this.set({ remoteVideoMuted: muted })),
      onLocalMediaFailed: when((device: LocalDevice, error: unknown) => {
        this.log(`${device} not available`, error);
        this.set(device === "microphone" ? { micMuted: true } : { cameraOff: true });
        this.mediaDenied();
      }),
    };
  }

  private mediaDenied() {
    if (this.mediaDeniedShown) return;
    this.mediaDeniedShown = true;
    this.deps.notify(this.deps.t("video_call.camera_or_microphone_access_was_denied"));
  }

  private becomeActive() {
    const gen = this.generation;
    this.set({ phase: "active", elapsedSeconds: 0 });
    this.ticker = setInterval(() => {
      if (this.live(gen)) this.set({ elapsedSeconds: this.view.get().elapsedSeconds + 1 });
    }, 1000);
    this.scheduleRenewal(gen);
  }

  private scheduleRenewal(gen: number) {
    if (this.renewal) clearTimeout(this.renewal);
    const lead = Math.max(0, (this.record?.maxSeconds ?? defaultMaxSeconds) - renewalLeadSeconds);
    this.renewal = setTimeout(() => void this.renew(gen), lead * 1000);
  }

  private async renew(gen: number) {
    this.renewal = null;
    try {
      const answer = await this.deps.api.renewCallToken();
      if (!this.live(gen) || !this.record) return;
      if (!isSuccess(answer.result) || !hasText(answer.token) || !answer.maxSeconds) {
        this.log(`token not renewed: ${answer.result ?? "no result"}`);
        return;
      }
      this.record = { ...this.record, token: answer.token, maxSeconds: answer.maxSeconds };
      this.session?.renewToken(answer.token);
      this.scheduleRenewal(gen);
    } catch (error) {
      this.log("token not renewed", error);
    }
  }

  async toggleMic(): Promise<void> {
    const session = this.session;
    if (!session) return;
    const muted = !this.view.get().micMuted;
    try {
      await session.setMicMuted(muted);
      if (this.session === session) this.set({ micMuted: muted });
    } catch (error) {
      this.log("microphone not switched", error);
      this.deps.notify(this.deps.t("video_call.camera_or_microphone_access_was_denied"));
    }
  }

  async toggleCamera(): Promise<void> {
    const session = this.session;
    if (!session || this.togglingCamera) return;
    this.togglingCamera = true;
    const off = !this.view.get().cameraOff;
    try {
      await session.setCameraMuted(off);
      if (this.session === session) this.set({ cameraOff: off, localVideo: session.getLocalVideoTrack() });
    } catch (error) {
      this.log("camera not switched", error);
      this.deps.notify(this.deps.t("video_call.camera_or_microphone_access_was_denied"));
    } finally {
      this.togglingCamera = false;
    }
  }

  async switchCamera(): Promise<void> {
    const session = this.session;
    if (!session) return;
    try {
      await session.switchCamera();
      if (this.session === session) this.set({ localVideo: session.getLocalVideoTrack() });
    } catch (error) {
      this.log("camera not switched over", error);
      this.deps.notify(this.deps.t("video_call.couldnt_switch_camera"));
    }
  }

  swapViews(): void {
    if (this.view.get().phase !== "idle") this.set({ selfLarge: !this.view.get().selfLarge });
  }

  moveSelfView(corner: Corner): void {
    if (this.view.get().phase !== "idle") this.set({ corner });
  }

  onEnded(event: { channelId: unknown; result?: unknown }): void {
    const v = this.view.get();
    if (v.phase === "idle" || !v.channelId || String(event.channelId ?? "") !== v.channelId) return;
    this.deps.notify(endedText(event.result, this.deps.t));
    void this.end();
  }

  hangUp = (): Promise<void> => this.end();
  decline = (): Promise<void> => this.end();

  // Going back in the page's history while a call shows ends it; the entry is gone already.
  onHistoryBack(): void {
    if (this.view.get().phase !== "idle") void this.end({ fromHistory: true });
  }

  async end(options: { fromHistory?: boolean } = {}): Promise<void> {
    if (this.ending || this.view.get().phase === "idle") return;
    this.ending = true;
    this.generation += 1;
    if (this.renewal) clearTimeout(this.renewal);
    if (this.ticker) clearInterval(this.ticker);
    this.renewal = this.ticker = null;
    const session = this.session;
    const channelId = this.record?.channelId ?? "";
    this.session = null;
    this.record = null;
    try {
      await session?.leave().catch((error: unknown) => this.log("leaving the room failed", error));
      if (channelId) await this.deps.api.leaveCall(channelId).catch(() => {});
    } finally {
      this.view.set(idleView);
      this.togglingCamera = false;
      this.ending = false;
      if (!options.fromHistory) this.deps.history.pop();
    }
  }
}

// The manager of the signed-in profile, while it is mounted.
export const currentCallManager = createStore<CallManager | null>(null);

// From the chat header: a call before the manager is mounted is logged and dropped.
export function startOutgoingCall(partner: Partner): void {
  const manager = currentCallManager.get();
  if (!manager) {
    console.warn("[call] no call manager yet: call not started");
    return;
  }
  void manager.startOutgoingCall(partner);
}
