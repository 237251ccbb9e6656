import { zodResolver } from "@hookform/resolvers/zod";
import { useState } from "react";
import { useForm } from "react-hook-form";
import { useTranslation } from "react-i18next";
import { z } from "zod";
import { Button, Field, Sheet, Stack, TextArea, TextField } from "../../kit";
import { callMethod } from "../../net/callMethod";
import { appealError, appealOutcomeText } from "./errors";

// The appeal against a ban: the account's e-mail and password prove whose ban it is, the
// reason goes to a moderator. The answer says where the appeal stands.

const schema = z.object({
  email: z.string().trim().min(1).max(254),
  password: z.string().min(1).max(128),
  description: z.string().trim().min(1).max(4000),
});
type AppealForm = z.input<typeof schema>;

export function BanAppealSheet({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const { t } = useTranslation();
  const form = useForm<AppealForm>({
    resolver: zodResolver(schema),
    mode: "onChange",
    defaultValues: { email: "", password: "", description: "" },
  });
  const [outcome, setOutcome] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { register, handleSubmit, formState, setValue, reset } = form;

  const close = (next: boolean) => {
    if (!next) {
      reset();
      setOutcome(null);
      setError(null);
    }
    onOpenChange(next);
  };

  const submit = handleSubmit(async ({ email, password, description }) => {
    setError(null);
    try {
      const answer = await callMethod("submit_ban_appeal", { email: email.trim(), password, description: description.trim() });
      setOutcome(appealOutcomeText(t, answer));
    } catch (e) {
      setError(appealError(t, e));
    } finally {
      // The password is not kept around once it was used.
      setValue("password", "", { shouldValidate: true });
    }
  });

  return (
    <Sheet
      side="bottom"
      open={open}
      onOpenChange={close}
      title={t("account_status.appeal_ban")}
      description={outcome ?? t("account_status.why_should_the_ban_be_lifted")}
    >
      <form noValidate onSubmit={(e) => void submit(e)}>
        <Stack gap={2}>
          <TextField label={t("auth.form.email")} type="email" autoComplete="email" maxLength={254} {...register("email")} />
          <TextField label={t("auth.form.password")} type="password" autoComplete="current-password" maxLength={128} {...register("password")} />
          <Field label={t("account_status.why_should_the_ban_be_lifted")}>
            <TextArea rows={5} maxLength={4000} {...register("description")} />
          </Field>
          {error && (
            <p className="status-error" role="alert">
              {error}
            </p>
          )}
          <Button type="submit" variant="primary" size="lg" fullWidth disabled={!formState.isValid} loading={formState.isSubmitting}>
            {t("account_status.send_appeal")}
          </Button>
        </Stack>
      </form>
    </Sheet>
  );
}
