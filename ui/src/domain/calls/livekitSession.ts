import {
  Room,
  RoomEvent,
  Track,
  createLocalAudioTrack,
  createLocalVideoTrack,
  type LocalAudioTrack,
  type LocalTrack,
  type LocalVideoTrack,
  type RemoteTrack,
  type RemoteTrackPublication,
} from "livekit-client";
import type { CallSession, CallSessionHandlers, CallSessionOptions, FacingMode, JoinRequest, PlayableVideo } from "./session";

// The call's room through the LiveKit client: our microphone and camera published, the
// partner's tracks played. Loaded with the first call (session.ts).

export function playable(track: LocalVideoTrack | RemoteTrack): PlayableVideo {
  return {
    play(container) {
      const element = track.attach() as HTMLVideoElement;
      element.muted = true;
      element.playsInline = true;
      element.className = "call-video";
      container.replaceChildren(element);
      return () => {
        track.detach(element);
        element.remove();
      };
    },
  };
}

// Our own microphone and camera, apart from any room: a track is published once it exists.
export class LocalMedia {
  audio: LocalAudioTrack | null = null;
  video: LocalVideoTrack | null = null;
  facing: FacingMode = "user";

  constructor(
    private readonly publish: (track: LocalTrack) => Promise<unknown> = async () => {},
    private readonly requestedFacing?: FacingMode,
  ) {}

  async startMicrophone(): Promise<void> {
    this.audio = await createLocalAudioTrack({ echoCancellation: true, noiseSuppression: true });
    await this.publish(this.audio);
  }

  async startCamera(): Promise<void> {
    this.video = await createLocalVideoTrack(this.requestedFacing ? { facingMode: this.requestedFacing } : {});
    await this.publish(this.video);
  }

  async setMicMuted(muted: boolean): Promise<void> {
    if (!this.audio) {
      if (!muted) await this.startMicrophone();
      return;
    }
    await (muted ? this.audio.mute() : this.audio.unmute());
  }

  // Turning the camera on without a track of it starts one; otherwise the track is paused
  // or resumed (a paused camera is released, so its light goes out).
  async setCameraMuted(muted: boolean): Promise<void> {
    if (!this.video) {
      if (!muted) await this.startCamera();
      return;
    }
    await (muted ? this.video.mute() : this.video.unmute());
  }

  async switchCamera(): Promise<FacingMode> {
    const next: FacingMode = this.facing === "user" ? "environment" : "user";
    if (this.video) await this.video.restartTrack({ facingMode: next });
    this.facing = next;
    return next;
  }

  selfView(): PlayableVideo | null {
    return this.video && !this.video.isMuted ? playable(this.video) : null;
  }

  stop(): void {
    this.audio?.stop();
    this.video?.stop();
    this.audio = this.video = null;
  }
}

export class LivekitCallSession implements CallSession {
  private readonly room = new Room({ adaptiveStream: true, dynacast: true });
  private readonly media: LocalMedia;
  private readonly audioElements = new Set<HTMLMediaElement>();
  private readonly url: string;
  private readonly handlers: CallSessionHandlers;
  private left = false;
  private connected = false;
  private pendingToken: string | null = null;

  constructor(options: CallSessionOptions) {
    this.url = options.url;
    this.handlers = options.handlers;
    this.media = new LocalMedia((track) => this.room.localParticipant.publishTrack(track), options.facingMode);
    const h = this.handlers;
    this.room
      .on(RoomEvent.ParticipantConnected, () => h.onRemoteUserJoined())
      .on(RoomEvent.ParticipantDisconnected, () => h.onRemoteUserLeft())
      .on(RoomEvent.TrackSubscribed, (track: RemoteTrack) => {
        if (track.kind === Track.Kind.Video) h.onRemoteVideoTrack(playable(track));
        else if (track.kind === Track.Kind.Audio) {
          const element = track.attach();
          element.hidden = true;
          document.body.append(element);
          this.audioElements.add(element);
        }
      })
      .on(RoomEvent.TrackMuted, (publication) => {
        if (publication.kind === Track.Kind.Video && !this.isOurs(publication)) h.onRemoteVideoMuteChanged(true);
      })
      .on(RoomEvent.TrackUnmuted, (publication) => {
        if (publication.kind === Track.Kind.Video && !this.isOurs(publication)) h.onRemoteVideoMuteChanged(false);
      });
  }

  private isOurs(publication: { trackSid: string }): boolean {
    return this.room.localParticipant.trackPublications.has(publication.trackSid);
  }

  async join({ token, cameraOn }: JoinRequest): Promise<void> {
    await this.room.connect(this.url, this.pendingToken ?? token);
    if (this.left) {
      await this.room.disconnect();
      return;
    }
    this.connected = true;
    if (this.pendingToken) this.renewToken(this.pendingToken);
    if (this.room.remoteParticipants.size > 0) this.handlers.onRemoteUserJoined();
    for (const participant of this.room.remoteParticipants.values())
      for (const publication of participant.trackPublications.values()) {
        const track = (publication as RemoteTrackPublication).track;
        if (track?.kind === Track.Kind.Video) this.handlers.onRemoteVideoTrack(playable(track));
      }
    try {
      await this.media.startMicrophone();
    } catch (error) {
      this.handlers.onLocalMediaFailed("microphone", error);
    }
    if (!cameraOn) return;
    try {
      await this.media.startCamera();
    } catch (error) {
      this.handlers.onLocalMediaFailed("camera", error);
    }
  }

  getLocalVideoTrack(): PlayableVideo | null {
    return this.media.selfView();
  }

  // The room's reconnects sign in with the token it holds; the client's own refresh entry
  // takes the new one, as it does for a token the room host refreshes itself.
  renewToken(token: string): void {
    if (!this.connected) {
      this.pendingToken = token;
      return;
    }
    this.pendingToken = null;
    this.room.engine?.client.onTokenRefresh?.(token);
  }

  setMicMuted(muted: boolean): Promise<void> {
    return this.media.setMicMuted(muted);
  }

  setCameraMuted(muted: boolean): Promise<void> {
    return this.media.setCameraMuted(muted);
  }

  switchCamera(): Promise<FacingMode> {
    return this.media.switchCamera();
  }

  async leave(): Promise<void> {
    if (this.left) return;
    this.left = true;
    for (const element of this.audioElements) element.remove();
    this.audioElements.clear();
    this.media.stop();
    await this.room.disconnect();
  }
}
