import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronDown, Flame, Hand, Heart, MapPin, MessageCircle, MoreVertical, Pencil, Sparkles, X } from "lucide-react";
import { ChevronLeft, ChevronRight, Send } from "../../kit/icons";
import { Suspense, useEffect, useMemo, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { localNumber } from "../../i18n/bidi";
import { useLocation, useNavigate, useParams, useSearchParams } from "react-router";
import { Banner, Button, ConfirmDialog, ErrorState, IconButton, Menu, MenuItem, MenuSeparator, Screen, Skeleton, TextField, showToast, usePictureMode } from "../../kit";
import { pageServiceDeps } from "../../net/domain";
import { errorText } from "../../net/errors";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { useServerConfig } from "../../startup/serverConfig";
import { useAuth } from "../../domain/auth/AuthProvider";
import { AddKeywordDialog } from "../../domain/automation/AddKeywordDialog";
import { distanceText, onlineState, type Units } from "../../domain/browse/card";
import { makeChatApi } from "../../domain/chat/api";
import { NicknameDialog } from "../../domain/chat/NicknameDialog";
import { useNicknames } from "../../domain/chat/nicknames";
import { useSharePicker } from "../../domain/chat/share/useSharePicker";
import { MediaViewer } from "../../domain/chat/media/MediaViewer";
import { sendRequest } from "../../domain/chat/messages";
import { NetworkSection } from "../../domain/friends/NetworkSection";
import { unlocksDeveloperMode } from "../../domain/developer/unlock";
import { LogEncounterDialog } from "../../domain/health/LogEncounter";
import { actionKeys, confirmedActions, menuActions, type NetworkAction } from "../../domain/friends/rules";
import { useNetworkAction, useProfileNetwork, useReputationFlag } from "../../domain/friends/useNetwork";
import { interestKeys } from "../../domain/interest/useInterest";
import { profileKeys, profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeSafetyApi } from "../../domain/safety/api";
import { proxiedAddress, profileImageAddress } from "../../media/addresses";
import { laterNowPosts, readProfile, safeReturnTo, tapState, type ProfileView } from "../../domain/profile/detail";
import { ReportDialog } from "./ReportDialog";
import { AccountInfo, DetailSections, NowPost, Photos, SocialLinks, Tags, VerifiedMark } from "./sections";
import { ChatHistory, FavoriteSongs, PrivateNoteDialog, TravelPlans } from "./extras";
import { applyTagAsOnlyFilter } from "../../domain/browse/tagFilter";
import { prefetchNeighbours, useProfileLoad, userSnapshots } from "./useProfileLoad";
import { useProfileActions } from "../../domain/profile/useProfileActions";
import type { ProfilePanelFrame } from "../../domain/screenSlots";
import "./profile.css";

interface RouteState {
  returnTo?: unknown;
  profileIds?: unknown;
  backgroundLocation?: unknown;
  fromChat?: unknown;
  stacked?: unknown;
  editOwnProfile?: unknown;
}

// The own profile's editor, handed in by the app, which runs it in place of the profile.
export type OwnProfileEditor = ComponentType<{ onStop(): void }>;

// Drawn as icons: the desktop may have no colour emoji font.
const tapIcons = [Hand, Flame, Sparkles];
const tapTypes = [0, 1, 2] as const;

// Reads time for actions; what is drawn takes its time from `useNow`.
const clock = () => Date.now();

function useNow(intervalMs: number) {
  const [now, setNow] = useState(clock);
  useEffect(() => {
    const timer = setInterval(() => setNow(clock()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

function TapIcon({ type }: { type: number }) {
  const Icon = tapIcons[type] ?? Hand;
  return <Icon aria-hidden="true" size={16} />;
}

// One profile: its pictures and sections, and everything a person can do about it. Each
// profile is drawn afresh, so nothing of the one before (its overrides, a typed message)
// carries over.
export default function ProfileScreen({ ownEditor }: { ownEditor?: OwnProfileEditor }) {
  const { profileId = "" } = useParams();
  return <ProfilePage key={profileId} profileId={profileId} ownEditor={ownEditor} />;
}

// The same profile beside the list it was opened from, which then owns closing it and
// moving through its profiles; the app hands it to the grid (domain/screenSlots.tsx).
export function ProfilePanelView({ profileId, frame }: { profileId: string; frame: ProfilePanelFrame }) {
  return <ProfilePage key={profileId} profileId={profileId} panel={frame} />;
}

function ProfilePage({ profileId, panel, ownEditor: OwnEditor }: { profileId: string; panel?: ProfilePanelFrame; ownEditor?: OwnProfileEditor }) {
  const [search] = useSearchParams();
  const location = useLocation();
  const navigate = useNavigate();
  const { t, i18n } = useTranslation();
  const api = useDomainApi(makeProfilesApi, makeSafetyApi);
  const chat = useMemo(() => makeChatApi(pageServiceDeps), []);
  const queryClient = useQueryClient();
  const { userId } = useAuth();
  const shared = useProfileActions(userId);
  const prefs = usePreferences();
  useServerConfig();
  const pictureMode = usePictureMode();
  const reputationOn = useReputationFlag();
  const state = (location.state ?? {}) as RouteState;
  const returnTo = safeReturnTo(state.returnTo ?? search.get("returnTo"));
  const listIds = panel ? [...panel.listIds] : Array.isArray(state.profileIds) ? state.profileIds.map(String) : [];
  const snapshot = useMemo(() => userSnapshots(userId), [userId]);
  const { loaded, retry, reload } = useProfileLoad(profileId, { api, snapshot });
  // Editing happens in place, for the own profile, when the app hands the editor in.
  const [editing, setEditing] = useState(() => state.editOwnProfile === true);
  const now = useNow(30_000);
  const [overrides, setOverrides] = useState<{ favorite?: boolean; tapSentAt?: number; tapType?: number; hidden?: boolean }>({});
  const [reportOpen, setReportOpen] = useState(false);
  const [loggingEncounter, setLoggingEncounter] = useState(false);
  const [keywordOpen, setKeywordOpen] = useState(false);
  const [noteOpen, setNoteOpen] = useState(false);
  const [nicknaming, setNicknaming] = useState(false);
  const [photoAt, setPhotoAt] = useState<number | null>(null);
  const filterByTag = async (key: string, label: string) => {
    if (!userId) return;
    try {
      await applyTagAsOnlyFilter(queryClient, userId, key);
      showToast(t("browse_page.toasts.tag_filter_applied", { tag: label }), "success");
      void navigate("/");
    } catch (error) {
      console.warn("[profile] tag filter not stored", error);
    }
  };
  const [confirming, setConfirming] = useState<NetworkAction | "block" | null>(null);
  const [message, setMessage] = useState("");
  const [sending, setSending] = useState(false);
  const genders = useQuery({ ...profileQueries.genders(api), retry: 1 });
  const pronouns = useQuery({ ...profileQueries.pronouns(api), retry: 1 });
  const tagCategories = useQuery({ ...profileQueries.tagCategories(api, i18n.language), retry: 1 });
  const ownProfile = useQuery({ ...profileQueries.own(api), retry: 1 });
  const tagLabels = useMemo(() => {
    const out = new Map<string, string>();
    for (const category of tagCategories.data ?? [])
      for (const tag of Array.isArray(category.tags) ? (category.tags as { key?: unknown; label?: unknown }[]) : [])
        if (typeof tag.key === "string" && typeof tag.label === "string") out.set(tag.key, tag.label);
    return out;
  }, [tagCategories.data]);
  const ownTags = useMemo(() => {
    const tags = (ownProfile.data?.attributes as { tags?: unknown } | undefined)?.tags;
    return new Set(Array.isArray(tags) ? tags.filter((k): k is string => typeof k === "string") : []);
  }, [ownProfile.data]);

  useEffect(() => {
    if (loaded.status === "ready" && listIds.length > 0) prefetchNeighbours(queryClient, api, listIds, profileId);
    // The list is the route's; it does not change while the page is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded.status, profileId, api, queryClient]);

  const view: ProfileView | null = loaded.status === "ready" ? readProfile(loaded.raw) : null;
  const own = userId !== null && profileId === userId;
  const saved = loaded.status === "ready" && loaded.saved;
  // The private nickname the user gave comes before the name the profile gives itself.
  const nicknameInfo = useNicknames(own ? [] : [profileId]);
  const nickname = own ? null : (nicknameInfo.nicknames[profileId] ?? null);
  const seenName = nicknameInfo.seen[profileId];
  const name = nickname ?? view?.displayName ?? t("common.unknown_display_name");
  const sharing = useSharePicker(view ? { profileId, name, mediaHash: view.photos[0] ?? null } : null);
  const networkShown = reputationOn && view !== null && !view.official && !saved;
  const network = useProfileNetwork(profileId, userId, networkShown && !own);
  const networkAction = useNetworkAction(profileId, name, userId);

  const close = () => {
    if (panel) panel.onClose();
    else if (state.fromChat || state.backgroundLocation || state.stacked) navigate(-1);
    else navigate(returnTo, { replace: true });
  };
  const openOther = (id: string) => navigate(`/profile/${id}`, { state: { stacked: true, returnTo: location.pathname } });
  const step = (delta: number) => {
    const at = listIds.indexOf(profileId);
    const next = listIds[at + delta];
    if (at < 0 || !next) return;
    if (panel) panel.onStep(next);
    else navigate(`/profile/${next}`, { replace: true, state: { ...state } });
  };

  const runAction = (action: NetworkAction) => {
    if (confirmedActions.has(action)) setConfirming(action);
    else networkAction.mutate(action);
  };

  const toggleFavorite = async (on: boolean) => {
    setOverrides((o) => ({ ...o, favorite: on }));
    if (!(await shared.favorite(profileId, on, { announce: false }))) setOverrides((o) => ({ ...o, favorite: !on }));
  };

  const tap = async (type: number) => {
    if (!view) return;
    const at = clock();
    const current = tapState({ ...view, tapSent: overrides.tapType ?? view.tapSent }, overrides.tapSentAt ?? null, at);
    if (current.blocked) {
      showToast(t("profile_details.tap_already_sent_in_the_last"), "info");
      return;
    }
    setOverrides((o) => ({ ...o, tapSentAt: at, tapType: type }));
    try {
      await chat.tap(profileId, type);
      // The sent list on the interest screen shows this tap when it is next opened.
      void queryClient.invalidateQueries({ queryKey: interestKeys.lists(userId ?? "") });
      showToast(t("profile_details.actions.tap_sent"), "success");
      if (!prefs.developerMode && (await unlocksDeveloperMode(profileId, type))) await prefs.setPreferences({ developerMode: true });
    } catch (error) {
      setOverrides((o) => ({ ...o, tapSentAt: undefined, tapType: undefined }));
      showToast(errorText(error, t("browse_page.toasts.tap_failed")), "error");
    }
  };

  const sendQuick = async () => {
    setSending(true);
    try {
      await chat.sendText({ profileId }, message);
      setMessage("");
      showToast(t("profile_details.message_sent"), "success");
    } catch (error) {
      showToast(errorText(error, t("chat.errors.send_failed")), "error");
    } finally {
      setSending(false);
    }
  };

  const setHidden = async (hidden: boolean) => {
    if (await shared.hide(profileId, hidden)) setOverrides((o) => ({ ...o, hidden }));
  };

  const block = async () => {
    if (!(await shared.block(profileId))) return;
    if (panel) panel.onBlocked(profileId);
    else navigate(returnTo, { replace: true });
  };

  const menuEntries: NetworkAction[] = [];
  // Offered only once every part is known, so "Add as partner" never shows for a moment
  // while the user's own partner state is still on its way.
  if (networkShown && !own && network.reputation.data && network.links.data && network.partner.data && network.myPartner.data) {
    const mine = network.myPartner.data;
    const theirs = network.partner.data;
    menuEntries.push(
      ...menuActions(
        {
          status: theirs.status,
          ownPartner: mine.partner !== null,
          ownOutgoing: mine.outgoing.length > 0,
          theirPartner: theirs.partner !== null && theirs.partner.profileId !== userId,
        },
        network.links.data.status,
        network.reputation.data.knownByMe,
      ),
    );
  }

  const favorite = overrides.favorite ?? view?.favorite ?? false;
  const hidden = overrides.hidden ?? false;
  const tapNow = view ? tapState({ ...view, tapSent: overrides.tapType ?? view.tapSent }, overrides.tapSentAt ?? null, now) : null;
  const units = prefs.unitsPreset as Units;
  const online = view ? onlineState(view, now) : null;
  const distance = view ? distanceText(view.distanceMeters, view.distanceApproximate, units, i18n.language) : null;
  const listAt = listIds.indexOf(profileId);
  const partnerName = network.partner.data?.partner?.displayName ?? null;

  const actions = (
    <>
      {listAt > 0 && <IconButton label={t("profile_details.actions.previous")} icon={<ChevronLeft />} onClick={() => step(-1)} />}
      {listAt >= 0 && listAt < listIds.length - 1 && <IconButton label={t("profile_details.actions.next")} icon={<ChevronRight />} onClick={() => step(1)} />}
      {view && !own && !view.official && (
        <Menu trigger={<IconButton label={t("profile_details.actions.more")} icon={<MoreVertical />} />} align="end">
          {menuEntries.map((a) => (
            <MenuItem key={a} onSelect={() => runAction(a)} danger={a === "end_partner" || a === "remove_friend"}>
              {t(actionKeys[a])}
            </MenuItem>
          ))}
          {menuEntries.length > 0 && <MenuSeparator />}
          {sharing.offered && <MenuItem onSelect={sharing.open}>{t("chat.share_profile.action")}</MenuItem>}
          <MenuItem onSelect={() => setReportOpen(true)}>{t("profile_details.actions.report")}</MenuItem>
          <MenuItem onSelect={() => setNicknaming(true)}>{t(nickname ? "chat.edit_nickname" : "chat.set_nickname")}</MenuItem>
          {userId && <MenuItem onSelect={() => setKeywordOpen(true)}>{t("settings_automation.add_forbidden_keyword")}</MenuItem>}
          <MenuItem onSelect={() => void setHidden(!hidden)}>{t(hidden ? "profile_details.actions.unhide" : "profile_details.actions.hide")}</MenuItem>
          <MenuItem onSelect={() => setLoggingEncounter(true)}>{t("sexualHealth.log_encounter")}</MenuItem>
          {favorite && <MenuItem onSelect={() => setNoteOpen(true)}>{t("favorites.private_note")}</MenuItem>}
          <MenuItem danger onSelect={() => setConfirming("block")}>
            {t("profile_details.actions.block")}
          </MenuItem>
        </Menu>
      )}
      <IconButton label={t("profile_details.actions.close")} icon={<X />} onClick={close} />
    </>
  );

  // Leaving edit mode reads the own profile afresh, so the view shows what was saved.
  const stopEditing = () => {
    setEditing(false);
    void queryClient.invalidateQueries({ queryKey: profileKeys.own() });
    reload();
  };

  let body;
  // The editor reads the own profile itself, so it does not wait for the view's load.
  if (editing && own && OwnEditor)
    body = (
      <Suspense fallback={<Skeleton shape="block" height={240} />}>
        <OwnEditor onStop={stopEditing} />
      </Suspense>
    );
  else if (loaded.status === "loading")
    body = (
      <div className="pf-layout" aria-busy="true">
        <Skeleton shape="block" className="pf-skeleton-photo" />
        <div className="pf-column">
          <Skeleton width="50%" height={28} />
          <Skeleton width="30%" />
          <Skeleton shape="block" height={120} />
        </div>
      </div>
    );
  else if (loaded.status === "failed" || !view)
    body = <ErrorState title={loaded.status === "failed" ? loaded.message : t("browse_page.errors.load_profile_details")} onRetry={retry} />;
  else
    body = (
      <>
        {saved && (
          <Banner tone="warning" title={t("profile_details.showing_saved_profile")} className="pf-banner">
            {t("profile_details.this_persons_live_profile_isnt_available")}
          </Banner>
        )}
        <div className="pf-layout">
          <Photos view={view} name={name} mode={pictureMode} onOpen={setPhotoAt} />
          <div className="pf-column">
            <section className="pf-header" aria-label={name}>
              <p className="pf-title">
                <span className="pf-name">
                  <bdi>{name}</bdi>
                </span>
                {view.official ? <span className="pf-age">{t("profile_details.official_account")}</span> : view.age !== null && <span className="pf-age">{localNumber(view.age, i18n.language)}</span>}
                {view.verified && <VerifiedMark />}
              </p>
              {nickname && (
                <p className="pf-real-name">
                  {seenName?.previousName && seenName.previousName !== seenName.name
                    ? t("chat.nicknames.real_name_changed", { previous: seenName.previousName, name: seenName.name })
                    : t("chat.profile_name_name", { name: view.displayName ?? t("common.unknown_display_name") })}
                </p>
              )}
              <p className="pf-meta-line">
                {online?.kind === "online" && <span className="pf-online">{t("profile_details.online_now")}</span>}
                {distance && !view.official && <span>{distance}</span>}
                {view.locationSource === "visiting" && <span className="pf-mark">{t("profile_details.visiting")}</span>}
                {view.locationSource === "roaming" && <span className="pf-mark">{t("profile_details.roaming")}</span>}
                {view.isNew && <span className="pf-mark">{t("profile_details.recently_joined")}</span>}
              </p>
              {own ? (
                <div className="pf-actions">
                  <Button
                    variant="primary"
                    iconStart={<Pencil />}
                    onClick={() => (OwnEditor ? setEditing(true) : navigate(`/profile/${encodeURIComponent(profileId)}`, { state: { editOwnProfile: true } }))}
                  >
                    {t("profile_details.edit_profile")}
                  </Button>
                </div>
              ) : (
                <div className="pf-actions">
                  <Button
                    variant="primary"
                    iconStart={<MessageCircle />}
                    onClick={() => (state.fromChat ? navigate(-1) : navigate(`/chat?${new URLSearchParams({ targetProfileId: profileId, returnTo: location.pathname }).toString()}`))}
                  >
                    {t("profile_details.actions.message")}
                  </Button>
                  {!view.official && (
                    <>
                      <div className="pf-tap">
                        <Button
                          aria-pressed={tapNow?.sent !== null && tapNow?.sent !== undefined}
                          title={tapNow?.blocked ? t("profile_details.tap_already_sent_in_the_last") : undefined}
                          onClick={() => void tap(1)}
                        >
                          <TapIcon type={tapNow?.sent ?? 1} />
                          {t("profile_details.actions.tap")}
                          {tapNow?.mutual && <TapIcon type={1} />}
                        </Button>
                        <Menu trigger={<IconButton variant="secondary" label={t("profile_details.actions.tap_type")} icon={<ChevronDown />} />} align="start">
                          {tapTypes.map((type) => (
                            <MenuItem key={type} icon={<TapIcon type={type} />} onSelect={() => void tap(type)}>
                              {t(`profile_details.tap_types.${type}`)}
                            </MenuItem>
                          ))}
                        </Menu>
                      </div>
                      <IconButton
                        variant={favorite ? "primary" : "secondary"}
                        aria-pressed={favorite}
                        label={t(favorite ? "profile_details.actions.unfavorite" : "profile_details.actions.favorite")}
                        icon={<Heart fill={favorite ? "currentColor" : "none"} />}
                        onClick={() => void toggleFavorite(!favorite)}
                      />
                    </>
                  )}
                  {view.mapPosition && !saved && !view.official && (
                    <Button variant="ghost" iconStart={<MapPin />} onClick={() => navigate("/", { state: { mapFocus: { id: profileId, displayName: view.displayName, primaryMediaHash: view.photos[0] ?? null, mapPosition: view.mapPosition } } })}
                    >
                      {t("profile_details.show_on_map")}
                    </Button>
                  )}
                </div>
              )}
            </section>
            {networkShown && (
              <NetworkSection profileId={profileId} userId={userId} own={own} onOpenProfile={openOther} onOpenRequests={() => navigate("/settings/friends")} />
            )}
            <TravelPlans view={view} now={now} />
            <NowPost post={view.rightNow} upcoming={laterNowPosts(view.rightNow, view.rightNowUpcoming, now)} />
            {!own && <ChatHistory profileId={profileId} />}
            <Tags keys={view.attributes.tags} labels={tagLabels} own={own ? new Set() : ownTags} onPick={userId ? (key, label) => void filterByTag(key, label) : undefined} />
            <DetailSections view={view} units={units} genders={genders.data ?? []} pronouns={pronouns.data ?? []} partnerName={partnerName} />
            {!view.official && <SocialLinks social={view.social} />}
            <FavoriteSongs ids={view.songIds} />
            <AccountInfo view={view} />
            {!own && !view.official && (
              <section className="pf-section" aria-label={t("profile_details.actions.quick_message")}>
                {view.chatRequirement ? (
                  <p className="pf-hint">
                    {t(view.chatRequirement === "face" ? "profile_details.only_chats_with_profiles_showing_their" : "profile_details.only_chats_with_profiles_that_have")}
                  </p>
                ) : (
                  <form
                    className="pf-quick"
                    onSubmit={(e) => {
                      e.preventDefault();
                      if (message.trim()) void sendQuick();
                    }}
                  >
                    <TextField label={t("profile_details.actions.quick_message")} value={message} onChange={(e) => setMessage(e.target.value)} />
                    <IconButton type="submit" variant="primary" label={t("profile_details.actions.send_message")} icon={<Send />} disabled={!message.trim()} loading={sending} />
                  </form>
                )}
              </section>
            )}
          </div>
        </div>
        <ReportDialog
          open={reportOpen}
          onOpenChange={setReportOpen}
          name={name}
          rightNowPostId={typeof view.rightNow?.postId === "string" || typeof view.rightNow?.postId === "number" ? String(view.rightNow.postId) : null}
          send={(body) => api.reportProfile(profileId, { ...body })}
        />
        {photoAt !== null && (
          <MediaViewer
            title={name}
            me={userId ?? ""}
            start={photoAt}
            items={view.photos.map((hash, i) => ({
              key: hash,
              src: proxiedAddress(profileImageAddress(hash, "1024x1024")) as string,
              alt: t("profile_details.photo_n", { n: i + 1, count: view.photos.length }) + ` · ${name}`,
              about: { kind: "profile", imageHash: hash },
            }))}
            // A partner's photo can be answered; my own and the official account's can't.
            send={!own && !view.official ? (input) => chat.sendMessage(sendRequest({ profileId }, input)) : undefined}
            rule="app"
            onClose={() => setPhotoAt(null)}
          />
        )}
        {nicknaming && (
          <NicknameDialog profileId={profileId} displayName={view.displayName ?? ""} current={nickname} onClose={() => setNicknaming(false)} />
        )}
        {!own && <PrivateNoteDialog profileId={profileId} name={name} open={noteOpen} onOpenChange={setNoteOpen} />}
        {loggingEncounter && (
          <LogEncounterDialog
            person={{ profileId, displayName: name, conversationId: null, imageHash: view.photos[0] ?? null }}
            onClose={() => setLoggingEncounter(false)}
          />
        )}
        {sharing.view}
      </>
    );

  const confirmText =
    confirming === "end_partner"
      ? { title: t("profile_network.end_partnership_2"), description: t("profile_network.you_and_name_will_no_longer", { name }), label: t("profile_network.end_partnership") }
      : confirming === "remove_friend"
        ? { title: t("profile_network.remove_friend_2"), description: t("profile_network.the_friendship_with_name_disappears_from", { name }), label: t("profile_network.remove_friend") }
        : { title: t("profile_details.actions.block_title", { name }), description: t("profile_details.actions.block_description"), label: t("profile_details.actions.block") };

  // A profile that failed to load is not still loading: the title says so beside the error.
  const title = loaded.status === "ready" ? name : loaded.status === "failed" ? t("profile_details.unavailable_title") : t("common.loading");
  const content = (
    <>
      {body}
      {userId && view && (
        <AddKeywordDialog profileId={userId} text={view.about?.trim() || (view.displayName ?? "")} source="profile" open={keywordOpen} onOpenChange={setKeywordOpen} />
      )}
      <ConfirmDialog
        open={confirming !== null}
        onOpenChange={(open) => !open && setConfirming(null)}
        title={confirmText.title}
        description={confirmText.description}
        confirmLabel={confirmText.label}
        cancelLabel={t("common.cancel")}
        danger
        onConfirm={() => {
          if (confirming === "block") void block();
          else if (confirming) networkAction.mutate(confirming);
        }}
      />
    </>
  );
  if (panel)
    return (
      <section className="pf-screen pf-panel" aria-label={title} data-panel="/profile">
        <header className="pf-panel-head">
          <h2 className="pf-panel-title">{title}</h2>
          <div className="pf-panel-actions">{actions}</div>
        </header>
        <div className="pf-panel-body">{content}</div>
      </section>
    );
  return (
    <Screen title={title} width="full" data-screen="/profile" actions={actions} className="pf-screen">
      {content}
    </Screen>
  );
}
