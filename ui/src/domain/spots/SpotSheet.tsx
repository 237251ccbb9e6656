import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ExternalLink, MapPin } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useDistanceText } from "../location/distance";
import { Button, ConfirmDialog, Popover, Sheet, Skeleton, Switch, Tab, TabList, Tabs, TextField, showToast } from "../../kit";
import { callMethod } from "../../net/callMethod";
import { readKey, writeKey } from "../../storage/local";
import { sanitizeFile } from "../media-upload";
import { useDomainApi } from "../useDomainApi";
import { SpotEditButton, SpotPhoto } from "./SpotPhoto";
import { spotKeys, type AnonymousPerson, type AnonymousRecentPerson, type RecentPerson, type Spot, type SpotDetail, type VisiblePerson, makeSpotsApi } from "./api";
import {
  ANONYMOUS_KEY,
  NOTE_LIMIT,
  arrivalChoices,
  busyLevel,
  busyWeek,
  canVote,
  cleanNote,
  distanceMeters,
  firstDayOfWeek,
  inCheckInRange,
  mondayFirstDay,
  nextVote,
  photoRights,
  reasonText,
  type Point,
} from "./rules";

const DETAIL_FRESH_MS = 15_000;
const DETAIL_POLL_MS = 30_000;
const timeOf = (ms: number) => new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });

const levelKeys = {
  quiet: "cruising.quiet",
  a_little: "cruising.a_little",
  busy: "cruising.busy",
  very_busy: "cruising.very_busy",
} as const;

function BusyTimes({ activity }: { activity: number[] }) {
  const { t, i18n } = useTranslation();
  const week = busyWeek(activity, -new Date().getTimezoneOffset(), firstDayOfWeek(i18n.language));
  const [day, setDay] = useState(String(mondayFirstDay(new Date())));
  const max = Math.max(0, ...activity);
  const shown = week.find((d) => String(d.weekday) === day) ?? week[0]!;
  // 2024-01-01 was a Monday: the weekday names in the UI language.
  const dayName = (weekday: number) => new Date(2024, 0, 1 + weekday).toLocaleDateString(i18n.language, { weekday: "short" });
  return (
    <section className="sp-busy" aria-label={t("cruising.busy_times")}>
      <h3 className="sp-heading">{t("cruising.busy_times")}</h3>
      <Tabs value={day} onValueChange={setDay}>
        <TabList aria-label={t("cruising.busy_times")}>
          {week.map((d) => (
            <Tab filter key={d.weekday} value={String(d.weekday)}>
              {dayName(d.weekday)}
            </Tab>
          ))}
        </TabList>
      </Tabs>
      <ol className="sp-bars">
        {shown.hours.map((v, hour) => {
          const level = busyLevel(v, max);
          return (
            <li key={hour} className="sp-bar" data-level={level} title={`${String(hour).padStart(2, "0")}:00 ${t(levelKeys[level])}`}>
              <span className="sp-bar-fill" style={{ blockSize: `${max > 0 ? Math.max(6, (v / max) * 100) : 6}%` }} />
              <span className="sp-visually-hidden">{`${String(hour).padStart(2, "0")}:00 ${t(levelKeys[level])}`}</span>
            </li>
          );
        })}
      </ol>
    </section>
  );
}

function People({ title, visible, anonymous, onRequest, requested }: { title: string; visible: VisiblePerson[]; anonymous: AnonymousPerson[]; onRequest: (handle: string) => void; requested: Set<string> }) {
  const { t } = useTranslation();
  if (visible.length === 0 && anonymous.length === 0) return null;
  return (
    <section aria-label={title}>
      <h3 className="sp-heading">{title}</h3>
      <ul className="sp-people">
        {visible.map((p) => (
          <li key={p.profileId}>
            <span className="sp-person">{p.displayName ?? p.profileId}</span>
            {p.note && <span className="sp-note">{p.note}</span>}
          </li>
        ))}
        {anonymous.map((p, i) => {
          const state = p.request ?? (p.handle && requested.has(p.handle) ? "PENDING" : null);
          return (
            <li key={p.handle ?? `anonymous-${i}`}>
              <span className="sp-person">{t("right_now.anonymous")}</span>
              {p.note && <span className="sp-note">{p.note}</span>}
              {p.handle &&
                (state === "ACCEPTED" ? (
                  <span className="sp-tag">{t("cruising.accepted")}</span>
                ) : state === "PENDING" ? (
                  <span className="sp-tag">{t("cruising.requested")}</span>
                ) : (
                  <Button size="sm" onClick={() => onRequest(p.handle!)}>
                    {t("cruising.request_chat")}
                  </Button>
                ))}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

// Who was at the spot a while ago: the visible ones by name, the anonymous ones only as such
// (they have left, so no chat is offered), most recent first.
function RecentlyHere({ visible, anonymous }: { visible: RecentPerson[]; anonymous: AnonymousRecentPerson[] }) {
  const { t } = useTranslation();
  const others = anonymous.filter((p) => !p.me);
  if (visible.length === 0 && others.length === 0) return null;
  const left = (p: { leftAt?: number | null; checkedInAt?: number | null }) => p.leftAt ?? p.checkedInAt ?? null;
  const people = [
    ...visible.map((p) => ({ key: `p-${p.profileId}`, name: p.displayName ?? p.profileId, note: p.note ?? null, at: left(p) })),
    ...others.map((p, i) => ({ key: p.handle ? `a-${p.handle}` : `a-${i}`, name: t("right_now.anonymous"), note: p.note ?? null, at: left(p) })),
  ].sort((a, b) => (b.at ?? 0) - (a.at ?? 0));
  const title = t("cruising.recently_here");
  return (
    <section aria-label={title}>
      <h3 className="sp-heading">{title}</h3>
      <ul className="sp-people">
        {people.map((p) => (
          <li key={p.key}>
            <span className="sp-person">{p.name}</span>
            {p.at !== null && <span className="sp-muted">{timeOf(p.at)}</span>}
            {p.note && <span className="sp-note">{p.note}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}

export interface SpotSheetProps {
  spotId: string | null;
  profileId: string;
  geohash: string | null;
  here: Point | null;
  incognito: boolean;
  onClose: () => void;
  onChanged: () => void;
  // Offered where the spot is not on a map already: shows it on the browse map.
  onShowOnMap?: (spot: Spot) => void;
}

// One spot, by its state: votes while it waits for confirmation, presence once confirmed.
export function SpotSheet({ spotId, profileId, geohash, here, incognito, onClose, onChanged, onShowOnMap }: SpotSheetProps) {
  const { t } = useTranslation();
  const api = useDomainApi(makeSpotsApi);
  const client = useQueryClient();
  const key = spotKeys.detail(profileId, spotId ?? "");
  const detail = useQuery({
    queryKey: key,
    queryFn: () => api.getCruisingSpot(spotId!),
    enabled: spotId !== null,
    staleTime: DETAIL_FRESH_MS,
    refetchInterval: DETAIL_POLL_MS,
  });
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState("");
  const [storedAnonymous, setStoredAnonymous] = useState(() => readKey(ANONYMOUS_KEY) === "1");
  const anonymous = incognito || storedAnonymous;
  const [requested, setRequested] = useState<Set<string>>(new Set());
  const [withdrawing, setWithdrawing] = useState(false);
  const [arrivalOpen, setArrivalOpen] = useState(false);

  const d: SpotDetail | undefined = detail.data;
  const distance = d && here ? distanceMeters(here, { lat: d.spot.lat, lon: d.spot.lon }) : null;
  const distanceLabel = useDistanceText();
  const rules = d?.rules;

  const act = async (work: () => Promise<unknown>, done?: (answer: unknown) => string | null) => {
    setBusy(true);
    try {
      const answer = await work();
      const text = done?.(answer);
      if (text) showToast(text, "success");
    } catch (error) {
      showToast(reasonText(error, t, rules?.checkInRadiusMeters), "error");
    } finally {
      setBusy(false);
      await client.invalidateQueries({ queryKey: key });
      onChanged();
    }
  };

  const vote = (choice: "confirm" | "reject") =>
    act(
      () => api.voteOnCruisingSpot(d!.spot.id, nextVote(d!.spot.myVote, choice), geohash ?? ""),
      (answer) => {
        const spot = answer as SpotDetail["spot"];
        if (spot.status === "approved" && d!.spot.status !== "approved") return t("cruising.name_is_now_confirmed", { name: spot.name });
        if (spot.status === "rejected") {
          onClose();
          return t("cruising.the_spot_was_removed");
        }
        return t("cruising.thanks_for_voting");
      },
    );

  const presence = () => ({ spotId: d!.spot.id, anonymous, note: cleanNote(note) });

  let body;
  if (!d) body = <Skeleton shape="block" className="sp-sheet-skeleton" />;
  else {
    const spot = d.spot;
    const checkedInHere = d.checkIn?.spotId === spot.id;
    const arrivingHere = d.arrival?.spotId === spot.id;
    const inRange = distance !== null && rules !== undefined && inCheckInRange(distance, rules);
    const voteAllowed = distance !== null && rules !== undefined && canVote(distance, rules);
    const choices = arrivalChoices(rules?.arrivalMaxMinutes ?? 0);
    const others = d.anonymousPeople.filter((p) => !p.me);
    const arrivalMenu = (label: string, keep: boolean) => (
      <Popover
        open={arrivalOpen}
        onOpenChange={setArrivalOpen}
        label={label}
        trigger={
          <Button size="sm" disabled={busy}>
            {label}
          </Button>
        }
      >
        <div className="sp-minutes" role="group" aria-label={label}>
          {choices.map((m) => (
            <Button
              key={m}
              size="sm"
              variant="ghost"
              onClick={() => {
                setArrivalOpen(false);
                const base = keep && d.arrival ? { spotId: spot.id, anonymous: d.arrival.anonymous === true, note: d.arrival.note ?? null } : presence();
                void act(() => api.announceCruisingArrival({ ...base, minutes: m }));
              }}
            >
              {t("right_now.minutes", { count: m })}
            </Button>
          ))}
        </div>
      </Popover>
    );

    body = (
      <div className="sp-sheet">
        <p className="sp-meta">
          {t(`cruising.category.${spot.category ?? "other"}`)}
          {distance !== null && ` · ${distanceLabel(distance)}`}
        </p>
        {spot.description && <p>{spot.description}</p>}
        {spot.status !== "rejected" && (
          <SpotPhoto
            spot={spot}
            inRange={inRange}
            canAddPhoto={rules?.canAddPhoto ?? true}
            busy={busy}
            onUpload={(file, replacing) =>
              void act(async () => {
                const clean = await sanitizeFile(file, t);
                if (replacing) await api.removeCruisingSpotPhoto(spot.id);
                return api.uploadCruisingSpotPhoto(spot.id, new Uint8Array(await clean.arrayBuffer()), clean.type || "image/jpeg", geohash ?? "");
              })
            }
            onRemove={() => void act(() => api.removeCruisingSpotPhoto(spot.id))}
            onReport={() => void act(() => api.reportCruisingSpotPhoto(spot.id), () => t("cruising.reported_well_take_a_look"))}
          />
        )}
        {photoRights(spot, inRange, rules?.canAddPhoto ?? true).edit && (
          <SpotEditButton
            spot={spot}
            here={here}
            busy={busy}
            onSave={(edit) => void act(() => api.editCruisingSpot(spot.id, edit), () => t("cruising.spot_updated"))}
          />
        )}

        {spot.status === "pending" && spot.mine && (
          <section className="sp-box">
            <p className="sp-strong">{t("cruising.waiting_for_confirmation")}</p>
            <p>{t("cruising.count_needed", { count: spot.confirmations ?? 0, needed: rules?.confirmationsNeeded ?? 3 })}</p>
            <Button size="sm" variant="danger" onClick={() => setWithdrawing(true)}>
              {t("cruising.withdraw")}
            </Button>
          </section>
        )}
        {spot.status === "pending" && !spot.mine && (
          <section className="sp-box" aria-label={t("cruising.does_this_spot_exist")}>
            <p className="sp-strong">{t("cruising.does_this_spot_exist")}</p>
            <p className="sp-muted">{t("cruising.count_needed", { count: spot.confirmations ?? 0, needed: rules?.confirmationsNeeded ?? 3 })}</p>
            <div className="sp-actions">
              <Button size="sm" aria-pressed={spot.myVote === "confirm"} disabled={busy || !voteAllowed} onClick={() => void vote("confirm")}>
                {t("cruising.it_exists")}
              </Button>
              <Button size="sm" aria-pressed={spot.myVote === "reject"} disabled={busy || !voteAllowed} onClick={() => void vote("reject")}>
                {t("cruising.it_doesnt")}
              </Button>
            </div>
          </section>
        )}

        {spot.status === "approved" && (
          <>
            <People
              title={t("cruising.here_now")}
              visible={d.checkedIn}
              anonymous={others.filter((p) => p.checkedInAt)}
              requested={requested}
              onRequest={(handle) =>
                void act(
                  () => api.requestCruisingChat(spot.id, handle),
                  () => {
                    setRequested(new Set(requested).add(handle));
                    return null;
                  },
                )
              }
            />
            <People
              title={t("cruising.on_the_way")}
              visible={d.arriving}
              anonymous={others.filter((p) => !p.checkedInAt && p.arrivesAt)}
              requested={requested}
              onRequest={(handle) => void act(() => api.requestCruisingChat(spot.id, handle), () => (setRequested(new Set(requested).add(handle)), null))}
            />
            <RecentlyHere visible={d.recentlyHere} anonymous={d.anonymousRecentlyHere} />
            {checkedInHere ? (
              <section className="sp-box" aria-label={t("cruising.your_check_in")}>
                {d.checkIn?.expiresAt && <p>{t("cruising.until_time_leaving_the_spot_ends", { time: timeOf(d.checkIn.expiresAt) })}</p>}
                <Button size="sm" disabled={busy} onClick={() => void act(() => api.checkOutOfCruisingSpot())}>
                  {t("cruising.check_out")}
                </Button>
              </section>
            ) : (
              <section className="sp-box" aria-label={t("cruising.your_presence")}>
                {!incognito && (
                  <Switch
                    label={t("cruising.anonymous")}
                    checked={anonymous}
                    onCheckedChange={(c) => {
                      setStoredAnonymous(c);
                      writeKey(ANONYMOUS_KEY, c ? "1" : "0");
                    }}
                  />
                )}
                <TextField label={t("cruising.note")} value={note} maxLength={NOTE_LIMIT} onChange={(e) => setNote(e.target.value)} />
                <div className="sp-actions">
                  <Button
                    size="sm"
                    variant="primary"
                    disabled={busy || !inRange}
                    aria-describedby={inRange ? undefined : "sp-too-far"}
                    onClick={() => void act(() => api.checkInAtCruisingSpot({ ...presence(), geohash: geohash ?? "" }), () => t("cruising.checked_in"))}
                  >
                    {t("cruising.check_in_here")}
                  </Button>
                  {!inRange && choices.length > 0 && !arrivingHere && arrivalMenu(t("cruising.im_on_my_way"), false)}
                  {arrivingHere && (
                    <>
                      {arrivalMenu(t("cruising.change_time"), true)}
                      <Button size="sm" variant="ghost" disabled={busy} onClick={() => void act(() => api.cancelCruisingArrival())}>
                        {t("cruising.not_coming")}
                      </Button>
                    </>
                  )}
                </div>
                {!inRange && (
                  <p id="sp-too-far" className="sp-muted">
                    {t("cruising.youre_too_far_away_you_can", { distance: rules?.checkInRadiusMeters ?? 300 })}
                  </p>
                )}
                {arrivingHere && d.arrival?.arrivesAt && <p role="status">{t("right_now.arrives_time", { time: timeOf(d.arrival.arrivesAt) })}</p>}
              </section>
            )}
            <section className="sp-box">
              <p className="sp-muted">{t("cruising.with_needed_reports_from_nearby_the", { needed: rules?.rejectionsNeeded ?? 3 })}</p>
              <Button size="sm" variant="ghost" disabled={busy || !voteAllowed} onClick={() => void vote("reject")}>
                {spot.myVote === "reject" ? t("cruising.take_back_report") : t("cruising.its_gone")}
              </Button>
            </section>
            {d.activity.length === 168 && <BusyTimes activity={d.activity} />}
          </>
        )}
        <Button
          size="sm"
          variant="ghost"
          onClick={() =>
            void callMethod("plugin:opener|open_url", { url: `https://www.openstreetmap.org/?mlat=${spot.lat}&mlon=${spot.lon}#map=17/${spot.lat}/${spot.lon}` }).catch((e: unknown) =>
              console.warn("[spots] could not open the map", e),
            )
          }
        >
          <ExternalLink aria-hidden="true" /> {t("cruising.open_in_maps")}
        </Button>
        {onShowOnMap && (
          <Button size="sm" variant="ghost" onClick={() => onShowOnMap(spot)}>
            <MapPin aria-hidden="true" /> {t("cruising.show_on_map")}
          </Button>
        )}
        <ConfirmDialog
          open={withdrawing}
          onOpenChange={setWithdrawing}
          title={t("cruising.withdraw_title")}
          description={t("cruising.the_spot_will_disappear_from_your")}
          confirmLabel={t("cruising.withdraw")}
          cancelLabel={t("right_now.cancel")}
          danger
          onConfirm={() =>
            void act(
              () => api.withdrawCruisingSpot(spot.id),
              () => {
                onClose();
                return null;
              },
            )
          }
        />
      </div>
    );
  }

  return (
    <Sheet open={spotId !== null} onOpenChange={(o) => !o && onClose()} title={d?.spot.name ?? t("cruising.spot")} side="end">
      {body}
    </Sheet>
  );
}
