import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { Avatar, Button, Skeleton, Stack } from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";

// The entries of the blocked and hidden lists: photo, name, id and one action.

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
