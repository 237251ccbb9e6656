import { Mic, MicOff, PhoneOff, Phone, SwitchCamera, Video, VideoOff } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { Avatar, Button, IconButton } from "../../kit";
import { elapsedText, nearestCorner, type CallView, type Corner } from "../../domain/calls/machine";
import type { PlayableVideo } from "../../domain/calls/session";
import "./calls.css";

// The full-window call: the partner large (their video, or their photo while it is off),
// our camera small in a corner, and the controls of the call's phase. Pure: it shows a
// call view and reports what the person does.

export interface CallActions {
  accept(): void;
  decline(): void;
  hangUp(): void;
  toggleMic(): void;
  toggleCamera(): void;
  switchCamera(): void;
  swapViews(): void;
  moveSelfView(corner: Corner): void;
}

const dragThreshold = 6;

function VideoSurface({ video, className }: { video: PlayableVideo; className: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => (box.current ? video.play(box.current) : undefined), [video]);
  return <div ref={box} className={className} />;
}

function PartnerPicture({ name, photo }: { name: string; photo: string | null }) {
  return (
    <div className="call-partner-picture">
      <Avatar name={name} src={photo} size="xl" decorative />
    </div>
  );
}

// Moved more than a few pixels it follows the pointer and lands in the nearest corner;
// pressed without moving (or with the keyboard) it swaps with the large view.
function SelfView({ view, onSwap, onMove, label, children }: {
  view: CallView;
  onSwap(): void;
  onMove(corner: Corner): void;
  label: string;
  children: React.ReactNode;
}) {
  const start = useRef<{ x: number; y: number; dragging: boolean } | null>(null);
  const [offset, setOffset] = useState<{ x: number; y: number } | null>(null);
  const down = (e: PointerEvent<HTMLButtonElement>) => {
    start.current = { x: e.clientX, y: e.clientY, dragging: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e: PointerEvent<HTMLButtonElement>) => {
    const s = start.current;
    if (!s) return;
    const dx = e.clientX - s.x;
    const dy = e.clientY - s.y;
    if (!s.dragging && Math.hypot(dx, dy) > dragThreshold) s.dragging = true;
    if (s.dragging) setOffset({ x: dx, y: dy });
  };
  const up = (e: PointerEvent<HTMLButtonElement>) => {
    const s = start.current;
    start.current = null;
    setOffset(null);
    if (!s) return;
    if (!s.dragging) return onSwap();
    const r = e.currentTarget.getBoundingClientRect();
    onMove(nearestCorner(r.left + r.width / 2, r.top + r.height / 2, window.innerWidth, window.innerHeight));
  };
  return (
    <button
      type="button"
      className="call-self-view"
      data-corner={view.corner}
      data-dragging={offset ? "" : undefined}
      style={offset ? { transform: `translate(${offset.x}px, ${offset.y}px)` } : undefined}
      aria-label={label}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={() => {
        start.current = null;
        setOffset(null);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSwap();
        }
      }}
    >
      {children}
    </button>
  );
}

export function CallOverlay({ view, photo, actions }: { view: CallView; photo: string | null; actions: CallActions }) {
  const { t } = useTranslation();
  const name = view.displayName || view.otherProfileId;
  const active = view.phase === "active";
  const ringing = view.phase !== "active";
  const status =
    view.phase === "incoming-ringing"
      ? t("video_call.incoming_video_call")
      : view.phase === "outgoing-ringing"
        ? t("video_call.calling")
        : elapsedText(view.elapsedSeconds);

  const partner =
    view.remoteVideo && !view.remoteVideoMuted ? (
      <VideoSurface video={view.remoteVideo} className="call-video-box" />
    ) : (
      <PartnerPicture name={name} photo={photo} />
    );
  const self =
    view.localVideo && !view.cameraOff ? (
      <VideoSurface video={view.localVideo} className="call-video-box call-mirrored" />
    ) : (
      <div className="call-camera-off">
        <VideoOff aria-hidden />
      </div>
    );
  const showSelf = view.phase !== "incoming-ringing";

  return (
    <div className="call-overlay" role="dialog" aria-modal="true" aria-labelledby="call-title" data-call-phase={view.phase}>
      <div className="call-stage" data-large={active && view.selfLarge ? "self" : "partner"}>
        {active && view.selfLarge ? self : partner}
      </div>
      <header className="call-head">
        <h2 id="call-title" className="call-name">
          <bdi>{name}</bdi>
        </h2>
        <p className="call-status" role="status">
          {status}
        </p>
      </header>
      {showSelf && (
        <SelfView view={view} onSwap={actions.swapViews} onMove={actions.moveSelfView} label={t("video_call.swap_views")}>
          {active && view.selfLarge ? partner : self}
        </SelfView>
      )}
      <footer className="call-controls">
        {view.phase === "incoming-ringing" ? (
          <>
            <Button variant="danger" size="lg" iconStart={<PhoneOff aria-hidden />} onClick={actions.decline}>
              {t("video_call.decline")}
            </Button>
            <Button variant="primary" size="lg" iconStart={<Phone aria-hidden />} onClick={actions.accept} autoFocus>
              {t("video_call.accept")}
            </Button>
          </>
        ) : (
          <>
            <IconButton
              variant="secondary"
              size="lg"
              label={view.micMuted ? t("video_call.unmute") : t("video_call.mute")}
              aria-pressed={view.micMuted}
              icon={view.micMuted ? <MicOff /> : <Mic />}
              onClick={actions.toggleMic}
              disabled={ringing && view.channelId === ""}
            />
            <IconButton
              variant="secondary"
              size="lg"
              label={view.cameraOff ? t("video_call.turn_camera_on") : t("video_call.turn_camera_off")}
              aria-pressed={view.cameraOff}
              icon={view.cameraOff ? <VideoOff /> : <Video />}
              onClick={actions.toggleCamera}
              disabled={ringing && view.channelId === ""}
            />
            <IconButton
              variant="secondary"
              size="lg"
              label={t("video_call.switch_camera")}
              icon={<SwitchCamera />}
              onClick={actions.switchCamera}
              disabled={view.cameraOff}
            />
            <IconButton variant="danger" size="lg" label={t("video_call.hang_up")} icon={<PhoneOff />} onClick={actions.hangUp} autoFocus />
          </>
        )}
      </footer>
    </div>
  );
}
