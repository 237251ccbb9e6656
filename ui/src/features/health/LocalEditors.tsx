import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Field, Input, Select, TextField } from "../../kit";
import type { Appointment, StiTest } from "../../db";
import { localDate, localDateTime } from "../../domain/health/rules";

// The editors of what the tracker keeps on this device only: an appointment and a test.
// Each is mounted for one entry, saves every field at once, and can delete it.

export const appointmentKinds = ["prep_followup", "sti_screening", "other"] as const;
export const testTypes = ["full_panel", "hiv", "chlamydia", "gonorrhea", "syphilis", "other"] as const;
export const testResults = ["pending", "negative", "positive"] as const;

export type AppointmentFields = Omit<Appointment, "createdAt" | "completedAt">;
export type TestFields = Omit<StiTest, "createdAt">;

// A test is dated by its day; noon keeps that day whatever the zone shifts by.
export const testTime = (day: string) => new Date(`${day}T12:00`).getTime();
const blankToNull = (s: string) => (s.trim() === "" ? null : s.trim());

function EditorFooter({ busy, canSave, onDelete }: { busy: boolean; canSave: boolean; onDelete: () => void }) {
  const { t } = useTranslation();
  return (
    <>
      <Button variant="danger" disabled={busy} onClick={onDelete}>
        {t("sexualHealth.delete")}
      </Button>
      <Button type="submit" form="sh-editor" variant="primary" loading={busy} disabled={!canSave}>
        {t("sexualHealth.save")}
      </Button>
    </>
  );
}

export function AppointmentEditor({
  appointment,
  onSave,
  onDelete,
  onClose,
}: {
  appointment: Appointment;
  onSave: (a: AppointmentFields) => Promise<unknown>;
  onDelete: () => Promise<unknown>;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const [title, setTitle] = useState(appointment.title);
  const [when, setWhen] = useState(() => localDateTime(appointment.scheduledAt));
  const [kind, setKind] = useState(appointment.kind);
  const [location, setLocation] = useState(appointment.location ?? "");
  const [note, setNote] = useState(appointment.note ?? "");
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const canSave = title.trim() !== "" && when !== "";
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("sexualHealth.edit_appointment")}
      footer={<EditorFooter busy={busy} canSave={canSave} onDelete={() => void run(onDelete)} />}
    >
      <form
        id="sh-editor"
        className="sh-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (canSave)
            void run(() =>
              onSave({ id: appointment.id, title: title.trim(), scheduledAt: new Date(when).getTime(), kind, location: blankToNull(location), note: blankToNull(note) }),
            );
        }}
      >
        <TextField label={t("sexualHealth.appointment_title")} value={title} onChange={(e) => setTitle(e.target.value)} />
        <Field label={t("sexualHealth.when")}>
          <Input type="datetime-local" value={when} onChange={(e) => setWhen(e.target.value)} />
        </Field>
        <Select label={t("sexualHealth.kind")} value={kind} onValueChange={setKind} options={appointmentKinds.map((k) => ({ value: k, label: t(`sexualHealth.kinds.${k}`) }))} />
        <TextField label={t("sexualHealth.location")} value={location} onChange={(e) => setLocation(e.target.value)} />
        <TextField label={t("sexualHealth.note")} value={note} onChange={(e) => setNote(e.target.value)} />
      </form>
    </Dialog>
  );
}

export function TestEditor({ test, onSave, onDelete, onClose }: { test: StiTest; onSave: (s: TestFields) => Promise<unknown>; onDelete: () => Promise<unknown>; onClose: () => void }) {
  const { t } = useTranslation();
  const [day, setDay] = useState(() => localDate(test.testedAt));
  const [type, setType] = useState(test.testType);
  const [result, setResult] = useState(test.result);
  const [note, setNote] = useState(test.note ?? "");
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open
      onOpenChange={(o) => !o && onClose()}
      title={t("sexualHealth.edit_test")}
      footer={<EditorFooter busy={busy} canSave={day !== ""} onDelete={() => void run(onDelete)} />}
    >
      <form
        id="sh-editor"
        className="sh-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (day !== "") void run(() => onSave({ id: test.id, testedAt: testTime(day), testType: type, result, note: blankToNull(note) }));
        }}
      >
        <Field label={t("sexualHealth.date")}>
          <Input type="date" value={day} onChange={(e) => setDay(e.target.value)} />
        </Field>
        <Select label={t("sexualHealth.test_type")} value={type} onValueChange={setType} options={testTypes.map((k) => ({ value: k, label: t(`sexualHealth.test_types.${k}`) }))} />
        <Select label={t("sexualHealth.result")} value={result} onValueChange={setResult} options={testResults.map((k) => ({ value: k, label: t(`sexualHealth.results.${k}`) }))} />
        <TextField label={t("sexualHealth.note")} value={note} onChange={(e) => setNote(e.target.value)} />
      </form>
    </Dialog>
  );
}
