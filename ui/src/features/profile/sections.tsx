import { BadgeCheck, Copy, ExternalLink } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { IconButton, showToast, Picture } from "../../kit";
import type { Units } from "../../domain/browse/card";
import { proxiedAddress, profileImageAddress } from "../../media/addresses";
import type { ProfileView, UpcomingNowPost } from "../../domain/profile/detail";
import { formatDateTime } from "../../lib/dateFormat";
import { catalogueLabels, enumLabels, heightText, interestedInLabels, sizeAverageKey, sizeGuide, weightText, type CatalogueEntry, type EnumField } from "../../domain/profile/enums";

// The parts of a profile page, each a plain component that draws what it is given.

export function Photos({ view, name, mode, onOpen }: { view: ProfileView; name: string; mode: "show" | "blur" | "hide"; onOpen?: (index: number) => void }) {
  const { t } = useTranslation();
  if (view.official)
    return (
      <div className="pf-photos pf-official-logo" role="img" aria-label={t("profile_details.official_logo")}>
        <span aria-hidden="true">Q</span>
      </div>
    );
  if (mode === "hide" || view.photos.length === 0) return null;
  return (
    <ul className="pf-photos" aria-label={t("profile_details.photos")}>
      {view.photos.map((hash, i) => (
        <li key={hash} className="pf-photo">
          <button type="button" className="pf-photo-open" onClick={() => onOpen?.(i)} disabled={!onOpen}>
            <Picture
              className={mode === "blur" ? "k-blurred" : undefined}
              src={proxiedAddress(profileImageAddress(hash, "1024x1024")) as string}
              alt={t("profile_details.photo_n", { n: i + 1, count: view.photos.length }) + ` · ${name}`}
              loading={i < 2 ? "eager" : "lazy"}
              decoding="async"
              draggable={false}
            />
          </button>
        </li>
      ))}
    </ul>
  );
}

export function Section({ title, children, id }: { title: string; children: ReactNode; id: string }) {
  return (
    <section className="pf-section" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

interface Row {
  label: string;
  value: ReactNode;
}

// A list of labelled values; rows without a value are left out, and so is an empty list.
function Facts({ rows }: { rows: (Row | null)[] }) {
  const shown = rows.filter((r): r is Row => r !== null);
  if (shown.length === 0) return null;
  return (
    <dl className="pf-facts">
      {shown.map((r) => (
        <div key={r.label} className="pf-fact">
          <dt>{r.label}</dt>
          <dd>{r.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export interface DetailProps {
  view: ProfileView;
  units: Units;
  genders: readonly CatalogueEntry[];
  pronouns: readonly CatalogueEntry[];
  partnerName: string | null;
}

// About, expectations, health, identity and stats, in that order, each only with content.
export function DetailSections({ view, units, genders, pronouns, partnerName }: DetailProps) {
  const { t, i18n } = useTranslation();
  const a = view.attributes;
  const listRow = (labelKey: string, values: string[] | null): Row | null => (values ? { label: t(labelKey), value: values.join(", ") } : null);
  const en = (labelKey: string, field: EnumField, value: unknown) => listRow(labelKey, enumLabels(field, value, t));
  const lastTested = typeof a.lastTestedAt === "number" ? new Date(a.lastTestedAt < 1e12 ? a.lastTestedAt * 1000 : a.lastTestedAt).toLocaleDateString(i18n.language) : null;

  const expectations = [
    en("profile_details.fields.looking_for", "lookingFor", a.lookingFor),
    listRow("profile_details.fields.interested_in", interestedInLabels(a.interestedIn as { genders?: unknown; couples?: unknown } | null, genders, t("profile_details.couples"))),
    en("profile_details.fields.meet_at", "meetAt", a.meetAt),
    en("profile_details.fields.accepts_nsfw", "acceptsNsfw", a.acceptsNsfw),
    en("profile_details.fields.tribes_into", "tribes", a.tribesInto),
  ];
  const health = [
    en("profile_details.fields.hiv_status", "hivStatus", a.hivStatus),
    lastTested ? { label: t("profile_details.fields.last_tested"), value: lastTested } : null,
    en("profile_details.fields.sexual_health", "sexualHealth", a.sexualHealth),
    en("profile_details.fields.vaccines", "vaccines", a.vaccines),
  ];
  const relationship = enumLabels("relationshipStatus", a.relationshipStatus, t);
  const identity = [
    listRow("profile_details.fields.genders", catalogueLabels(a.genders, genders)),
    listRow("profile_details.fields.pronouns", catalogueLabels(a.pronouns, pronouns)),
    en("profile_details.fields.orientations", "orientations", a.orientations),
    en("profile_details.fields.tribes", "tribes", a.tribes),
    en("profile_details.fields.ethnicity", "ethnicity", a.ethnicity),
    en("profile_details.fields.smoking", "smoking", a.smoking),
    relationship
      ? {
          label: t("profile_details.fields.relationship_status"),
          value: partnerName ? `${relationship.join(", ")} · ${t("profile_details.fields.partner_with", { name: partnerName })}` : relationship.join(", "),
        }
      : null,
  ];
  const height = heightText(a.heightCm, units);
  const weight = weightText(a.weightGrams, units);
  const size = typeof a.dickSize === "number" ? sizeGuide(a.dickSize, units) : null;
  const penis = Number(a.genitals) === 1;
  const stats = [
    en("profile_details.fields.sexual_position", "sexualPosition", a.sexualPosition),
    height ? { label: t("profile_details.fields.height"), value: height } : null,
    weight ? { label: t("profile_details.fields.weight"), value: weight } : null,
    en("profile_details.fields.body_type", "bodyType", a.bodyType),
    en("profile_details.fields.genitals", "genitals", a.genitals),
    penis ? en("profile_details.fields.circumcised", "circumcised", a.circumcised) : null,
    penis && size
      ? {
          label: t("profile_details.fields.dick_size"),
          value: (
            <span title={t("profile_details.size_guide.average", { average: t(sizeAverageKey(units)) })}>
              {enumLabels("dickSize", a.dickSize, t)?.join("")} ({size.kind === "range" ? size.size : t(`profile_details.size_guide.${size.kind}`, { size: size.size })})
            </span>
          ),
        }
      : null,
  ];
  const has = (rows: (Row | null)[]) => rows.some((r) => r !== null);
  return (
    <>
      {(view.about || view.official) && (
        <Section id="pf-about" title={t("profile_details.sections.about")}>
          <p className="pf-about" dir="auto">{view.official ? t("profile_details.the_official_qarvo_account_announcements_and") : view.about}</p>
        </Section>
      )}
      {has(expectations) && (
        <Section id="pf-expectations" title={t("profile_details.sections.expectations")}>
          <Facts rows={expectations} />
        </Section>
      )}
      {has(health) && (
        <Section id="pf-health" title={t("profile_details.sections.health")}>
          <Facts rows={health} />
        </Section>
      )}
      {has(identity) && (
        <Section id="pf-identity" title={t("profile_details.sections.identity")}>
          <Facts rows={identity} />
        </Section>
      )}
      {has(stats) && (
        <Section id="pf-stats" title={t("profile_details.sections.stats")}>
          <Facts rows={stats} />
        </Section>
      )}
    </>
  );
}

// Each network's page for a handle; a handle is only ever a path segment there.
const networks: Record<string, { name: string; address: (handle: string) => string }> = {
  instagram: { name: "Instagram", address: (h) => `https://www.instagram.com/${h}` },
  twitter: { name: "X", address: (h) => `https://x.com/${h}` },
  facebook: { name: "Facebook", address: (h) => `https://www.facebook.com/${h}` },
  onlyfans: { name: "OnlyFans", address: (h) => `https://onlyfans.com/${h}` },
  justforfans: { name: "JustForFans", address: (h) => `https://justfor.fans/${h}` },
};

export function SocialLinks({ social }: { social: Record<string, string> }) {
  const { t } = useTranslation();
  const links = Object.entries(networks).flatMap(([key, network]) => {
    const handle = social[key]?.replace(/^@/, "").trim();
    return handle ? [{ key, name: network.name, handle, href: network.address(encodeURIComponent(handle)) }] : [];
  });
  if (links.length === 0) return null;
  return (
    <Section id="pf-social" title={t("profile_details.sections.social")}>
      <ul className="pf-links">
        {links.map((l) => (
          <li key={l.key}>
            <a href={l.href} target="_blank" rel="noopener noreferrer">
              <ExternalLink aria-hidden="true" size={14} /> {l.name}: @{l.handle}
            </a>
          </li>
        ))}
      </ul>
    </Section>
  );
}

export function AccountInfo({ view }: { view: ProfileView }) {
  const { t, i18n } = useTranslation();
  const date = (ms: number) => new Date(ms).toLocaleDateString(i18n.language);
  return (
    <Section id="pf-account" title={t("profile_details.sections.account")}>
      <dl className="pf-facts">
        <div className="pf-fact">
          <dt>{t("profile_details.fields.profile_id")}</dt>
          <dd className="pf-id">
            {view.id}
            <IconButton
              size="sm"
              label={t("profile_details.actions.copy_id")}
              icon={<Copy />}
              onClick={() =>
                void navigator.clipboard
                  ?.writeText(view.id)
                  .then(() => showToast(t("profile_details.actions.id_copied"), "success"))
                  .catch(() => undefined)
              }
            />
          </dd>
        </div>
      </dl>
      {view.updatedAt && <p className="pf-meta">{t("profile_details.profile_updated_date", { date: date(view.updatedAt) })}</p>}
      {view.createdAt && <p className="pf-meta">{t("profile_details.joined_date", { date: date(view.createdAt) })}</p>}
    </Section>
  );
}

export function VerifiedMark() {
  const { t } = useTranslation();
  return <BadgeCheck className="pf-verified" aria-label={t("profile_details.verified")} role="img" />;
}

// The Now post, when the profile has one.
export function NowPost({ post, upcoming }: { post: Record<string, unknown> | null; upcoming: readonly UpcomingNowPost[] }) {
  const { t, i18n } = useTranslation();
  const text = typeof post?.text === "string" ? post.text.trim() : "";
  const current = post && text ? post : null;
  if (!current && upcoming.length === 0) return null;
  const at = current && typeof current.postedAt === "number" ? new Date(current.postedAt < 1e12 ? current.postedAt * 1000 : current.postedAt) : null;
  return (
    <Section id="pf-now" title={t("profile_details.sections.now")}>
      {current && (
        <>
          <p className="pf-about" dir="auto">
            {text}
          </p>
          <p className="pf-meta">
            {at && at.toLocaleTimeString(i18n.language, { hour: "2-digit", minute: "2-digit" })}
            {current.hosting === true && <span className="pf-mark">{t("profile_details.hosting")}</span>}
          </p>
        </>
      )}
      {upcoming.length > 0 && (
        <ul className="pf-now-upcoming" aria-label={t("right_now.upcoming")}>
          {upcoming.map((p) => (
            <li key={p.key}>
              <p className="pf-meta">
                {t("right_now.starts_time", { time: formatDateTime(p.startsAt, i18n.language, { weekday: "short", hour: "2-digit", minute: "2-digit" }) })}
                {p.hosting && <span className="pf-mark">{t("profile_details.hosting")}</span>}
              </p>
              {p.text && (
                <p className="pf-about" dir="auto">
                  {p.text}
                </p>
              )}
            </li>
          ))}
        </ul>
      )}
    </Section>
  );
}

// Tags by their catalogue names; one the user also has stands out.
// Picking one opens the grid filtered by that tag alone.
export function Tags({ keys, labels, own, onPick }: { keys: unknown; labels: ReadonlyMap<string, string>; own: ReadonlySet<string>; onPick?: (key: string, label: string) => void }) {
  const { t } = useTranslation();
  const list = Array.isArray(keys) ? keys.filter((k): k is string => typeof k === "string" && k !== "") : [];
  if (list.length === 0) return null;
  return (
    <Section id="pf-tags" title={t("profile_details.sections.tags")}>
      <ul className="pf-tags">
        {list.map((k) => (
          <li key={k} className="pf-tag" data-shared={own.has(k) || undefined}>
            {onPick ? (
              <button type="button" className="pf-tag-button" onClick={() => onPick(k, labels.get(k) ?? k)}>
                {labels.get(k) ?? k}
              </button>
            ) : (
              (labels.get(k) ?? k)
            )}
          </li>
        ))}
      </ul>
    </Section>
  );
}
