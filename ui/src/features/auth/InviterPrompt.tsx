import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, Spinner, Stack } from "../../kit";
import { accountKeys, makeAccountApi } from "../../domain/account/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { readKey, removeKey } from "../../storage/local";
import { storedKeys } from "../../domain/auth/session";
import "../../domain/auth/auth.css";

// Asked once after an account was made with an invite code: whether the person knows
// the inviter, which feeds the inviter's reputation.

export function InviterPromptGate({ userId, children }: { userId: string; children: ReactNode }) {
  const [pending, setPending] = useState(() => readKey(storedKeys.inviterPending(userId)) === "true");
  const done = () => {
    removeKey(storedKeys.inviterPending(userId));
    setPending(false);
  };
  if (!pending) return children;
  return (
    <InviterQuestion userId={userId} onDone={done}>
      {children}
    </InviterQuestion>
  );
}

function InviterQuestion({ userId, onDone, children }: { userId: string; onDone(): void; children: ReactNode }) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const api = useDomainApi(makeAccountApi);
  const [busy, setBusy] = useState(false);
  const query = useQuery({
    queryKey: accountKeys.inviter(userId),
    queryFn: () => api.getMyInviter(),
    staleTime: 0,
    gcTime: 0,
    retry: 1,
    meta: { persist: false },
  });
  if (query.isPending)
    return (
      <main className="app-shell" data-gate="inviter-prompt" aria-busy="true">
        <Spinner size="lg" />
      </main>
    );
  // A failed question comes again at the next start.
  if (query.isError) return children;
  const inviter = query.data;
  if (!inviter) {
    queueMicrotask(onDone);
    return children;
  }
  const answer = async (known: boolean) => {
    setBusy(true);
    try {
      await api.answerInviter(known);
      if (known) void queryClient.invalidateQueries({ queryKey: ["profile-reputation", String(inviter.profileId)] });
    } catch (error) {
      console.warn("[inviter] answer not sent:", error);
    }
    onDone();
  };
  return (
    <main className="app-shell auth-screen" data-gate="inviter-prompt">
      <Card padding="lg" elevated className="auth-card">
        <Stack gap={2} align="center">
          <div className="auth-avatar" aria-hidden="true">
            {(inviter.displayName ?? "?").slice(0, 1).toUpperCase()}
          </div>
          <h1>{t("auth.do_you_know_each_other_personally")}</h1>
          {inviter.displayName && <p className="auth-subtitle">{t("auth.form.inviter_subtitle", { name: inviter.displayName })}</p>}
          <Button variant="primary" size="lg" fullWidth loading={busy} onClick={() => void answer(true)}>
            {t("auth.yes_weve_met")}
          </Button>
          <Button variant="secondary" size="lg" fullWidth disabled={busy} onClick={() => void answer(false)}>
            {t("auth.no_not_in_person")}
          </Button>
        </Stack>
      </Card>
    </main>
  );
}
