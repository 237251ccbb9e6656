import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Banner, Button, ConfirmDialog, Field, RadioGroup, Select, Stack, Switch, TextArea, TextField, usePointerWording } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { legalKeys, legalQueries, makeLegalApi } from "../../domain/legal/api";
import { sizeAverageKey, sizeGuide, sortedGenders, type CatalogueEntry } from "../../domain/profile/enums";
import { profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { settingsKeys, settingsQueries, makeSettingsApi } from "../../domain/settings/api";
import {
  aboutLeft,
  holdsHealthValues,
  limits,
  needsHealthConsent,
  socialHandles,
  testIsDue,
  type EditorForm,
  type FieldError,
  type SingleChoice,
} from "./form";
import { choiceOptions, type ChoiceOption } from "./options";
import type { ProfileEditorState } from "./useProfileEditor";

// The editor's groups of fields. Each takes the editor's state and shows its part; the
// in-place editor shows them all, the set-up wizard a few per step.

type Props = { editor: ProfileEditorState };

function useErrorText() {
  const { t } = useTranslation();
  return (error: FieldError | undefined) => (error ? t(error.key, error.values) : undefined);
}

export function Group({ title, id, children }: { title: ReactNode; id: string; children: ReactNode }) {
  return (
    <section className="pe-group" aria-labelledby={`pe-${id}`} data-group={id}>
      <h2 id={`pe-${id}`} className="pe-group-title">
        {title}
      </h2>
      <Stack gap={2}>{children}</Stack>
    </section>
  );
}

const notSet = "none";

function ChoiceSelect({
  editor,
  field,
  options,
  label,
  onPick,
  hint,
}: Props & { field: SingleChoice; options: (ChoiceOption & { text?: string })[]; label: string; onPick?: (value: string) => void; hint?: ReactNode }) {
  const { t } = useTranslation();
  const value = editor.form[field];
  return (
    <Select
      label={label}
      value={value === "" ? notSet : value}
      onValueChange={(v) => (onPick ?? ((x: string) => editor.setField(field, x)))(v === notSet ? "" : v)}
      hint={hint}
      options={[{ value: notSet, label: t("profile_editor.not_set") }, ...options.map((o) => ({ value: o.id, label: o.text ?? t(o.label) }))]}
    />
  );
}

// Toggle chips for a list of ids, refusing one past `max` with the limit's text.
function MultiChoice({
  label,
  options,
  value,
  onChange,
  max,
}: {
  label: string;
  options: (ChoiceOption & { text?: string })[];
  value: string[];
  onChange: (next: string[]) => void;
  max?: number;
}) {
  const { t } = useTranslation();
  const [refused, setRefused] = useState(false);
  const toggle = (id: string) => {
    if (value.includes(id)) {
      setRefused(false);
      onChange(value.filter((v) => v !== id));
    } else if (max !== undefined && value.length >= max) setRefused(true);
    else {
      setRefused(false);
      onChange([...value, id]);
    }
  };
  return (
    <fieldset className="pe-multi">
      <legend className="pe-multi-label">{label}</legend>
      <div className="pe-chips">
        {options.map((o) => (
          <button key={o.id} type="button" className="pe-chip" aria-pressed={value.includes(o.id)} onClick={() => toggle(o.id)}>
            {o.text ?? t(o.label)}
          </button>
        ))}
      </div>
      {refused && max !== undefined && (
        <p className="pe-note" role="alert">
          {t("profile_editor.you_can_select_up_to_count", { count: max })}
        </p>
      )}
    </fieldset>
  );
}

export function AboutGroup({ editor }: Props) {
  const { t } = useTranslation();
  const errorText = useErrorText();
  const { form, setField, errors } = editor;
  return (
    <Group id="about" title={t("profile_editor.about")}>
      <TextField
        label={t("profile_editor.display_name")}
        placeholder={t("profile_editor.3_to_15_characters")}
        value={form.displayName}
        onChange={(e) => setField("displayName", e.target.value)}
        error={errorText(errors.displayName)}
      />
      <Field
        label={t("profile_editor.about_me")}
        hint={
          aboutLeft(form.aboutMe) >= 0
            ? t("profile_editor.characters_left", { count: aboutLeft(form.aboutMe) })
            : t("profile_editor.characters_over", { count: -aboutLeft(form.aboutMe) })
        }
        error={errorText(errors.aboutMe)}
      >
        <TextArea rows={4} value={form.aboutMe} onChange={(e) => setField("aboutMe", e.target.value)} />
      </Field>
      <TextField
        label={t("profile_editor.age")}
        inputMode="numeric"
        value={form.age}
        onChange={(e) => setField("age", e.target.value)}
        error={errorText(errors.age)}
      />
      <TextField
        label={t("profile_editor.tags")}
        hint={t("profile_editor.tags_hint")}
        value={form.profileTagsText}
        onChange={(e) => setField("profileTagsText", e.target.value)}
        error={errorText(errors.profileTagsText)}
      />
    </Group>
  );
}

// Genders and pronouns come from the service's catalogue in the current language, already named.
function useCatalogueChoices() {
  const api = useDomainApi(makeLegalApi, makeProfilesApi, makeSettingsApi);
  const genders = useQuery(profileQueries.genders(api));
  const pronouns = useQuery(profileQueries.pronouns(api));
  const named = (e: CatalogueEntry, plural = false) => ({
    id: String(e.id),
    label: "",
    text: (plural ? e.pluralLabel : null) || e.label || String(e.id),
  });
  return {
    genders: sortedGenders((genders.data ?? []) as CatalogueEntry[]).map((e) => named(e)),
    gendersPlural: sortedGenders((genders.data ?? []) as CatalogueEntry[]).map((e) => named(e, true)),
    pronouns: ((pronouns.data ?? []) as CatalogueEntry[]).map((e) => named(e)),
  };
}

export function IdentityGroup({ editor }: Props) {
  const { t } = useTranslation();
  const { form, setField } = editor;
  const catalogue = useCatalogueChoices();
  return (
    <Group id="identity" title={t("profile_editor.identity")}>
      {catalogue.genders.length > 0 && (
        <MultiChoice
          label={t("profile_details.fields.genders")}
          options={catalogue.genders}
          value={form.genders}
          max={limits.genders}
          onChange={(v) => setField("genders", v)}
        />
      )}
      {catalogue.pronouns.length > 0 && (
        <MultiChoice
          label={t("profile_details.fields.pronouns")}
          options={catalogue.pronouns}
          value={form.pronouns}
          max={limits.pronouns}
          onChange={(v) => setField("pronouns", v)}
        />
      )}
      <MultiChoice
        label={t("profile_editor.orientation")}
        options={choiceOptions.orientations}
        value={form.orientations}
        onChange={(v) => setField("orientations", v)}
      />
      <ChoiceSelect editor={editor} field="ethnicity" options={choiceOptions.ethnicity} label={t("profile_editor.ethnicity")} />
      <ChoiceSelect editor={editor} field="smoking" options={choiceOptions.smoking} label={t("profile_editor.smoking")} />
      <ChoiceSelect
        editor={editor}
        field="relationshipStatus"
        options={choiceOptions.relationshipStatus}
        label={t("profile_editor.relationship_status")}
      />
    </Group>
  );
}

export function StatsGroup({ editor }: Props) {
  const { t } = useTranslation();
  const { form, setField, units } = editor;
  const inches = units !== "world";
  const pounds = units === "american";
  return (
    <Group id="stats" title={t("profile_editor.stats")}>
      <div className="pe-pair">
        <TextField
          label={inches ? t("profile_editor.height_in") : t("profile_editor.height_cm")}
          inputMode="numeric"
          value={form.height}
          onChange={(e) => setField("height", e.target.value)}
        />
        <TextField
          label={pounds ? t("profile_editor.weight_lb") : t("profile_editor.weight_kg")}
          inputMode="numeric"
          value={form.weight}
          onChange={(e) => setField("weight", e.target.value)}
        />
      </div>
      <ChoiceSelect editor={editor} field="bodyType" options={choiceOptions.bodyType} label={t("profile_editor.body_type")} />
      <ChoiceSelect editor={editor} field="sexualPosition" options={choiceOptions.sexualPosition} label={t("profile_editor.position")} />
      <ChoiceSelect editor={editor} field="genitals" options={choiceOptions.genitals} label={t("profile_editor.genitals")} />
      {form.genitals !== "2" && (
        <>
          <ChoiceSelect editor={editor} field="circumcised" options={choiceOptions.circumcised} label={t("profile_editor.circumcised")} />
          <ChoiceSelect
            editor={editor}
            field="dickSize"
            options={choiceOptions.dickSize.map((o) => {
              // Each size with its range in the person's units, as profiles show it.
              const guide = sizeGuide(Number(o.id), units);
              if (!guide) return o;
              return { ...o, text: `${t(o.label)} (${guide.kind === "range" ? guide.size : t(`profile_details.size_guide.${guide.kind}`, { size: guide.size })})` };
            })}
            label={t("profile_editor.dick_size")}
            hint={t("profile_details.size_guide.average", { average: t(sizeAverageKey(units)) })}
          />
        </>
      )}
      <MultiChoice
        label={t("profile_editor.tribes")}
        options={choiceOptions.tribes}
        value={form.tribes}
        max={limits.tribes}
        onChange={(v) => setField("tribes", v)}
      />
    </Group>
  );
}

export function ExpectationsGroup({ editor }: Props) {
  const { t } = useTranslation();
  const { form, setField } = editor;
  const catalogue = useCatalogueChoices();
  return (
    <Group id="expectations" title={t("profile_editor.expectations")}>
      <MultiChoice
        label={t("profile_editor.looking_for")}
        options={choiceOptions.lookingFor}
        value={form.lookingFor}
        onChange={(v) => setField("lookingFor", v)}
      />
      <MultiChoice label={t("profile_editor.meet_at")} options={choiceOptions.meetAt} value={form.meetAt} onChange={(v) => setField("meetAt", v)} />
      <ChoiceSelect editor={editor} field="nsfw" options={choiceOptions.acceptsNsfw} label={t("profile_editor.accepts_nsfw")} />
      <MultiChoice
        label={t("profile_editor.tribes_im_into")}
        options={choiceOptions.tribes}
        value={form.tribesImInto}
        max={limits.tribesImInto}
        onChange={(v) => setField("tribesImInto", v)}
      />
      {catalogue.gendersPlural.length > 0 && (
        <MultiChoice
          label={t("profile_details.fields.interested_in")}
          options={catalogue.gendersPlural}
          value={form.interestedInGenders}
          onChange={(v) => setField("interestedInGenders", v)}
        />
      )}
      <Switch
        label={t("profile_editor.interested_in_couples")}
        checked={form.interestedInCouples}
        onCheckedChange={(v) => setField("interestedInCouples", v)}
      />
    </Group>
  );
}

const consentName = "PROFILE_HEALTH_DETAILS";

export function HealthGroup({ editor }: Props) {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const { userId } = useAuth();
  const queryClient = useQueryClient();
  const { form, setField, api } = editor;
  const legal = useQuery({ ...legalQueries.accepted(api, userId ?? ""), enabled: userId !== null });
  const settings = useQuery(settingsQueries.mine(api));
  const consented = (legal.data?.consents ?? []).includes(consentName);
  // A change waiting for the consent; it is applied only once consent is given.
  const [pending, setPending] = useState<(() => void) | null>(null);
  const [agreeing, setAgreeing] = useState(false);
  // The reminder compares with when the editor opened; a month boundary passing meanwhile changes nothing.
  const [openedAt] = useState(() => Date.now());

  const guarded = <K extends "hivStatus" | "lastTestedDate" | "sexualHealth" | "vaccines">(field: K, value: EditorForm[K]) => {
    if (needsHealthConsent(value, form[field], consented)) setPending(() => () => setField(field, value));
    else setField(field, value);
  };

  const agree = async () => {
    setAgreeing(true);
    try {
      const answer = await api.giveHealthConsents([consentName]);
      queryClient.setQueryData(legalKeys.accepted(userId ?? ""), answer);
      pending?.();
      setPending(null);
    } catch (error) {
      console.warn("[profile-edit] consent not given", error);
    } finally {
      setAgreeing(false);
    }
  };

  const reminder = settings.data?.health?.testReminderEnabled === true;
  const setReminder = async (on: boolean) => {
    const answer = await api.updateMySettings({ health: { testReminderEnabled: on } }).catch(() => null);
    if (answer) queryClient.setQueryData(settingsKeys.mine(), answer);
  };

  return (
    <Group id="health" title={t("profile_editor.health")}>
      {!consented && holdsHealthValues(form) && (
        <button type="button" className="pe-consent-note" onClick={() => setPending(() => () => {})}>
          {t("profile_editor.others_cant_see_your_health_details", { context: pointer })}
        </button>
      )}
      <Select
        label={t("profile_editor.hiv_status")}
        value={form.hivStatus === "" ? notSet : form.hivStatus}
        onValueChange={(v) => guarded("hivStatus", v === notSet ? "" : v)}
        options={[
          { value: notSet, label: t("profile_editor.not_set") },
          ...choiceOptions.hivStatus.map((o) => ({ value: o.id, label: t(o.label) })),
        ]}
      />
      <TextField
        label={t("profile_editor.last_tested")}
        type="month"
        value={form.lastTestedDate}
        onChange={(e) => guarded("lastTestedDate", e.target.value)}
      />
      {testIsDue(form.lastTestedDate, openedAt) && <Banner tone="warning">{t("profile_editor.its_been_over_3_months_since")}</Banner>}
      <MultiChoice
        label={t("profile_editor.sexual_health")}
        options={choiceOptions.sexualHealth}
        value={form.sexualHealth}
        onChange={(v) => guarded("sexualHealth", v)}
      />
      <MultiChoice label={t("profile_editor.vaccines")} options={choiceOptions.vaccines} value={form.vaccines} onChange={(v) => guarded("vaccines", v)} />
      <Switch label={t("profile_editor.test_reminder")} checked={reminder} onCheckedChange={(on) => void setReminder(on)} />
      <ConfirmDialog
        open={pending !== null}
        onOpenChange={(open) => !open && setPending(null)}
        title={t("health_consent.PROFILE_HEALTH_DETAILS.title")}
        description={t("health_consent.PROFILE_HEALTH_DETAILS.text")}
        confirmLabel={t("profile_editor.agree")}
        cancelLabel={t("common.cancel")}
        confirming={agreeing}
        closeOnConfirm={false}
        onConfirm={() => void agree()}
      />
    </Group>
  );
}

export function SocialGroup({ editor }: Props) {
  const { t } = useTranslation();
  const labels: Record<(typeof socialHandles)[number], string> = {
    instagram: t("profile_editor.instagram"),
    twitter: t("profile_editor.twitter"),
    facebook: t("profile_editor.facebook"),
    onlyfans: t("profile_editor.onlyfans"),
    justforfans: t("profile_editor.justforfans"),
  };
  return (
    <Group id="social" title={t("profile_editor.social")}>
      {socialHandles.map((h) => (
        <TextField key={h} label={labels[h]} value={editor.form[h]} onChange={(e) => editor.setField(h, e.target.value)} />
      ))}
    </Group>
  );
}

const visitingModes = { auto: "AUTO", home: "OFF", visiting: "ON" } as const;

export function VisibilityGroup({ editor }: Props) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const { form, setField, api } = editor;
  const settings = useQuery(settingsQueries.mine(api));
  const mode = (settings.data?.visiting as { mode?: string } | undefined)?.mode ?? "AUTO";
  const setMode = async (value: string) => {
    const answer = await api.updateMySettings({ visiting: { mode: value } }).catch(() => null);
    if (answer) queryClient.setQueryData(settingsKeys.mine(), answer);
  };
  return (
    <Group id="visibility" title={t("profile_editor.visibility")}>
      <Switch label={t("profile_editor.show_age")} checked={form.showAge} onCheckedChange={(v) => setField("showAge", v)} />
      <Switch label={t("profile_editor.show_position")} checked={form.showPosition} onCheckedChange={(v) => setField("showPosition", v)} />
      <Switch label={t("profile_editor.show_tribes")} checked={form.showTribes} onCheckedChange={(v) => setField("showTribes", v)} />
      <Switch
        label={t("profile_editor.show_orientation")}
        checked={form.showOrientation}
        onCheckedChange={(v) => setField("showOrientation", v)}
      />
      <RadioGroup
        label={t("profile_editor.visiting_mode")}
        value={mode}
        onValueChange={(v) => void setMode(v)}
        options={[
          { value: visitingModes.auto, label: t("profile_editor.auto") },
          { value: visitingModes.home, label: t("profile_editor.home") },
          { value: visitingModes.visiting, label: t("profile_editor.visiting") },
        ]}
      />
    </Group>
  );
}

export function SaveBar({ editor, children }: Props & { children?: ReactNode }) {
  const { t } = useTranslation();
  // Changes that cannot be saved yet keep Save in reach: it takes the person to the first
  // field that says what is wrong, instead of sitting there greyed out without a word.
  const blocked = editor.changed && !editor.saving && Object.keys(editor.errors).length > 0;
  const save = (e: MouseEvent<HTMLButtonElement>) => {
    if (!blocked) return void editor.save();
    const wrong = e.currentTarget.closest(".pe-editor, form, [data-screen]")?.querySelector<HTMLElement>('[aria-invalid="true"]');
    wrong?.focus();
    wrong?.scrollIntoView({ block: "center" });
  };
  return (
    <div className="pe-save-bar">
      {children}
      <Button variant="ghost" onClick={editor.reset} disabled={!editor.changed || editor.saving}>
        {t("profile_editor.reset_draft")}
      </Button>
      <Button
        variant="primary"
        onClick={save}
        disabled={!editor.canSave && !blocked}
        aria-disabled={blocked || undefined}
        data-blocked={blocked || undefined}
        loading={editor.saving}
      >
        {t("profile_editor.save_changes")}
      </Button>
    </div>
  );
}
