import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ExternalLink, Music, Plane } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { contactStatusDb, type ContactStatus } from "../../db";
import { Button, Dialog, TextArea, TextField, Field, showToast } from "../../kit";
import { errorText } from "../../net/errors";
import { pageServiceDeps } from "../../net/domain";
import type { Translate } from "../../net/errors";
import { makeBackupApi } from "../../domain/backup/api";
import { makeProfileEditApi, profileEditQueries } from "../../domain/profile-edit/api";
import { shownTravelPlans, type ProfileView } from "../../domain/profile/detail";
import { Section } from "./sections";

export function TravelPlans({ view, now }: { view: ProfileView; now: number }) {
  const { t, i18n } = useTranslation();
  const plans = shownTravelPlans(view.travelPlans, now);
  if (plans.length === 0) return null;
  // Trips are whole days, kept as UTC midnights.
  const day = (ms: number | null) => (ms === null ? "" : new Date(ms).toLocaleDateString(i18n.language, { day: "numeric", month: "short", timeZone: "UTC" }));
  return (
    <Section id="pf-travel" title={t("profile_details.sections.travel_plans")}>
      <ul className="pf-list">
        {plans.map((p) => (
          <li key={p.id} className="pf-list-row">
            <Plane aria-hidden="true" size={16} />
            <span className="pf-list-main">{p.placeName ?? t("profile_details.travel_somewhere")}</span>
            <span className="pf-meta">{`${day(p.startsAt)} – ${day(p.endsAt)}`}</span>
          </li>
        ))}
      </ul>
    </Section>
  );
}

export function FavoriteSongs({ ids }: { ids: readonly string[] }) {
  const { t } = useTranslation();
  const api = useMemo(() => makeProfileEditApi({ ...pageServiceDeps, t: t as Translate }), [t]);
  const available = useQuery(profileEditQueries.available());
  const songs = useQuery({ ...profileEditQueries.songs(api, ids), enabled: ids.length > 0 && available.data === true });
  // Songs that cannot be named (no music service configured, or it failed) are not shown.
  if (ids.length === 0 || available.data === false) return null;
  if (songs.isError) return null;
  return (
    <Section id="pf-songs" title={t("profile_details.sections.songs")}>
      {songs.data === undefined ? (
        <p className="pf-meta">{t("common.loading")}</p>
      ) : (
        <ul className="pf-list">
          {songs.data.map((s) => (
            <li key={s.id} className="pf-list-row">
              <Music aria-hidden="true" size={16} />
              <span className="pf-list-main">
                {s.externalUrl ? (
                  <a href={s.externalUrl} target="_blank" rel="noopener noreferrer">
                    {s.name} <ExternalLink aria-hidden="true" size={12} />
                  </a>
                ) : (
                  s.name
                )}
              </span>
              <span className="pf-meta">{s.artists.join(", ")}</span>
            </li>
          ))}
        </ul>
      )}
    </Section>
  );
}

// Whether the user has chatted with this profile and when the last message went, from the
// device's own contact index; nothing when they never chatted.
export function ChatHistory({ profileId }: { profileId: string }) {
  const { t, i18n } = useTranslation();
  const [status, setStatus] = useState<ContactStatus | null>(null);
  useEffect(() => {
    let live = true;
    const read = () =>
      contactStatusDb()
        .statuses([profileId])
        .then((found) => live && setStatus(found[0] ?? null))
        .catch((error: unknown) => console.warn("[profile] contact status not read", error));
    void read();
    // The inbox stores what it lists a moment after showing it.
    window.addEventListener("tz:contacts-recorded", read);
    return () => {
      live = false;
      window.removeEventListener("tz:contacts-recorded", read);
    };
  }, [profileId]);
  if (!status?.hasChatted) return null;
  const last = status.lastMessageTimestamp;
  return (
    <Section id="pf-chat-history" title={t("profile_details.sections.chat_history")}>
      <p className="pf-meta">{t("profile_details.chatted_before")}</p>
      {last !== null && (
        <p className="pf-meta">{t("profile_details.last_message_time", { time: new Date(last).toLocaleString(i18n.language, { dateStyle: "medium", timeStyle: "short" }) })}</p>
      )}
    </Section>
  );
}

const favoritesKey = ["my-favorites-with-notes"] as const;

// A favourite's private note and phone number: kept on the service, seen only by the user.
// Both left blank deletes the note.
export function PrivateNoteDialog({ profileId, name, open, onOpenChange }: { profileId: string; name: string; open: boolean; onOpenChange: (o: boolean) => void }) {
  const { t } = useTranslation();
  const api = useMemo(() => makeBackupApi(pageServiceDeps), []);
  const client = useQueryClient();
  const favorites = useQuery({ queryKey: favoritesKey, queryFn: () => api.getFavorites(), enabled: open, staleTime: 30_000 });
  const current = favorites.data?.find((f) => f.profileId === profileId);
  // What the user typed, over what the service keeps; forgotten when the dialog closes.
  const [typed, setTyped] = useState<{ note?: string; phone?: string }>({});
  const note = typed.note ?? current?.note ?? "";
  const phone = typed.phone ?? current?.phoneNumber ?? "";
  const [saving, setSaving] = useState(false);
  const openChange = (o: boolean) => {
    if (!o) setTyped({});
    onOpenChange(o);
  };

  const save = async () => {
    const body = { note: note.trim() || null, phoneNumber: phone.trim() || null };
    const deleting = body.note === null && body.phoneNumber === null;
    setSaving(true);
    try {
      await api.setFavoriteNote(profileId, body.note, body.phoneNumber);
      showToast(t(deleting ? "favorites.note_deleted" : "favorites.note_saved"), "success");
      void client.invalidateQueries({ queryKey: favoritesKey });
      openChange(false);
    } catch (error) {
      showToast(errorText(error, t(deleting ? "favorites.delete_note_failed" : "favorites.save_note_failed")), "error");
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={openChange}
      title={t("favorites.private_note")}
      description={t("favorites.only_you_see_this", { name })}
      footer={
        <>
          <Button onClick={() => openChange(false)}>{t("common.cancel")}</Button>
          <Button variant="primary" loading={saving} disabled={favorites.isLoading} onClick={() => void save()}>
            {t("common.save")}
          </Button>
        </>
      }
    >
      {favorites.isError && <p className="pf-hint">{t("favorites.get_notes_failed")}</p>}
      <Field label={t("favorites.note")}>
        <TextArea value={note} rows={3} maxLength={500} onChange={(e) => setTyped((x) => ({ ...x, note: e.target.value }))} />
      </Field>
      <TextField label={t("favorites.phone_number")} type="tel" value={phone} maxLength={40} onChange={(e) => setTyped((x) => ({ ...x, phone: e.target.value }))} />
    </Dialog>
  );
}
