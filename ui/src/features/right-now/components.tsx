import { Clock, EyeOff, Home, ImagePlus, Users, X } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useDistanceText } from "../../domain/location/distance";
import { Avatar, Badge, Button, Checkbox, Dialog, Field, Popover, RadioGroup, Select, Switch, TextArea, TextField } from "../../kit";
import type { NowGroup, NowPost, SharedField, ShareLocation } from "../../domain/right-now/api";
import { ARRIVAL_MINUTES, DURATIONS, TEXT_LIMIT, remainingShare, startAllowed, type RequestAction } from "./rules";

// The Now screen's pieces: they take what to show and what to do, and fetch nothing.

export const SHARED_FIELDS: SharedField[] = ["AGE", "HEIGHT", "WEIGHT", "POSITION", "GENITALS", "CIRCUMCISED", "DICK_SIZE"];
const fieldKeys: Record<SharedField, string> = {
  AGE: "right_now.field_age",
  HEIGHT: "right_now.field_height",
  WEIGHT: "right_now.field_weight",
  POSITION: "right_now.field_position",
  GENITALS: "right_now.field_genitals",
  CIRCUMCISED: "right_now.field_circumcised",
  DICK_SIZE: "right_now.field_dick_size",
};

export const timeOf = (ms: number) => new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
const dateTimeOf = (ms: number) => new Date(ms).toLocaleString([], { weekday: "short", hour: "2-digit", minute: "2-digit" });

function Ring({ share, label }: { share: number; label: string }) {
  const r = 16;
  const c = 2 * Math.PI * r;
  return (
    <svg className="rn-ring" viewBox="0 0 40 40" role="img" aria-label={label}>
      <circle cx="20" cy="20" r={r} className="rn-ring-track" />
      <circle cx="20" cy="20" r={r} className="rn-ring-fill" strokeDasharray={`${c * share} ${c}`} transform="rotate(-90 20 20)" />
    </svg>
  );
}

export interface PostCardProps {
  post: NowPost;
  now: number;
  own: boolean;
  photo: string | null;
  action: ReactNode;
  children?: ReactNode;
}

export function PostCard({ post, now, own, photo, action, children }: PostCardProps) {
  const { t } = useTranslation();
  const distance = useDistanceText();
  const anonymous = !post.author || post.discreet === true;
  const name = post.spot?.mine ? t("right_now.you_anonymous") : anonymous && !own ? t("right_now.anonymous") : (post.author?.displayName ?? t("right_now.anonymous"));
  const planned = typeof post.startsAt === "number" && post.startsAt > now;
  const left = Math.max(0, Math.ceil((post.expiresAt - now) / 60_000));
  return (
    <article className="rn-card" aria-label={name} data-own={own || undefined}>
      {/* The post's own photo is Now media; without one the author's picture stands in. */}
      <Avatar name={name} src={photo ?? undefined} size="lg" rule={own ? "off" : post.media[0]?.thumbnailUrl ? "now" : "app"} />
      <div className="rn-card-main">
        <div className="rn-card-head">
          <h3 className="rn-card-name">{name}</h3>
          {post.hosting && (
            <Badge tone="info">
              <Home aria-hidden="true" /> {t("right_now.hosting")}
            </Badge>
          )}
          {post.status === "HIDDEN" && own && (
            <Badge tone="warning">
              <EyeOff aria-hidden="true" /> {t("right_now.currently_hidden")}
            </Badge>
          )}
          {typeof post.distanceMeters === "number" && !own && <span className="rn-muted">{t("right_now.distance_away", { distance: distance(post.distanceMeters) })}</span>}
        </div>
        {post.text && <p className="rn-card-text">{post.text}</p>}
        {planned && (
          <p className="rn-muted">
            <Clock aria-hidden="true" className="rn-inline-icon" /> {t("right_now.starts_time", { time: dateTimeOf(post.startsAt!) })}
          </p>
        )}
        {post.group && (
          <p className="rn-muted">
            <Users aria-hidden="true" className="rn-inline-icon" /> {t("right_now.here_there_ontheway_on_the_way", { here: post.group.here ?? 0, onTheWay: post.group.onTheWay ?? 0 })}
          </p>
        )}
        {children}
      </div>
      <div className="rn-card-side">
        {!planned && <Ring share={remainingShare(post, now)} label={t("right_now.minutes_left", { count: left })} />}
        {action}
      </div>
    </article>
  );
}

export function RequestButton({ action, onSend, onOpenChat, busy }: { action: RequestAction; onSend: () => void; onOpenChat: () => void; busy: boolean }) {
  const { t } = useTranslation();
  if (action === "accepted")
    return (
      <Button size="sm" variant="primary" onClick={onOpenChat}>
        {t("right_now.request_accepted_open_chat")}
      </Button>
    );
  if (action === "sent")
    return (
      <Button size="sm" disabled>
        {t("right_now.request_sent")}
      </Button>
    );
  return (
    <Button size="sm" variant="primary" loading={busy} onClick={onSend}>
      {t("right_now.send_request")}
    </Button>
  );
}

export interface GuestPanelProps {
  group: NowGroup | null;
  busy: boolean;
  onOnTheWay: (minutes: number) => void;
  onHere: () => void;
  onNone: () => void;
  onLeave: () => void;
}

// What an accepted guest of a group session does: say when they arrive, that they are there,
// or that they left.
export function GuestPanel({ group, busy, onOnTheWay, onHere, onNone, onLeave }: GuestPanelProps) {
  const { t } = useTranslation();
  const [choosing, setChoosing] = useState(false);
  const me = group?.me;
  return (
    <div className="rn-guest" role="group" aria-label={t("right_now.your_attendance")}>
      {group?.privateDetails && <p className="rn-private">{group.privateDetails}</p>}
      {me?.arrivedAt ? (
        <p className="rn-status" role="status">
          {t("right_now.you_are_here")}
        </p>
      ) : me?.arrivesAt ? (
        <p className="rn-status" role="status">
          {t("right_now.arrives_time", { time: timeOf(me.arrivesAt) })}
        </p>
      ) : null}
      <div className="rn-guest-actions">
        <Popover
          open={choosing}
          onOpenChange={setChoosing}
          label={t("right_now.arrive_in")}
          trigger={
            <Button size="sm" disabled={busy}>
              {t("right_now.on_my_way")}
            </Button>
          }
        >
          <div className="rn-minutes" role="group" aria-label={t("right_now.arrive_in")}>
            {ARRIVAL_MINUTES.map((m) => (
              <Button
                key={m}
                size="sm"
                variant="ghost"
                onClick={() => {
                  setChoosing(false);
                  onOnTheWay(m);
                }}
              >
                {t("right_now.minutes", { count: m })}
              </Button>
            ))}
          </div>
        </Popover>
        <Button size="sm" disabled={busy} onClick={onHere}>
          {t("right_now.im_here")}
        </Button>
        {(me?.arrivesAt || me?.arrivedAt) && (
          <Button size="sm" variant="ghost" disabled={busy} onClick={onNone}>
            {t("right_now.not_there_any_more")}
          </Button>
        )}
        <Button size="sm" variant="ghost" disabled={busy} onClick={onLeave}>
          {t("right_now.leave")}
        </Button>
      </div>
    </div>
  );
}

export interface ComposerValues {
  text: string;
  hosting: boolean;
  shareLocation: ShareLocation;
  anonymous: boolean;
  sharedFields: SharedField[];
  group: boolean;
  privateDetails: string;
  joinMode: "open" | "approval";
  planned: boolean;
  startsAt: number;
  durationHours: number;
  hidden: boolean;
  // The uploaded photo of a new post, if any.
  photo: { mediaId: string; url: string | null } | null;
}

export interface ComposerProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initial: ComposerValues;
  // Editing the running post: only where, anonymity and visibility change.
  editing: boolean;
  mapAllowed: boolean;
  discreetAllowed: boolean;
  busy: boolean;
  now: () => number;
  onSubmit: (values: ComposerValues) => void;
  // Uploads the picked photo; null when it failed (the caller has said so).
  onUploadPhoto: (file: File) => Promise<{ mediaId: string; url: string | null } | null>;
}

const toLocalInput = (ms: number) => {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

export function Composer({ open, onOpenChange, initial, editing, mapAllowed, discreetAllowed, busy, now, onSubmit, onUploadPhoto }: ComposerProps) {
  const { t } = useTranslation();
  const [v, setV] = useState(initial);
  const [uploading, setUploading] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  const [opened, setOpened] = useState(open);
  if (open !== opened) {
    setOpened(open);
    if (open) setV(initial);
  }
  const set = <K extends keyof ComposerValues>(key: K, value: ComposerValues[K]) => setV((s) => ({ ...s, [key]: value }));
  const text = v.text.trim();
  const startError = v.planned && !startAllowed(v.startsAt, now()) ? t("right_now.pick_a_start_within_the_next") : undefined;
  const valid = (editing || text.length > 0) && v.text.length <= TEXT_LIMIT && !startError;
  const locationOptions = [
    { value: "NONE", label: t("right_now.location_none") },
    { value: "DISTANCE_ONLY", label: t("right_now.location_distance") },
    ...(mapAllowed ? [{ value: "DISTANCE_AND_MAP", label: t("right_now.on_the_map") }] : []),
  ];
  const submitLabel = editing ? t("right_now.save") : v.planned ? t("right_now.schedule") : t("right_now.start_now");
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={editing ? t("right_now.edit_session") : t("right_now.new_session")}
      size="md"
      footer={
        <>
          <Button onClick={() => onOpenChange(false)}>{t("right_now.cancel")}</Button>
          <Button variant="primary" disabled={!valid || uploading} loading={busy} onClick={() => onSubmit(v)}>
            {submitLabel}
          </Button>
        </>
      }
    >
      <form
        className="rn-composer"
        onSubmit={(e) => {
          e.preventDefault();
          if (valid && !uploading) onSubmit(v);
        }}
      >
        {!editing && (
          <>
            <Field label={t("right_now.what_are_you_up_for")} hint={t("right_now.count_140", { count: v.text.length })}>
              <TextArea value={v.text} maxLength={TEXT_LIMIT} rows={3} onChange={(e) => set("text", e.target.value)} />
            </Field>
            <div className="rn-photo">
              {v.photo?.url && <img className="rn-photo-preview" src={v.photo.url} alt={t("right_now.your_photo")} />}
              <input
                ref={picker}
                type="file"
                accept="image/*"
                hidden
                aria-label={t("right_now.add_photo")}
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  e.target.value = "";
                  if (!file) return;
                  setUploading(true);
                  void onUploadPhoto(file)
                    .then((photo) => photo && set("photo", photo))
                    .finally(() => setUploading(false));
                }}
              />
              {v.photo ? (
                <Button size="sm" variant="ghost" onClick={() => set("photo", null)}>
                  <X aria-hidden="true" /> {t("right_now.remove_photo")}
                </Button>
              ) : (
                <Button size="sm" loading={uploading} onClick={() => picker.current?.click()}>
                  <ImagePlus aria-hidden="true" /> {t("right_now.add_photo")}
                </Button>
              )}
            </div>
            <Switch label={t("right_now.im_hosting")} checked={v.hosting} onCheckedChange={(c) => set("hosting", c)} />
          </>
        )}
        <RadioGroup label={t("right_now.location")} value={v.shareLocation} onValueChange={(s) => set("shareLocation", s as ShareLocation)} options={locationOptions} />
        {discreetAllowed && (
          <Switch
            label={t("right_now.post_anonymously")}
            description={editing && initial.anonymous ? t("right_now.anonymous_stays") : undefined}
            checked={v.anonymous}
            disabled={editing && initial.anonymous}
            onCheckedChange={(c) => set("anonymous", c)}
          />
        )}
        {v.anonymous && (
          <fieldset className="rn-fields">
            <legend>{t("right_now.shared_fields")}</legend>
            {SHARED_FIELDS.map((f) => (
              <Checkbox
                key={f}
                label={t(fieldKeys[f])}
                checked={v.sharedFields.includes(f)}
                onCheckedChange={(c) => set("sharedFields", c === true ? [...v.sharedFields, f] : v.sharedFields.filter((x) => x !== f))}
              />
            ))}
          </fieldset>
        )}
        {editing && <Switch label={t("right_now.hide_my_post")} description={t("right_now.hidden_description")} checked={v.hidden} onCheckedChange={(c) => set("hidden", c)} />}
        {!editing && (
          <>
            <Switch label={t("right_now.group_session")} checked={v.group} onCheckedChange={(c) => set("group", c)} />
            {v.group && (
              <>
                <TextField label={t("right_now.private_details")} value={v.privateDetails} onChange={(e) => set("privateDetails", e.target.value)} />
                <RadioGroup
                  label={t("right_now.who_can_join")}
                  value={v.joinMode}
                  onValueChange={(m) => set("joinMode", m as "open" | "approval")}
                  options={[
                    { value: "approval", label: t("right_now.join_approval") },
                    { value: "open", label: t("right_now.join_open") },
                  ]}
                />
              </>
            )}
            <Switch label={t("right_now.plan_for_later")} checked={v.planned} onCheckedChange={(c) => set("planned", c)} />
            {v.planned && (
              <>
                <TextField
                  label={t("right_now.start")}
                  type="datetime-local"
                  value={toLocalInput(v.startsAt)}
                  error={startError}
                  onChange={(e) => {
                    const at = new Date(e.target.value).getTime();
                    if (Number.isFinite(at)) set("startsAt", at);
                  }}
                />
                <Select
                  label={t("right_now.duration")}
                  value={String(v.durationHours)}
                  onValueChange={(h) => set("durationHours", Number(h))}
                  options={DURATIONS.map((h) => ({ value: String(h), label: t("right_now.hours", { count: h }) }))}
                />
              </>
            )}
          </>
        )}
      </form>
    </Dialog>
  );
}

export interface OwnGuest {
  requestId: number;
  name: string;
  photo: string | null;
  arrivesAt: number | null;
  arrivedAt: number | null;
}

// The host's view of who was let into the own group session, each with a way to take them off it.
export function OwnGuests({ guests, removing, onRemove }: { guests: OwnGuest[]; removing: number | null; onRemove: (requestId: number) => void }) {
  const { t } = useTranslation();
  if (guests.length === 0) return null;
  return (
    <ul className="rn-guests" aria-label={t("right_now.guests")}>
      {guests.map((g) => (
        <li key={g.requestId} className="rn-guest-row" aria-label={g.name}>
          <Avatar name={g.name} src={g.photo ?? undefined} size="sm" />
          <span className="rn-guest-name">{g.name}</span>
          <span className="rn-muted">
            {g.arrivedAt ? t("right_now.guest_here") : g.arrivesAt ? t("right_now.arrives_time", { time: timeOf(g.arrivesAt) }) : null}
          </span>
          <Button size="sm" variant="ghost" loading={removing === g.requestId} onClick={() => onRemove(g.requestId)}>
            {t("right_now.remove_guest")}
          </Button>
        </li>
      ))}
    </ul>
  );
}
