import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Field, Input, showToast } from "../../kit";
import { readKey, removeKey, writeKey } from "../../storage/local";
import { profileKeys, makeProfilesApi } from "../profiles/api";
import { settingsQueries, makeSettingsApi } from "../settings/api";
import { useDomainApi } from "../useDomainApi";
import { afterStart, monthStartUtc, skipStarts, testDue, utcMonth } from "./rules";
import { useNow } from "./useTracker";

const dismissedKey = "test-reminder-dismissed";

const millis = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? (v < 1e12 ? v * 1000 : v) : null);

// Asks for a new test date once the last one lies three months back, while the person
// wants the reminder. "Skip for now" keeps it away for the next nine starts.
export function TestReminderPrompt({ userId }: { userId: string }) {
  const { t } = useTranslation();
  const api = useDomainApi(makeProfilesApi, makeSettingsApi);
  const client = useQueryClient();
  // Counted once per run of the page: the query stays fresh for the run.
  const start = useQuery({
    queryKey: ["test-reminder-start", userId],
    staleTime: Infinity,
    gcTime: Infinity,
    queryFn: () => {
      const stored = readKey(dismissedKey);
      const next = afterStart(stored !== null && Number.isFinite(Number(stored)) ? Number(stored) : null);
      if (next.count === null) removeKey(dismissedKey);
      else writeKey(dismissedKey, String(next.count));
      return next.suppressed;
    },
  });
  const settings = useQuery(settingsQueries.mine(api));
  const enabled = settings.data?.health?.testReminderEnabled === true && start.data === false;
  const own = useQuery({ queryKey: profileKeys.own(), queryFn: () => api.getOwnProfile(), enabled });
  const last = millis((own.data?.attributes as Record<string, unknown> | undefined)?.lastTestedAt);
  const [closed, setClosed] = useState(false);
  const [month, setMonth] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const now = useNow();
  const open = enabled && own.data !== undefined && testDue(last, now) && !closed;
  const shown = month ?? utcMonth(last ?? now);

  const save = async () => {
    setBusy(true);
    try {
      await api.patchOwnProfile({ attributes: { lastTestedAt: monthStartUtc(shown) } });
      await client.invalidateQueries({ queryKey: profileKeys.own() });
      showToast(t("sexualHealth.test_date_updated"), "success");
      setClosed(true);
    } catch {
      showToast(t("sexualHealth.could_not_update_your_test_date"), "error");
    } finally {
      setBusy(false);
    }
  };
  const skip = () => {
    writeKey(dismissedKey, String(skipStarts));
    setClosed(true);
  };

  return (
    <TestReminderDialog
      open={open}
      month={shown}
      latest={utcMonth(now)}
      busy={busy}
      onMonth={setMonth}
      onSave={() => void save()}
      onSkip={skip}
    />
  );
}

// The question itself, for the prompt above and for the developer's preview of it.
export function TestReminderDialog({ open, month, latest, busy = false, onMonth, onSave, onSkip }: {
  open: boolean;
  month: string;
  latest: string;
  busy?: boolean;
  onMonth(month: string): void;
  onSave(): void;
  onSkip(): void;
}) {
  const { t } = useTranslation();
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onSkip()}
      title={t("sexualHealth.time_for_a_check_up")}
      size="lg"
      footer={
        <>
          <Button variant="ghost" onClick={onSkip}>
            {t("sexualHealth.skip_for_now")}
          </Button>
          <Button variant="primary" loading={busy} onClick={onSave}>
            {t("sexualHealth.save")}
          </Button>
        </>
      }
    >
      <Field label={t("sexualHealth.last_test_month")}>
        <Input type="month" value={month} max={latest} onChange={(e) => onMonth(e.target.value)} />
      </Field>
    </Dialog>
  );
}
