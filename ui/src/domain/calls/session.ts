// What the call machine needs of a room: one microphone and one camera of ours published,
// the partner's tracks received. The room client sits behind it (livekitSession.ts, loaded
// on first use), so the machine and the overlay run against a stand-in in tests.

export type FacingMode = "user" | "environment";
export type LocalDevice = "microphone" | "camera";

// A video the overlay can show: playing it puts a video element into the container that
// fills it with cover scaling, replacing the one there before; the returned function takes it out.
export interface PlayableVideo {
  play(container: HTMLElement): () => void;
}

export interface CallSessionHandlers {
  onRemoteUserJoined(): void;
  onRemoteUserLeft(): void;
  onRemoteVideoTrack(video: PlayableVideo): void;
  onRemoteVideoMuteChanged(muted: boolean): void;
  onLocalMediaFailed(device: LocalDevice, error: unknown): void;
}

export interface JoinRequest {
  channelId: string;
  token: string;
  userId: string;
  cameraOn: boolean;
}

export interface CallSession {
  join(request: JoinRequest): Promise<void>;
  getLocalVideoTrack(): PlayableVideo | null;
  // The room keeps the renewed token for its reconnects: with the old one a reconnect
  // after the old token's end would be refused and the call dropped.
  renewToken(token: string): void;
  setMicMuted(muted: boolean): Promise<void>;
  setCameraMuted(muted: boolean): Promise<void>;
  switchCamera(): Promise<FacingMode>;
  leave(): Promise<void>;
}

export interface CallSessionOptions {
  url: string;
  handlers: CallSessionHandlers;
  // Left out on the desktop: the browser picks its camera.
  facingMode?: FacingMode;
}

export type CreateCallSession = (options: CallSessionOptions) => Promise<CallSession>;

// The room client is large: it loads with the first call.
export const createRoomSession: CreateCallSession = async (options) => {
  const { LivekitCallSession } = await import("./livekitSession");
  return new LivekitCallSession(options);
};

// WebRTC is what the room client needs; a web view without it cannot call.
export function supportsWebRtc(scope: { RTCPeerConnection?: unknown } = globalThis as { RTCPeerConnection?: unknown }): boolean {
  return typeof scope.RTCPeerConnection === "function";
}
