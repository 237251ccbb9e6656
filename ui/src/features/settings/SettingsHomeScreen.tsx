import { BadgeCheck, Bell, Bot, Code, Database, EyeOff, HeartPulse, Image, Languages, Bug, ListChecks, Palette, Search, Shield, Sliders, Sparkles, Globe, ImagePlus, UserCog, UserPen, UserX, X, UsersRound } from "lucide-react";
import { ChevronRight } from "../../kit/icons";
import { useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Link, useNavigate } from "react-router";
import { Card, IconButton, Input, Screen, Stack, useMediaQuery } from "../../kit";
import { finePointerQuery, wideDesktopQuery } from "../../lib/inputQueries";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { readKey } from "../../storage/local";
import { offeredEntries, searchSettings, type SearchEntry, type SearchSection } from "./searchIndex";
import { UpdateSection } from "../../domain/updates/UpdateSection";
import { RestoreStatusRow } from "../../domain/backup/RestoreStatus";
import { sexualHealthKey, sexualHealthShown } from "../../domain/appearance/localKeys";
import { ShortcutListRow } from "../../domain/settings/ShortcutList";
import "../../kit/settingsLinks.css";
import "./settings.css";

interface NavLink {
  to: string;
  label: string;
  icon: ReactNode;
}

const navLinks: NavLink[] = [
  { to: "/settings/profile-editor", label: "settings_search.profile_editor", icon: <UserPen size={20} /> },
  { to: "/settings/friends", label: "profile_network.friends", icon: <UsersRound size={20} /> },
  { to: "/settings/translation", label: "settings_search.translation", icon: <Languages size={20} /> },
  { to: "/settings/account", label: "settings_search.account", icon: <UserCog size={20} /> },
  { to: "/settings/blocked", label: "settings_search.blocked", icon: <UserX size={20} /> },
  { to: "/settings/hidden", label: "settings_search.hidden", icon: <EyeOff size={20} /> },
  { to: "/settings/privacy", label: "settings_search.privacy", icon: <Shield size={20} /> },
  { to: "/settings/media", label: "settings_search.media", icon: <Image size={20} /> },
  { to: "/settings/verification", label: "profile_network.photo_verification", icon: <BadgeCheck size={20} /> },
  { to: "/upload", label: "media_upload.title", icon: <ImagePlus size={20} /> },
  { to: "/settings/sexual-health", label: "settings_search.sexual_health", icon: <HeartPulse size={20} /> },
  { to: "/settings/customizability", label: "settings_search.customizability", icon: <Palette size={20} /> },
  { to: "/settings/regional", label: "settings_search.regional", icon: <Globe size={20} /> },
  { to: "/settings/optional-features", label: "settings_search.optional_features", icon: <Sparkles size={20} /> },
  { to: "/settings/behavior", label: "settings_search.behavior", icon: <Sliders size={20} /> },
  { to: "/settings/notifications", label: "settings_search.notifications", icon: <Bell size={20} /> },
  { to: "/settings/automation", label: "settings_search.automation", icon: <Bot size={20} /> },
];

function LinkList({ links, label }: { links: NavLink[]; label?: string }) {
  const { t } = useTranslation();
  return (
    <Card padding="none">
      <ul className="settings-links" aria-label={label}>
        {links.map((l) => (
          <li key={l.to}>
            <Link className="settings-link" to={l.to}>
              <span className="settings-link-icon" aria-hidden="true">
                {l.icon}
              </span>
              <span className="settings-link-text">{t(l.label)}</span>
              <ChevronRight size={18} aria-hidden="true" className="settings-link-chevron" />
            </Link>
          </li>
        ))}
      </ul>
    </Card>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  const id = `settings-group-${title.replace(/\W+/g, "-").toLowerCase()}`;
  return (
    <section className="settings-group" aria-labelledby={id}>
      <h2 id={id} className="settings-group-title">
        {title}
      </h2>
      {children}
    </section>
  );
}

function SearchResults({ query, entries }: { query: string; entries: readonly SearchEntry[] }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const sectionText = (s: SearchSection) => t(`settings_search.sections.${s}`);
  const results = searchSettings(query, entries, (k) => t(k), sectionText);
  if (!query.trim()) return null;
  if (results.length === 0) return <p className="settings-search-empty">{t("settings.search_no_results")}</p>;
  return (
    <section aria-label={t("settings_search.results")}>
      <p className="settings-search-count" role="status">
        {t("settings.search_results_count", { count: results.length })}
      </p>
      <Card padding="none">
        <ul className="settings-links">
          {results.map((e) => (
            <li key={e.id}>
              <button
                type="button"
                className="settings-link"
                onClick={() => void navigate(e.anchor ? `${e.route}#${e.anchor}` : e.route, { state: { highlight: e.anchor } })}
              >
                <span className="settings-link-text">
                  <span>{t(e.label)}</span>
                  <span className="settings-link-caption">{sectionText(e.section)}</span>
                </span>
                <ChevronRight size={18} aria-hidden="true" className="settings-link-chevron" />
              </button>
            </li>
          ))}
        </ul>
      </Card>
    </section>
  );
}

// The hub of every settings screen, with the account switcher, the updates and a search
// over all settings; the account section comes from the sign-in area.
export default function SettingsHomeScreen({ accountSection }: { accountSection?: ReactNode }) {
  const { t } = useTranslation();
  const { developerMode } = usePreferences();
  const [searching, setSearching] = useState(false);
  const [query, setQuery] = useState("");
  const sexualHealthOn = sexualHealthShown(readKey(sexualHealthKey));
  const finePointer = useMediaQuery(finePointerQuery);
  const wideLayout = useMediaQuery(wideDesktopQuery);
  const entries = useMemo(
    () => offeredEntries({ sexualHealthOn, wideLayout, finePointer, mapOffered: false }),
    [sexualHealthOn, wideLayout, finePointer],
  );
  const links = navLinks.filter((l) => l.to !== "/settings/sexual-health" || sexualHealthOn);

  const closeSearch = () => {
    setSearching(false);
    setQuery("");
  };

  return (
    <Screen
      data-screen="/settings"
      className="settings-home"
      title={
        <span className="settings-title">
          {t("settings.title")}
          {developerMode && <span className="settings-caption">{t("settings.developer_mode_caption")}</span>}
        </span>
      }
      actions={
        searching ? (
          <IconButton label={t("settings_search.close_search")} icon={<X size={20} />} onClick={closeSearch} />
        ) : (
          <IconButton label={t("settings_search.open_search")} icon={<Search size={20} />} onClick={() => setSearching(true)} />
        )
      }
      toolbar={
        searching ? (
          <Input
            type="search"
            autoFocus
            aria-label={t("settings_search.search")}
            placeholder={t("settings_search.search_placeholder")}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), closeSearch())}
          />
        ) : undefined
      }
    >
      {searching && query.trim() ? (
        <SearchResults query={query} entries={entries} />
      ) : (
        <Stack gap={3}>
          <RestoreStatusRow banner />
          {accountSection}
          <LinkList links={links} />
          <Group title={t("settings.data_section")}>
            <LinkList links={[{ to: "/settings/data", label: "settings_search.data", icon: <Database size={20} /> }]} />
          </Group>
          <UpdateSection />
          {developerMode && (
            <Group title={t("settings.developer_options")}>
              <Card padding="none">
                <Link className="settings-link" to="/settings/developer">
                  <span className="settings-link-icon" aria-hidden="true">
                    <Code size={20} />
                  </span>
                  <span className="settings-link-text">
                    <span>{t("settings.developer_options")}</span>
                    <span className="settings-link-caption">{t("settings.debug_toggles_inspectors_diagnostics_and_ui")}</span>
                  </span>
                  <ChevronRight size={18} aria-hidden="true" className="settings-link-chevron" />
                </Link>
              </Card>
            </Group>
          )}
          <LinkList
            links={[
              { to: "/settings/issues", label: "settings_search.issues", icon: <ListChecks size={20} /> },
              { to: "/settings/report-issue", label: "settings.report_issue", icon: <Bug size={20} /> },
            ]}
          />
          <ShortcutListRow />
        </Stack>
      )}
    </Screen>
  );
}
