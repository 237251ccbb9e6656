import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Avatar, Button, Checkbox, Dialog, ErrorState, Field, Input, RadioGroup, Skeleton, Stack, TextField, showToast } from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { pageServiceDeps } from "../../net/domain";
import { errorText } from "../../net/errors";
import { useAuth } from "../auth/AuthProvider";
import { makeChatApi } from "../chat/api";
import { useDomainApi } from "../useDomainApi";
import { healthKeys, makeHealthApi } from "./api";
import { protection } from "./rules";
import { TrackingConsentDialog } from "./TrackingConsent";
import { currentTime, useNow, useTracker } from "./useTracker";
import "./health.css";

// Logging an encounter, from the tracker's history, a chat or a profile. Whoever opens it
// may name the person; the tracking consent is asked for first when it is missing.

export const protectionTags = ["PrEP", "Doxy-PEP", "Condom"] as const;

export interface EncounterPerson {
  profileId: string | null;
  displayName: string;
  conversationId: string | null;
  imageHash: string | null;
}

const keyOf = (p: EncounterPerson) => p.conversationId ?? `profile:${p.profileId ?? p.displayName}`;
// A profile names its person without the chat; the chat with that profile is the same person.
const samePerson = (a: EncounterPerson, b: EncounterPerson) => (a.profileId !== null && a.profileId === b.profileId) || keyOf(a) === keyOf(b);
const photo = (hash: string | null) => (hash ? (proxiedAddress(thumbnailAddress(hash, "75x75")) as string) : undefined);

// The people of the one-to-one chats, for choosing whom an encounter was with.
function useChatPeople(enabled: boolean, ownId: string) {
  const chat = useMemo(() => makeChatApi(pageServiceDeps), []);
  return useQuery({
    queryKey: ["health-chat-people", ownId],
    enabled,
    staleTime: 60_000,
    queryFn: async (): Promise<EncounterPerson[]> =>
      (await chat.listConversations()).items.flatMap((c) => {
        if (c.group) return [];
        const other = c.participants.find((p) => String(p.profileId) !== ownId) as Record<string, unknown> | undefined;
        if (!other) return [];
        const name = typeof other.displayName === "string" && other.displayName !== "" ? other.displayName : c.name;
        const hash = typeof other.primaryMediaHash === "string" ? other.primaryMediaHash : null;
        return name ? [{ profileId: String(other.profileId), displayName: name, conversationId: c.id, imageHash: hash }] : [];
      }),
  });
}

export function ProtectionTags({ tags, onChange }: { tags: string[]; onChange: (tags: string[]) => void }) {
  const { t } = useTranslation();
  return (
    <fieldset className="sh-tags">
      <legend>{t("sexualHealth.protection")}</legend>
      {protectionTags.map((tag) => (
        <Checkbox
          key={tag}
          label={tag === "Condom" ? t("sexualHealth.condom") : tag}
          checked={tags.includes(tag)}
          onCheckedChange={(on) => onChange(on === true ? [...tags.filter((x) => x !== tag), tag] : tags.filter((x) => x !== tag))}
        />
      ))}
    </fieldset>
  );
}

function EncounterForm({ profileId, prepProtected, preset, onDone }: { profileId: string; prepProtected: boolean; preset: EncounterPerson | null; onDone: () => void }) {
  const { t } = useTranslation();
  const api = useDomainApi(makeHealthApi);
  const client = useQueryClient();
  const people = useChatPeople(true, profileId);
  const [search, setSearch] = useState("");
  const [person, setPerson] = useState<EncounterPerson | null>(preset);
  const [name, setName] = useState("");
  const [when, setWhen] = useState(() => {
    const now = new Date(currentTime());
    return new Date(now.getTime() - now.getTimezoneOffset() * 60_000).toISOString().slice(0, 16);
  });
  const [tags, setTags] = useState<string[]>(() => (prepProtected ? ["PrEP"] : []));
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);

  const chosen = person ?? (name.trim() === "" ? null : { profileId: null, displayName: name.trim(), conversationId: null, imageHash: null });
  const matches = (people.data ?? []).filter((p) => p.displayName.toLowerCase().includes(search.trim().toLowerCase())).slice(0, 8);
  // The person the chat or profile named stays offered whatever the search shows.
  const offered = preset && !matches.some((m) => samePerson(m, preset)) ? [preset, ...matches] : matches;
  const chosenKey = person ? keyOf(offered.find((o) => samePerson(o, person)) ?? person) : "";
  const save = async () => {
    if (!chosen) return;
    setBusy(true);
    try {
      const occurredAt = when ? new Date(when).getTime() : currentTime();
      const trimmed = note.trim();
      // Opened from a profile, the encounter still links to the chat with that person.
      const conversationId = chosen.conversationId ?? (chosen.profileId ? (people.data?.find((p) => p.profileId === chosen.profileId)?.conversationId ?? null) : null);
      await api.logEncounter({ occurredAt, profileId: chosen.profileId, displayName: chosen.displayName, tags, note: trimmed === "" ? null : trimmed, conversationId });
      await client.invalidateQueries({ queryKey: healthKeys.encounters(profileId) });
      showToast(t("sexualHealth.encounter_logged"), "success");
      onDone();
    } catch (e) {
      showToast(errorText(e, t("sexualHealth.could_not_log_this_encounter")), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onDone()}
      title={t("sexualHealth.log_encounter")}
      footer={
        <Button variant="primary" loading={busy} disabled={chosen === null} onClick={() => void save()}>
          {t("sexualHealth.save")}
        </Button>
      }
    >
      <Stack gap={1.5}>
        <TextField label={t("sexualHealth.search_chats")} type="search" value={search} onChange={(e) => setSearch(e.target.value)} />
        {offered.length > 0 && (
          <RadioGroup
            label={t("sexualHealth.who")}
            className="sh-people"
            hideLabel
            value={chosenKey}
            onValueChange={(v) => {
              setPerson(offered.find((m) => keyOf(m) === v) ?? null);
              setName("");
            }}
            options={offered.map((m) => ({
              value: keyOf(m),
              label: (
                <span className="sh-person">
                  <Avatar name={m.displayName} src={photo(m.imageHash)} size="sm" decorative />
                  {m.displayName}
                </span>
              ),
            }))}
          />
        )}
        <TextField
          label={t("sexualHealth.someone_not_listed")}
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setPerson(null);
          }}
        />
        <Field label={t("sexualHealth.when")}>
          <Input type="datetime-local" value={when} onChange={(e) => setWhen(e.target.value)} />
        </Field>
        <ProtectionTags tags={tags} onChange={setTags} />
        <TextField label={t("sexualHealth.note")} value={note} onChange={(e) => setNote(e.target.value)} />
      </Stack>
    </Dialog>
  );
}

// Mounted while open. Without the tracking consent it asks for it first; with it, the form
// waits for the doses so "PrEP" is ticked when the person is protected at this moment.
export function LogEncounterDialog({ onClose, person = null }: { onClose: () => void; person?: EncounterPerson | null }) {
  const { t } = useTranslation();
  const { userId } = useAuth();
  const profileId = userId ?? "";
  const tracker = useTracker(profileId);
  const now = useNow();

  if (tracker.accepted.data && !tracker.tracking) return <TrackingConsentDialog profileId={profileId} onClose={onClose} />;
  const settled = tracker.tracking && (tracker.doses.isSuccess || tracker.doses.isError);
  if (!settled)
    return (
      <Dialog open onOpenChange={(o) => !o && onClose()} title={t("sexualHealth.log_encounter")}>
        {tracker.accepted.isError ? (
          <ErrorState title={t("sexualHealth.that_didnt_work_please_try_again")} onRetry={() => void tracker.accepted.refetch()} />
        ) : (
          <div aria-busy="true">
            <Skeleton height={40} />
            <Skeleton height={40} />
          </div>
        )}
      </Dialog>
    );
  const prepProtected = protection(tracker.doses.data ?? [], tracker.scheme, now).state === "protected";
  return <EncounterForm profileId={profileId} prepProtected={prepProtected} preset={person} onDone={onClose} />;
}
