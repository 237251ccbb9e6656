import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Avatar, Button, ConfirmDialog, EmptyState, ErrorState, Screen, Skeleton, Stack } from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";

// The blocked and hidden lists: their entries (photo, name, id and one action) and the
// screen around them.

export interface Person {
  profileId: string;
  displayName?: unknown;
  primaryMediaHash?: unknown;
}

const photo = (hash: unknown) => (typeof hash === "string" && hash ? (proxiedAddress(thumbnailAddress(hash, "75x75")) as string) : undefined);

export function PeopleList({ people, actionLabel, busy, onAction }: { people: Person[]; actionLabel: string; busy: string | null; onAction: (p: Person) => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <ul className="au-people">
      {people.map((p) => {
        const name = typeof p.displayName === "string" && p.displayName ? p.displayName : t("settings_automation.someone");
        return (
          <li key={p.profileId} className="au-person" data-profile={p.profileId}>
            <Avatar name={name} src={photo(p.primaryMediaHash)} size="md" decorative />
            <button type="button" className="au-person-text au-person-link" onClick={() => void navigate(`/profile/${p.profileId}`)}>
              <span className="au-person-name">
                <bdi>{name}</bdi>
              </span>
              <span className="au-person-id">{t("settings_automation.profile_id_id", { id: p.profileId })}</span>
            </button>
            <Button variant="secondary" size="sm" loading={busy === p.profileId} onClick={() => onAction(p)} aria-label={`${actionLabel} ${name}`}>
              {actionLabel}
            </Button>
          </li>
        );
      })}
    </ul>
  );
}

export function PeopleSkeleton() {
  return (
    <Stack gap={2} aria-busy="true">
      {[0, 1, 2].map((i) => (
        <Skeleton key={i} height={64} />
      ))}
    </Stack>
  );
}

export interface PeopleScreenProps {
  title: string;
  screen: string;
  toolbar?: ReactNode;
  list: { isPending: boolean; isError: boolean; isFetching: boolean; refetch(): unknown };
  people: Person[];
  loadFailed: string;
  empty: { icon: ReactNode; title: string; description?: string };
  // Above the list, beside the button for all of them.
  head: ReactNode;
  action: string;
  all: string;
  allQuestion: string;
  // Each reports its own failure; the screen shows which one is under way.
  onAction(p: Person): Promise<void>;
  onAll(): Promise<void>;
}

// A settings screen of people kept apart (blocked, hidden): the list with one action each,
// and one for all of them after a question.
export function PeopleScreen(p: PeopleScreenProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [busy, setBusy] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const run = async (key: string, work: () => Promise<void>) => {
    setBusy(key);
    try {
      await work();
    } finally {
      setBusy(null);
    }
  };
  const { list, people } = p;
  return (
    <Screen title={p.title} data-screen={p.screen} onBack={() => void navigate("/settings")} toolbar={p.toolbar}>
      {list.isPending ? (
        <PeopleSkeleton />
      ) : list.isError ? (
        <ErrorState title={p.loadFailed} onRetry={() => void list.refetch()} retrying={list.isFetching} retryLabel={t("settings_automation.refresh")} />
      ) : people.length === 0 ? (
        <EmptyState icon={p.empty.icon} title={p.empty.title} description={p.empty.description} />
      ) : (
        <>
          <div className="au-list-head">
            {p.head}
            <Button variant="danger" size="sm" loading={busy === "all"} onClick={() => setConfirming(true)}>
              {p.all}
            </Button>
          </div>
          <PeopleList people={people} actionLabel={p.action} busy={busy} onAction={(person) => void run(person.profileId, () => p.onAction(person))} />
        </>
      )}
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        title={p.all}
        description={p.allQuestion}
        confirmLabel={p.all}
        cancelLabel={t("settings_automation.cancel")}
        danger
        onConfirm={() => void run("all", p.onAll)}
      />
    </Screen>
  );
}
