import { zodResolver } from "@hookform/resolvers/zod";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState } from "react";
import { useForm, useWatch } from "react-hook-form";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { BannedTermsError, type Translate } from "../../net/errors";
import { pageServiceDeps } from "../../net/domain";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { profileKeys, profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeLegalApi } from "../../domain/legal/api";
import { makeSettingsApi } from "../../domain/settings/api";
import { makeProfileEditApi, profileEditKeys } from "../../domain/profile-edit/api";
import {
  editorSchema,
  fieldErrors,
  formFromProfile,
  profileChange,
  rememberBanned,
  withGenitals,
  type BannedMemory,
  type EditorForm,
  type Units,
} from "./form";
import { normalSlots, stateChangeText, stateChanges, type OwnMedium } from "../../domain/profile-edit/slots";
import { tripBody as tripBodyOf, tripFromService, tripSync, type TripDraft } from "./trips";

// The editor's state: the form and the lists it edits, each following what the service
// holds until the person changes it, and the one save that sends what changed.

const seconds = (n: number) => n * 1000;

function usePageHidden(): boolean {
  const [hidden, setHidden] = useState(() => typeof document !== "undefined" && document.hidden);
  useEffect(() => {
    const onChange = () => setHidden(document.hidden);
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, []);
  return hidden;
}

function listOf(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter((v): v is Record<string, unknown> => typeof v === "object" && v !== null) : [];
}

function slotsOf(profile: Record<string, unknown> | undefined): string[] {
  if (!profile) return [];
  const media = listOf(profile.media)
    .map((m) => m.hash)
    .filter((h): h is string => typeof h === "string");
  if (media.length > 0) return media;
  return typeof profile.primaryMediaHash === "string" ? [profile.primaryMediaHash] : [];
}

function songIdsOf(profile: Record<string, unknown> | undefined): string[] {
  return Array.isArray(profile?.songIds) ? profile.songIds.filter((s): s is string => typeof s === "string") : [];
}

export interface SaveOptions {
  // The wizard saves without the toast.
  quiet?: boolean;
}

export function useProfileEditor() {
  const { t } = useTranslation();
  const api = useDomainApi(makeLegalApi, makeProfilesApi, makeSettingsApi);
  const editApi = useMemo(() => makeProfileEditApi({ ...pageServiceDeps, t: t as Translate }), [t]);
  const queryClient = useQueryClient();
  const { unitsPreset } = usePreferences();
  const units = unitsPreset as Units;
  const hidden = usePageHidden();

  const mediaQuery = useQuery({
    queryKey: profileEditKeys.ownMedia(),
    queryFn: () => editApi.getOwnMedia(),
    refetchInterval: (q) => ((q.state.data ?? []).some((m) => m.state === "processing") ? seconds(hidden ? 60 : 5) : false),
  });
  const processing = (mediaQuery.data ?? []).some((m) => m.state === "processing");
  const profileQuery = useQuery({
    ...profileQueries.own(api),
    refetchInterval: processing ? seconds(hidden ? 60 : 20) : false,
  });
  const profile = profileQuery.data;

  // A state change of an own medium is told once, as the list changes.
  const lastMedia = useRef<OwnMedium[] | null>(null);
  useEffect(() => {
    const now = mediaQuery.data;
    if (!now) return;
    if (lastMedia.current) for (const change of stateChanges(lastMedia.current, now)) showToast(t(stateChangeText[change]));
    lastMedia.current = now;
  }, [mediaQuery.data, t]);

  const loaded = useMemo(() => formFromProfile(profile, units), [profile, units]);
  const loadedTrips = useMemo(() => listOf(profile?.travelPlans).map(tripFromService), [profile]);
  const loadedSongs = useMemo(() => songIdsOf(profile), [profile]);
  const loadedSlots = useMemo(() => slotsOf(profile), [profile]);

  const [trips, setTrips] = useState<TripDraft[] | null>(null);
  const [songIds, setSongIds] = useState<string[] | null>(null);
  const [slots, setSlotsDraft] = useState<string[] | null>(null);
  const [banned, setBanned] = useState<BannedMemory>({});
  const [saving, setSaving] = useState(false);

  // The fields live in react-hook-form; the schema checks them at every change, with the
  // terms the service last refused.
  const fields = useForm<EditorForm>({
    resolver: zodResolver(editorSchema(banned)),
    mode: "onChange",
    defaultValues: loaded,
  });
  const form = useWatch({ control: fields.control }) as EditorForm;
  // A refusal marks its fields at once, and a cleared memory unmarks them.
  useEffect(() => void fields.trigger(), [banned, fields]);
  const change = useMemo(() => profileChange(form, loaded, units), [form, loaded, units]);
  const formChanged = Object.keys(change).length > 0;

  // Each new load replaces the form unless the person changed it from the load it shows; a
  // new unit preset reads it again in the new units whatever it holds.
  // After a save the next load is taken whatever the form holds: it is what was saved.
  const shown = useRef({ loaded, units });
  const takeNextLoad = useRef(false);
  useEffect(() => {
    const before = shown.current;
    if (before.loaded === loaded && before.units === units) return;
    shown.current = { loaded, units };
    const edited = Object.keys(profileChange(fields.getValues(), before.loaded, before.units)).length > 0;
    if (edited && before.units === units && !takeNextLoad.current) return;
    takeNextLoad.current = false;
    fields.reset(loaded);
    void fields.trigger();
  }, [loaded, units, fields]);

  const errors = fieldErrors(fields.formState.errors, banned);
  const tripsNow = trips ?? loadedTrips;
  const songsNow = songIds ?? loadedSongs;
  const knownMedia = useMemo(() => (mediaQuery.data ?? []).map((m) => m.hash), [mediaQuery.data]);
  const slotsNow = slots ?? loadedSlots;
  const sync = useMemo(() => tripSync(loadedTrips, tripsNow), [loadedTrips, tripsNow]);
  const songsChanged = JSON.stringify(songsNow) !== JSON.stringify(loadedSongs);
  const slotsChanged = slots !== null && JSON.stringify(slots) !== JSON.stringify(loadedSlots);
  const tripsChanged = sync.remove.length + sync.create.length + sync.update.length > 0;
  const changed = formChanged || songsChanged || slotsChanged || tripsChanged;
  const valid = Object.keys(errors).length === 0;

  const setField = <K extends keyof EditorForm>(field: K, value: EditorForm[K]) => {
    const next = field === "genitals" ? withGenitals(form, value as string) : ({ ...form, [field]: value } as EditorForm);
    for (const key of Object.keys(next) as (keyof EditorForm)[])
      if (next[key] !== form[key]) fields.setValue(key, next[key], { shouldDirty: true, shouldValidate: true });
  };

  const setSlots = (next: string[]) => setSlotsDraft(knownMedia.length > 0 ? normalSlots(next, knownMedia) : next.slice(0, 5));

  // Back to the load shown last, which after a save's reload may be newer than this render's.
  const reset = () => {
    fields.reset(shown.current.loaded);
    void fields.trigger();
    setTrips(null);
    setSongIds(null);
    setSlotsDraft(null);
  };

  const fail = (key: string, error: unknown) => {
    console.warn("[profile-edit]", key, error);
    showToast(t(key), "error");
  };

  // Sends what changed; true when everything was saved.
  const save = async ({ quiet = false }: SaveOptions = {}): Promise<boolean> => {
    if (!valid) return false;
    if (!changed) return true;
    setSaving(true);
    const loadAtSave = shown.current.loaded;
    let ok = true;
    try {
      if (Object.keys(change).length > 0) {
        try {
          await api.patchOwnProfile(change);
        } catch (error) {
          if (error instanceof BannedTermsError) setBanned(rememberBanned(form, error.fields));
          else fail("profile_editor.failed_to_update_profile", error);
          return false;
        }
      }
      if (songsChanged) {
        try {
          await api.setSpotifyFavoriteSongIds(songsNow);
        } catch (error) {
          fail("profile_editor.couldnt_save_favorite_songs", error);
          ok = false;
        }
      }
      if (tripsChanged) {
        for (const id of sync.remove)
          await api.deleteTravelPlan(id).catch((error: unknown) => {
            fail("profile_editor.failed_to_delete_trip", error);
            ok = false;
          });
        for (const trip of sync.create)
          await api.createTravelPlan(tripBodyOf(trip)).catch((error: unknown) => {
            fail("profile_editor.failed_to_save_trip", error);
            ok = false;
          });
        for (const trip of sync.update)
          await api.updateTravelPlan(trip.id, tripBodyOf(trip)).catch((error: unknown) => {
            fail("profile_editor.failed_to_save_trip", error);
            ok = false;
          });
      }
      if (slotsChanged) {
        try {
          await api.setProfileMedia(slotsNow);
        } catch (error) {
          fail("profile_editor.failed_to_update_your_profile_photos", error);
          ok = false;
        }
      }
      setBanned({});
      await queryClient.invalidateQueries({ queryKey: profileKeys.own() });
      await queryClient.invalidateQueries({ queryKey: profileEditKeys.ownMedia() });
      if (ok) {
        // The reload may not have landed yet; then the form takes it when it does.
        if (shown.current.loaded === loadAtSave) takeNextLoad.current = true;
        reset();
      }
      if (ok && !quiet) showToast(t("profile_editor.profile_updated"), "success");
      return ok;
    } finally {
      setSaving(false);
    }
  };

  return {
    status: profileQuery.isError && !profile ? ("error" as const) : !profile ? ("loading" as const) : ("ready" as const),
    loadError: profileQuery.error,
    retry: () => void profileQuery.refetch(),
    profile,
    units,
    form,
    setField,
    errors,
    changed,
    canSave: changed && valid && !saving,
    saving,
    save,
    reset,
    trips: tripsNow,
    setTrips,
    songIds: songsNow,
    setSongIds,
    slots: slotsNow,
    setSlots,
    media: mediaQuery.data ?? [],
    mediaApi: editApi,
    refreshMedia: () => queryClient.invalidateQueries({ queryKey: profileEditKeys.ownMedia() }),
    api,
  };
}

export type ProfileEditorState = ReturnType<typeof useProfileEditor>;
