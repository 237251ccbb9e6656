import { Compass, MapPin, Pencil, RefreshCw, SlidersHorizontal, Users } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router";
import { Button, EmptyState, ErrorState, IconButton, Screen, Skeleton, TextField, VirtualGrid, VisuallyHidden, showToast } from "../../kit";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { useServerConfig } from "../../startup/serverConfig";
import { useAuth } from "../../domain/auth/AuthProvider";
import { readAutomaticFix } from "../../domain/location/device";
import { encodeGeohash } from "../../domain/location/geohash";
import { applyAutomaticLocation, locationPreferences, setLocationPreferences, useLocationPreferences } from "../../domain/location/preferences";
import { geohashCentre } from "../../domain/location/geohash";
import { placeLabels } from "../../domain/location/geocoder";
import { setExploreLocation, useExploreLocation, type ExploreLocation } from "../../domain/location/explore";
import { useDomainApi } from "../../domain/useDomainApi";
import { makeLocationApi } from "../../domain/location/api";
import { CardTile } from "./CardTile";
import { ownCard, withOwnCard } from "./ownCard";
import { profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { rightNowKeys, makeRightNowApi } from "../../domain/right-now/api";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { tapMark, type Units } from "../../domain/browse/card";
import { readGridKey, useBrowseFeed } from "./feed";
import { AdConsentDialog, useAdRows } from "./AdRow";
import { GestureIntro } from "../../domain/browse/GestureIntro";
import { PullToRefresh } from "./PullToRefresh";
import { CardMenuArea, ProfilePanel } from "./GridGestures";
import { useGridGestures } from "./useGridGestures";
import { activeFilterCount, defaultSelection, enterExplore, gridCacheKey, nameFilter, readSelection, requestFilters, serviceSort, type BrowseSelection } from "../../domain/browse/filters";
import { selectionKey, selectionQuery, storeSelection } from "../../domain/browse/selection";
import { FilterSheet, quickLabelKeys } from "./sheets";
import { LocationSheet } from "./LocationSheet";
import { QuickFilterEditor } from "../../domain/appearance/QuickFilterEditor";
import { defaultGridQuick } from "../../prefs/schema";
import { BrowseMap } from "../../domain/map/BrowseMap";
import { ViewSwitch } from "../../domain/map/ViewSwitch";
import { mapOffered, useBrowseView } from "../../domain/map/viewMode";
import { readMapHandOver } from "../../domain/map/recenter";
import "./browse.css";

const REFRESH_MS = 300_000;
const NAME_PAUSE_MS = 350;

function useNow(intervalMs: number) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

// The signed-in start screen: the profiles near the browse location as a grid of cards.
export default function BrowseScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const api = useDomainApi(makeLocationApi, makeProfilesApi, makeRightNowApi);
  const prefs = usePreferences();
  // Card pictures are addressed on the media base: draw again once it is known.
  const server = useServerConfig();
  const pictureBase = server.mediaBase ?? server.apiBase;
  const { userId } = useAuth();
  const assignments = useAssignments();
  const location = useLocationPreferences(userId);
  const exploring = useExploreLocation(userId);
  const exploreGeohash = exploring?.geohash ?? null;
  const [nameText, setNameText] = useState("");
  const [takenName, setTakenName] = useState("");
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [locationOpen, setLocationOpen] = useState(false);
  const [quickEditorOpen, setQuickEditorOpen] = useState(false);
  const now = useNow(60_000);

  // The stored selection, read once per user and run; every later change is stored.
  const client = useQueryClient();
  // The grid's key needs the stored selection and location: unless the app's start asked
  // for them already, both are asked for with the first render, beside the offline copy,
  // rather than from the effects after it.
  useState(() => {
    if (userId !== null) void readGridKey(client, userId);
  });
  const stored = useQuery({ ...selectionQuery(userId ?? ""), enabled: userId !== null });
  const selection = useMemo(() => stored.data ?? defaultSelection(), [stored.data]);
  const selectionLoaded = stored.isSuccess;
  const changeSelection = useCallback(
    (next: BrowseSelection) => {
      if (!userId) return;
      storeSelection(client, userId, next).catch((error: unknown) => console.warn("[browse] filters not stored", error));
    },
    [client, userId],
  );

  // The name field is taken over after a pause; digits offer to open that profile instead.
  useEffect(() => {
    const timer = setTimeout(() => setTakenName(nameText), NAME_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [nameText]);
  const name = nameFilter(takenName);
  const sentName = name.kind === "name" ? name.name : undefined;

  const flags = useMemo(() => merged(assignments.sources), [assignments.sources]);
  const offersMap = mapOffered(flags.get("browse-views")?.value);
  const [view, setView] = useBrowseView(userId, offersMap);
  const [mapReload, setMapReload] = useState(0);
  // A card or spot handed over in the navigation state is shown on the map; the state is then dropped.
  const route = useLocation();
  const [mapFocus, setMapFocus] = useState<ReturnType<typeof readMapHandOver>>(null);
  const [seenState, setSeenState] = useState<unknown>(null);
  const handed = offersMap ? readMapHandOver(route.state) : null;
  if (route.state !== seenState) {
    setSeenState(route.state);
    if (handed) {
      setMapFocus(handed);
      if (view !== "map") setView("map");
    }
  }
  // Shown once: leaving the map lets it go, so opening the map later does not fly back to it.
  const [focusView, setFocusView] = useState(view);
  if (view !== focusView) {
    setFocusView(view);
    if (focusView === "map" && mapFocus) setMapFocus(null);
  }
  useEffect(() => {
    if (handed) void navigate(route.pathname, { replace: true, state: handed.rest });
  }, [handed, route.state, route.pathname, navigate]);
  // A selection handed over in the navigation state (another screen's "show these in the
  // grid") replaces the stored one, is stored, and leaves the state.
  const draft = (route.state as { browseFiltersDraft?: unknown } | null)?.browseFiltersDraft;
  useEffect(() => {
    if (draft === undefined || !userId) return;
    const rest: Record<string, unknown> = { ...(route.state as Record<string, unknown>) };
    delete rest.browseFiltersDraft;
    void client.cancelQueries({ queryKey: selectionKey(userId) }).then(() => changeSelection(readSelection(draft)));
    void navigate({ pathname: route.pathname, search: route.search }, { replace: true, state: Object.keys(rest).length > 0 ? rest : null });
  }, [draft, userId, client, changeSelection, navigate, route.state, route.pathname, route.search]);
  // The navigation's Browse chosen again: the grid goes back to its top.
  useEffect(() => {
    const toTop = () => document.querySelector(".bw-grid")?.scrollTo({ top: 0, behavior: "smooth" });
    window.addEventListener("browse-scroll-top", toTop);
    return () => window.removeEventListener("browse-scroll-top", toTop);
  }, []);
  const filters = requestFilters(selection, {
    name: sentName,
    offlineProfilesHours: prefs.offlineProfilesHours,
    reputation: flagOn(flags.get("profile-reputation")?.value),
    verification: flagOn(flags.get("profile-verification")?.value),
  });
  const sort = serviceSort(selection.sortBy);
  const key = location.geohash ? gridCacheKey(location.geohash, exploreGeohash, filters, sort) : null;

  const onFailureNotice = useCallback(
    (message: string) => showToast(message === "offline" ? t("browse_page.youre_offline_showing_the_last_saved") : message, "error"),
    [t],
  );
  const { state, load, loadMore } = useBrowseFeed(
    {
      key,
      locationLoading: location.isLoading || !selectionLoaded,
      request: { filters, sort, geohash: location.geohash, exploreGeohash, manual: location.geohash ? !location.useAutoLocation : undefined },
      fetchPage: api.getBrowseCards,
      fetchDetail: api.readProfileDetail,
      userId,
      timeoutText: t("browse_page.errors.load_timeout"),
    },
    onFailureNotice,
  );

  // A place set by its coordinates is named by the geocoder, unless another place was set meanwhile.
  const nameBrowseLocation = useCallback((geohash: string) => {
    const centre = geohashCentre(geohash);
    void placeLabels()
      .label(geohash, centre.lat, centre.lon)
      .then((found) => {
        if (found.label && locationPreferences().geohash === geohash) return setLocationPreferences({ locationName: found.label });
      })
      .catch((error: unknown) => console.warn("[browse] location not named", error));
  }, []);

  // Exploring another place: the sorts that only make sense here give way, and come back after.
  const sortBeforeExplore = useRef<BrowseSelection["sortBy"] | null>(null);
  const explore = useCallback(
    (place: ExploreLocation | null) => {
      if (place && !exploring) {
        sortBeforeExplore.current = selection.sortBy;
        changeSelection(enterExplore(selection));
      } else if (!place && exploring) {
        changeSelection({ ...selection, sortBy: sortBeforeExplore.current ?? "distance" });
        sortBeforeExplore.current = null;
      }
      setExploreLocation(userId, place);
    },
    [exploring, selection, changeSelection, userId],
  );

  // With automatic location on, the device's position is read once a run before the grid
  // settles; a failure keeps the stored place.
  const readDevice = useCallback(
    (again: boolean) =>
      applyAutomaticLocation(
        readAutomaticFix,
        encodeGeohash,
        (lat, lon) => t("browse_location.lat_lat_lon_lon", { lat: lat.toFixed(4), lon: lon.toFixed(4) }),
        again,
      )
        .then((outcome) => {
          if (outcome.kind === "too-rough") showToast(t("browse_location.your_device_can_only_roughly_estimate_2", { km: outcome.km }), "error", 8000);
          else if (outcome.kind === "updated") {
            api.setOwnPosition(outcome.geohash, false);
            nameBrowseLocation(outcome.geohash);
          }
        })
        .catch((error: unknown) => console.warn("[browse] device location not read", error)),
    [api, t, nameBrowseLocation],
  );
  useEffect(() => {
    if (!location.isLoading) void readDevice(false);
  }, [location.isLoading, readDevice]);

  // Every change of where or what loads the first page again, from the cache when it can.
  useEffect(() => {
    void load({ preferCache: true, showLoading: true });
  }, [key, location.isLoading, selectionLoaded, load]);

  const refresh = useCallback(() => {
    setMapReload((n) => n + 1);
    void readDevice(true).then(() => load({ preferCache: false, showLoading: false, notify: true }));
  }, [load, readDevice]);
  useEffect(() => {
    const timer = setInterval(() => void load({ preferCache: false, showLoading: false }), REFRESH_MS);
    const reconnected = () => void load({ preferCache: false, showLoading: false });
    window.addEventListener("tz:network-reconnected", reconnected);
    return () => {
      clearInterval(timer);
      window.removeEventListener("tz:network-reconnected", reconnected);
    };
  }, [load]);

  const reloadFresh = useCallback(() => void load({ preferCache: false, showLoading: false }), [load]);
  // The own card leads the list, named and pictured as the own profile is.
  const ownProfile = useQuery({ ...profileQueries.own(api), enabled: userId !== null });
  const ownRecord = ownProfile.data as { displayName?: unknown; primaryMediaHash?: unknown } | undefined;
  const ownName = typeof ownRecord?.displayName === "string" ? ownRecord.displayName : null;
  const ownPhoto = typeof ownRecord?.primaryMediaHash === "string" ? ownRecord.primaryMediaHash : null;
  const [ownStarted] = useState(() => Date.now());
  // The own running Now post marks the own card as others see it.
  const ownNow = useQuery({ queryKey: rightNowKeys.active(userId ?? ""), queryFn: () => api.getActiveRightNowPost(), enabled: userId !== null });
  const ownNowPost = ownNow.data ?? null;
  const listed = useMemo(
    () => withOwnCard(state.cards, userId ? ownCard(state.self, userId, { displayName: ownName, primaryMediaHash: ownPhoto }, ownStarted, ownNowPost, now) : null),
    [state.cards, state.self, userId, ownName, ownPhoto, ownStarted, ownNowPost, now],
  );
  const gestures = useGridGestures({ cards: listed, userId, favoritesOnly: selection.browseFilters.favorites, reload: reloadFresh });
  const adRows = useAdRows(flagOn(flags.get("grid-ads")?.value));
  const units = prefs.unitsPreset as Units;
  const filterCount = activeFilterCount(filters) - (filters.name ? 1 : 0);
  const offeredQuick = Object.keys(quickLabelKeys).filter((k) => k !== "upcoming" && k in selection.browseFilters);
  const quick = prefs.gridQuickFilters.filter((k) => offeredQuick.includes(k) && !(exploring && (k === "favorites" || k === "rightNow" || k === "hosting"))) as (keyof BrowseSelection["browseFilters"])[];

  const toolbar = (
    <div className="bw-toolbar">
      {exploring && (
        <div className="bw-exploring" role="status">
          <Compass aria-hidden="true" />
          <span>{t("browse_location.exploring_place", { place: exploring.label ?? exploring.geohash })}</span>
          <Button size="sm" variant="ghost" onClick={() => explore(null)}>
            {t("browse_location.stop_exploring")}
          </Button>
        </div>
      )}
      <div className="bw-toolbar-row">
        <TextField
          className="bw-search"
          label={t("browse_page.search_names")}
          type="search"
          value={nameText}
          onChange={(e) => setNameText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && name.kind === "profile") navigate(`/profile/${name.id}`);
          }}
        />
        {name.kind === "profile" && (
          <Button size="sm" onClick={() => navigate(`/profile/${name.id}`)}>
            {t("browse_page.open_profile_id", { id: name.id })}
          </Button>
        )}
      </div>
      <div className="bw-chips" role="group" aria-label={t("browse_page.quick_filters")}>
        {quick.map((k) => (
          <button
            key={k}
            type="button"
            className="bw-chip"
            aria-pressed={selection.browseFilters[k]}
            onClick={() => changeSelection({ ...selection, browseFilters: { ...selection.browseFilters, [k]: !selection.browseFilters[k] } })}
          >
            {t(quickLabelKeys[k])}
          </button>
        ))}
        <IconButton size="sm" label={t("customizability.edit_quick_filters")} icon={<Pencil />} onClick={() => setQuickEditorOpen(true)} />
      </div>
    </div>
  );

  const actions = (
    <>
      {offersMap && <ViewSwitch view={view} onChange={setView} />}
      <Button size="sm" variant="ghost" onClick={() => setLocationOpen(true)}>
        <MapPin aria-hidden="true" />
        <VisuallyHidden>{t("browse_page.change_location")}: </VisuallyHidden>
        <span className="bw-location-name">{exploring ? (exploring.label ?? exploring.geohash) : (location.locationName ?? t("browse_location.no_location"))}</span>
      </Button>
      <IconButton label={t("browse_page.refresh")} icon={<RefreshCw />} onClick={refresh} />
      <Button size="sm" onClick={() => setFiltersOpen(true)} aria-label={filterCount > 0 ? t("browse_page.filters_active", { count: filterCount }) : t("browse_page.filters")}>
        <SlidersHorizontal aria-hidden="true" /> {t("browse_page.filters")}
        {filterCount > 0 && <span className="bw-count" aria-hidden="true">{filterCount}</span>}
      </Button>
    </>
  );

  let body;
  if (view === "map" && userId)
    body = (
      <BrowseMap
        profileId={userId}
        request={{ filters, geohash: location.geohash, exploreGeohash, manual: location.geohash ? !location.useAutoLocation : undefined }}
        explore={exploring}
        onExplore={explore}
        focus={mapFocus?.card ?? null}
        focusSpot={mapFocus?.spot ?? null}
        reload={mapReload}
        onOpen={(id, ids) => navigate(`/profile/${id}`, { state: { returnTo: "/", profileIds: ids } })}
      />
    );
  else if (state.status === "no-location")
    body = (
      <EmptyState
        icon={<MapPin />}
        title={t("browse_page.set_your_location_to_get_started")}
        description={<Button variant="primary" onClick={() => setLocationOpen(true)}>{t("browse_page.set_location")}</Button>}
      />
    );
  else if (state.status === "loading" && state.slow) body = <ErrorState title={t("browse_page.errors.loading_slow")} onRetry={() => void load({ preferCache: false })} />;
  else if (state.status === "loading")
    body = (
      <div className="bw-skeleton" aria-busy="true">
        {Array.from({ length: 30 }, (_, i) => (
          <Skeleton key={i} shape="block" className="bw-skeleton-cell" />
        ))}
      </div>
    );
  else if (state.status === "error")
    body = <ErrorState title={t("browse_page.could_not_load_browse_feed")} description={state.error ?? undefined} onRetry={() => void load({ preferCache: false })} />;
  else if (gestures.shown.length === 0) body = <EmptyState icon={<Users />} title={t("browse_page.no_nearby_profiles_returned")} />;
  else
    body = (
      <>
        {state.savedAt !== null && <p className="bw-saved">{t("browse_page.saved_time", { time: new Date(state.savedAt).toLocaleString() })}</p>}
        <CardMenuArea gestures={gestures} ownId={userId}>
          <PullToRefresh onRefresh={refresh}>
            <VirtualGrid
              className="bw-grid"
              roving
              aria-label={t("browse_page.profiles")}
              items={gestures.shown}
              getKey={(c) => c.id}
              minColumnWidth={150}
              aspectRatio={3 / 4}
              overscan={3}
              onEndReached={() => void loadMore()}
              {...adRows}
              renderItem={(card) => (
                <CardTile
                  card={card}
                  mediaBase={pictureBase}
                  now={now}
                  units={units}
                  showLastOnline={prefs.showLastOnline}
                  showPopular={selection.sortBy !== "distance" && selection.sortBy !== "default"}
                  onOpen={gestures.click}
                  tapping={gestures.tapping.get(card.id)}
                  tapMark={gestures.taps ? tapMark(card.id, gestures.taps, now) : null}
                />
              )}
            />
          </PullToRefresh>
        </CardMenuArea>
        <GestureIntro hasCards={gestures.shown.length > 0} hasLocation={location.geohash !== null} />
        {state.pageLoading && <p className="bw-more" role="status">{t("browse_page.loading")}</p>}
      </>
    );

  return (
    <Screen title={t("nav.browse")} width="full" data-screen="/" actions={actions} toolbar={toolbar} className="bw-screen">
      {body}
      <ProfilePanel gestures={gestures} />
      <AdConsentDialog />
      {filtersOpen && (
        <FilterSheet
        open
        onOpenChange={setFiltersOpen}
        selection={selection}
        quickFilters={Object.keys(quickLabelKeys)}
        exploring={exploring !== null}
        onApply={changeSelection}
      />
      )}
      {quickEditorOpen && (
        <QuickFilterEditor
          open
          onOpenChange={setQuickEditorOpen}
          chosen={prefs.gridQuickFilters}
          offered={offeredQuick}
          defaults={defaultGridQuick}
          labelOf={(k) => t(quickLabelKeys[k]!)}
          onChange={(next) => void prefs.setPreferences({ gridQuickFilters: next }).catch((e: unknown) => console.warn("[browse] quick filters not stored", e))}
        />
      )}
      {locationOpen && (
        <LocationSheet
          open
          onOpenChange={setLocationOpen}
          userId={userId}
          browseGeohash={location.geohash}
          browseLabel={location.locationName}
          exploring={exploring}
          allowExplore
          onSet={(place) => {
            setLocationOpen(false);
            if (exploring) explore(null);
            setLocationPreferences({ geohash: place.geohash, locationName: place.label, useAutoLocation: place.automatic })
              .then(() => place.automatic && nameBrowseLocation(place.geohash))
              .catch((error: unknown) => console.warn("[browse] location not stored", error));
            api.setOwnPosition(place.geohash, !place.automatic);
          }}
          onExplore={(place) => {
            if (place) setLocationOpen(false);
            explore(place);
          }}
        />
      )}
    </Screen>
  );
}
