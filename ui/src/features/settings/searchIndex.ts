// Every setting the settings search can find: the element id of its control (also the
// entry's id), the screen it is on, its label and its section. Labels and sections are
// catalogue keys, so the search runs over the texts the user reads.

export const searchSections = [
  "profile",
  "look_feel",
  "optional_features",
  "behavior",
  "notifications",
  "chat",
  "translation",
  "automation",
  "safety",
  "privacy",
  "media",
  "backup_restore",
  "account",
  "about",
] as const;
export type SearchSection = (typeof searchSections)[number];

export interface SearchEntry {
  id: string;
  route: string;
  anchor?: string;
  label: string;
  description?: string;
  section: SearchSection;
}

type Row = [id: string, label: string, section: SearchSection];

const at = (route: string, rows: Row[]): SearchEntry[] =>
  rows.map(([id, label, section]) => ({
    id,
    route,
    ...(id.startsWith("nav-") ? {} : { anchor: id }),
    label,
    section,
  }));

export const searchIndex: readonly SearchEntry[] = [
  ...at("/settings/profile-editor", [["nav-profile-editor", "settings_search.profile_editor", "profile"]]),
  ...at("/settings/customizability", [
    ["nav-customizability", "settings_search.customizability", "look_feel"],
    ["cust-color-scheme", "settings_search.color_scheme", "look_feel"],
    ["cust-amoled", "settings_search.amoled", "look_feel"],
    ["cust-accent-color", "settings_search.accent_color", "look_feel"],
    ["cust-browse-grid", "settings_search.browse_grid", "look_feel"],
    ["cust-views-grid", "settings_search.views_grid", "look_feel"],
    ["cust-grid-tap-status", "settings_search.grid_tap_status", "look_feel"],
    ["cust-last-online", "settings_search.last_online", "look_feel"],
    ["cust-offline-profiles", "settings_search.offline_profiles", "look_feel"],
    ["cust-drawer-layout", "settings_search.drawer_layout", "chat"],
    ["cust-compact-composer", "settings_search.compact_composer", "chat"],
    ["cust-reveal-effect", "settings_search.reveal_effect", "look_feel"],
    ["cust-nav-floating", "settings_search.nav_floating", "look_feel"],
    ["cust-nav-show-labels", "settings_search.nav_show_labels", "look_feel"],
    ["cust-show-right-now", "settings_search.show_right_now", "look_feel"],
    ["cust-show-interest", "settings_search.show_interest", "look_feel"],
    ["cust-haptics", "settings_search.haptics", "look_feel"],
  ]),
  ...at("/settings/optional-features", [
    ["nav-optional-features", "settings_search.optional_features", "optional_features"],
    ["cust-show-sexual-health", "settings_search.show_sexual_health", "optional_features"],
  ]),
  ...at("/settings/regional", [
    ["nav-regional", "settings_search.regional", "look_feel"],
    ["regional-language", "settings_search.language", "look_feel"],
    ["cust-units", "settings_search.units", "look_feel"],
    ["cust-time-format", "settings_search.time_format", "look_feel"],
  ]),
  ...at("/settings/behavior", [
    ["nav-behavior", "settings_search.behavior", "behavior"],
    ["behavior-confirm-block", "settings_search.confirm_block", "behavior"],
    ["behavior-confirm-delete-conversation", "settings_search.confirm_delete_conversation", "behavior"],
    ["behavior-confirm-open-link", "settings_search.confirm_open_link", "behavior"],
    ["behavior-chat-row-swipe-actions", "settings_search.chat_row_swipe_actions", "chat"],
    ["behavior-enter-to-send", "settings_search.enter_to_send", "chat"],
    ["behavior-saved-phrase-send-gesture", "settings_search.saved_phrase_send_gesture", "chat"],
    ["behavior-swipe-to-reply-direction", "settings_search.swipe_to_reply_direction", "chat"],
    ["behavior-start-calls-with-camera-on", "settings_search.start_calls_with_camera_on", "behavior"],
    ["behavior-default-expiring-photos", "settings_search.default_expiring_photos", "media"],
    ["behavior-default-album-expiration", "settings_search.default_album_expiration", "media"],
    ["behavior-double-tap-tap-type", "settings_search.double_tap", "behavior"],
  ]),
  ...at("/settings/notifications", [
    ["nav-notifications", "settings_search.notifications", "notifications"],
    ["notif-chat-enabled", "settings_search.notif_chat", "notifications"],
    ["notif-message-preview", "settings_search.notif_message_preview", "notifications"],
    ["notif-taps-enabled", "settings_search.notif_taps", "notifications"],
    ["notif-foreground", "settings_search.notif_foreground", "notifications"],
    ["notif-favorite-online", "settings_search.notif_favorite_online", "notifications"],
    ["notif-media-recipient-online", "settings_search.notif_media_recipient_online", "notifications"],
    ["notif-tapped-online", "settings_search.notif_tapped_online", "notifications"],
    ["notif-unread-chats", "settings_search.notif_unread_chats", "notifications"],
    ["notif-viewed-profile", "settings_search.notif_viewed_profile", "notifications"],
    ["notif-album-updates", "settings_search.notif_album_updates", "notifications"],
    ["notif-blocked", "settings_search.notif_blocked", "notifications"],
  ]),
  ...at("/settings/translation", [
    ["nav-translation", "settings_search.translation", "translation"],
    ["translation-api-key", "settings_search.translation_api_key", "translation"],
  ]),
  ...at("/settings/automation", [
    ["nav-automation", "settings_search.automation", "automation"],
    ["automation-custom-rules", "settings_search.automation_custom_rules", "automation"],
    ["automation-forbidden-keywords", "settings_search.automation_forbidden_keywords", "automation"],
  ]),
  ...at("/settings/blocked", [["nav-blocked", "settings_search.blocked", "safety"]]),
  ...at("/settings/hidden", [["nav-hidden", "settings_search.hidden", "safety"]]),
  ...at("/settings/privacy", [
    ["nav-privacy", "settings_search.privacy", "privacy"],
    ["privacy-share-distance", "settings_search.share_distance", "privacy"],
    ["privacy-show-on-map", "settings_search.show_on_map", "privacy"],
    ["privacy-send-read-receipts", "settings_search.send_read_receipts", "privacy"],
    ["privacy-per-chat-overrides", "settings_search.per_chat_overrides", "privacy"],
    ["privacy-chat-photo-requirement", "settings_search.chat_photo_requirement", "privacy"],
    ["privacy-notify-album-updates", "settings_search.notify_album_updates", "privacy"],
    ["privacy-record-profile-views", "settings_search.record_profile_views", "privacy"],
    ["privacy-hide-from-explore", "settings_search.hide_from_explore", "privacy"],
  ]),
  ...at("/settings/media", [
    ["nav-media", "settings_search.media", "media"],
    ["media-explicit-content", "settings_search.explicit_content", "media"],
    ["media-blur-incoming-media", "settings_search.blur_incoming_media", "media"],
    ["media-safe-for-work", "settings_search.safe_for_work", "media"],
    ["media-blur-profile-pictures", "settings_search.blur_profile_pictures", "media"],
    ["media-blur-grid-profile-pictures", "settings_search.blur_grid_profile_pictures", "media"],
    ["media-blur-album-media", "settings_search.blur_album_media", "media"],
    ["media-blur-right-now-media", "settings_search.blur_right_now_media", "media"],
  ]),
  ...at("/settings/account", [
    ["account-personalized-ads", "settings_search.personalized_ads", "account"],
    ["nav-account", "settings_search.account", "account"],
    ["account-email", "settings_search.email", "account"],
    ["account-password", "settings_search.password", "account"],
    ["account-data-export", "settings_search.account_data_export", "account"],
    ["account-delete", "settings_search.delete_account", "account"],
  ]),
  ...at("/settings/sexual-health", [["nav-sexual-health", "settings_search.sexual_health", "optional_features"]]),
  ...at("/settings/data", [
    ["nav-data", "settings_search.data", "backup_restore"],
    ["data-export", "settings_search.data_export", "backup_restore"],
    ["data-import", "settings_search.data_import", "backup_restore"],
    ["data-encounters-export", "settings_search.encounters_export", "backup_restore"],
    ["data-reset-all", "settings_search.reset_all", "backup_restore"],
  ]),
  ...at("/settings/issues", [["nav-issues", "settings_search.issues", "about"]]),
  ...at("/settings/report-issue", [["nav-report-issue", "settings_search.report_issue", "about"]]),
];

export interface IndexConditions {
  sexualHealthOn: boolean;
  wideLayout: boolean;
  finePointer: boolean;
  mapOffered: boolean;
}

const wideOnlyHidden = new Set(["cust-nav-floating", "cust-nav-show-labels", "behavior-swipe-to-reply-direction"]);
const touchOnly = new Set(["cust-browse-grid", "cust-views-grid", "cust-haptics"]);

// The entries this device and account offer.
export function offeredEntries(c: IndexConditions, index: readonly SearchEntry[] = searchIndex): SearchEntry[] {
  return index.filter((e) => {
    if (e.id === "nav-sexual-health") return c.sexualHealthOn;
    if (e.id === "privacy-show-on-map") return c.mapOffered;
    if (c.wideLayout && wideOnlyHidden.has(e.id)) return false;
    if (c.finePointer && touchOnly.has(e.id)) return false;
    return true;
  });
}

// The entries whose label, description or section, as read, hold the query.
export function searchSettings(
  query: string,
  entries: readonly SearchEntry[],
  text: (key: string) => string,
  sectionText: (section: SearchSection) => string,
): SearchEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  return entries.filter((e) =>
    [text(e.label), e.description ? text(e.description) : "", sectionText(e.section)].some((t) => t.toLowerCase().includes(q)),
  );
}
