// The calls the app may make of the service, as the UI's REST catalogue and the native
// side's account, session, signing and upload calls name them: method, path, the query keys
// a call may carry and the shape of its body. The world refuses every other request before
// any area sees it, so a suite cannot pass on a call the real service would not know.

#include "tests/support/world/catalogue.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <vector>

namespace qarvo::testing::world {

namespace {

// Query keys: the names allowed, space-separated; "*" for any.
// Body: "-" none; "*" anything; "raw" bytes of a picture or a video (or nothing);
// "{a b}" a JSON object with at most these members; "{}*" any JSON object.
struct Entry {
  // Compared byte for byte with the request's method, so case counts.
  std::string_view method;
  // A segment such as `{id}` stands for exactly one segment of the request's path. The name inside
  // the braces is for the reader; matching ignores it.
  std::string_view path;  // under "/api/v1" unless it begins with "!"
  // An empty string allows no key at all. The check is on names alone: no key is required, and
  // values are not looked at.
  std::string_view query;
  // The braces are part of the notation and are cut off before the member names are split, so a
  // new shape has to keep one of these exact forms.
  std::string_view body;
};

// The browse filters, which the Now feed sends too (without `name`).
#define QARVO_FILTERS                                                                                           \
  "online hasAlbum hasPhoto hasFace verified notRecentlyChatted fresh rightNow hosting favorites popular "      \
  "hasExplicitPhotos visiting matchesMe couples ageMin ageMax heightCmMin heightCmMax weightGramsMin "          \
  "weightGramsMax maxDistanceMeters genders tribes tribesInto lookingFor relationshipStatuses bodyTypes "       \
  "sexualPositions meetAt acceptsNsfw ethnicities sexualHealth vaccines smoking genitals circumcised dickSize " \
  "orientations interestedInGenders interestedInCouples tags authenticityMin seenWithinHours"

// Order matters, because `off_catalogue` lets the first entry that matches both path and method
// decide. GET "/profiles/nearby" fits its own entry and also "/profiles/{id}"; standing first, its
// own entry applies and the browse filters pass. Below "/profiles/{id}", which takes no query, the
// same request would be refused at its first filter.
constexpr Entry kCatalogue[] = {
    // Outside "/api/v1": the status probe and the download host's release list.
    {"GET", "!/status", "", "-"},
    {"GET", "!/releases/releases.json", "", "-"},

    // Account, configuration and flags.
    {"GET", "/config", "", "-"},
    {"GET", "/flags", "geohash", "-"},
    {"GET", "/me", "", "-"},
    {"GET", "/legal/{kind}", "", "-"},
    {"GET", "/me/legal", "", "-"},
    {"PUT", "/me/legal", "", "{termsVersion privacyVersion consents}"},
    {"DELETE", "/me/legal/profile-health", "", "-"},
    {"DELETE", "/me/legal/map-visibility", "", "-"},
    {"DELETE", "/me/health", "", "-"},
    {"GET", "/me/warnings", "", "-"},
    {"DELETE", "/me/warnings", "", "-"},
    {"POST", "/me/email/change", "", "{email password}"},
    {"PUT", "/me/email", "", "{code}"},
    {"POST", "/me/email/code", "", "-"},
    {"POST", "/me/email/verify", "", "{code}"},
    {"GET", "/me/data-export", "", "-"},
    {"POST", "/me/data-export", "", "-"},
    {"DELETE", "/me/data-export", "", "-"},
    {"POST", "/me/deletion-code", "", "-"},
    {"DELETE", "/me", "code", "-"},
    {"GET", "/me/inviter", "", "-"},
    {"POST", "/me/inviter/answer", "", "{known}"},
    {"GET", "/me/invites", "", "-"},
    {"POST", "/me/invites", "", "-"},
    {"DELETE", "/me/invites/{code}", "", "-"},
    {"GET", "/me/settings", "", "-"},
    {"PATCH", "/me/settings", "", "{}*"},
    {"POST", "/me/events/{id}/ack", "", "-"},

    // Profiles and browsing.
    {"GET", "/profiles/nearby", QARVO_FILTERS " name sort exploreGeohash geohash manual cursor", "-"},
    {"GET", "/profiles/heatmap", "lat lon spanDegrees", "-"},
    {"GET", "/explore/places", "", "-"},
    {"GET", "/profiles/{id}", "", "-"},
    {"GET", "/profiles", "ids", "-"},
    {"POST", "/profiles/{id}/views", "", "-"},
    {"GET", "/me/profile", "", "-"},
    {"PATCH", "/me/profile", "", "{}*"},
    {"POST", "/me/profile/setup-done", "", "-"},
    {"GET", "/me/profile/media", "", "-"},
    {"PUT", "/me/profile/media", "", "{hashes}"},
    {"DELETE", "/me/profile/media/{hash}", "", "-"},
    {"POST", "/media/profile", "thumbnail thumbnailTop thumbnailBottom thumbnailLeft thumbnailRight durationMs startMs",
     "raw"},
    {"POST", "/me/travel-plans", "", "{}*"},
    {"PUT", "/me/travel-plans/{id}", "", "{}*"},
    {"DELETE", "/me/travel-plans/{id}", "", "-"},
    {"PUT", "/me/songs", "", "{songIds}"},
    {"GET", "/catalogs", "", "-"},
    {"GET", "/me/location", "", "-"},
    {"PUT", "/me/location", "", "{geohash manual}"},
    {"GET", "/me/verification", "", "-"},
    {"POST", "/me/verification/pose", "", "-"},
    {"POST", "/me/verification", "consent", "raw"},
    {"DELETE", "/me/verification", "", "-"},
    {"GET", "/me/insights", "", "-"},
    {"PUT", "/me/insights/visibility", "", "{showToOthers}"},
    {"GET", "/profiles/{id}/insights", "", "-"},
    {"GET", "/profiles/{id}/reputation", "", "-"},
    {"PUT", "/profiles/{id}/known", "", "-"},
    {"DELETE", "/profiles/{id}/known", "", "-"},
    {"GET", "/profiles/{id}/links", "", "-"},
    {"GET", "/me/links", "", "-"},
    {"PUT", "/profiles/{id}/link", "", "-"},
    {"DELETE", "/profiles/{id}/link", "", "-"},
    {"GET", "/profiles/{id}/partner", "", "-"},
    {"GET", "/me/partner", "", "-"},
    {"PUT", "/profiles/{id}/partner", "", "-"},
    {"DELETE", "/profiles/{id}/partner", "", "-"},

    // Safety.
    {"GET", "/me/blocks", "", "-"},
    {"GET", "/me/blocked-by", "", "-"},
    {"PUT", "/profiles/{id}/block", "", "-"},
    {"DELETE", "/profiles/{id}/block", "", "-"},
    {"DELETE", "/me/blocks", "", "-"},
    {"GET", "/me/hides", "", "-"},
    {"PUT", "/profiles/{id}/hide", "", "-"},
    {"DELETE", "/profiles/{id}/hide", "", "-"},
    {"DELETE", "/me/hides", "", "-"},
    {"PUT", "/profiles/{id}/report", "", "{}*"},
    {"GET", "/profiles/{id}/report", "", "-"},

    // Conversations and messages.
    {"GET", "/conversations",
     "cursor unread favorites online rightNow verified couples needsReply maxDistanceMeters positions genders ageMin "
     "ageMax pinned activeFrom activeBefore",
     "-"},
    {"GET", "/conversations/{id}/messages", "before limit ids", "-"},
    {"GET", "/me/events", "after", "-"},
    {"GET", "/messages/{id}", "", "-"},
    {"POST", "/messages", "", "{}*"},
    {"PATCH", "/conversations/{id}", "", "{pinned muted autoTranslate hideReadReceipts}"},
    {"DELETE", "/conversations/{id}", "", "-"},
    {"PUT", "/conversations/{id}/read", "", "{messageId receipt}"},
    {"PUT", "/conversations/{id}/typing", "", "{typing}"},
    {"PATCH", "/messages/{id}", "", "{text}"},
    {"DELETE", "/messages/{id}", "for", "-"},
    {"PUT", "/messages/{id}/reaction", "", "{type}"},
    {"POST", "/messages/{id}/translation", "", "{language}"},
    {"GET", "/conversations/{id}/media", "direction", "-"},
    {"PUT", "/me/media/{mediaId}", "", "-"},
    {"GET", "/me/media", "conversationId", "-"},
    {"DELETE", "/me/media/{mediaId}", "", "-"},
    {"POST", "/media/chat", "durationMs startMs looping", "raw"},
    {"GET", "/stickers", "", "-"},

    // Albums.
    {"GET", "/me/albums", "", "-"},
    {"POST", "/albums", "", "{name}"},
    {"GET", "/albums/{id}", "", "-"},
    {"PATCH", "/albums/{id}", "", "{name}"},
    {"DELETE", "/albums/{id}", "", "-"},
    {"POST", "/albums/{id}/items", "width height announce startMs durationMs", "raw"},
    {"POST", "/albums/{id}/items/from-media", "", "{mediaIds announce}"},
    {"PUT", "/albums/{id}/items/order", "", "{itemIds}"},
    {"DELETE", "/albums/{id}/items/{itemId}", "", "-"},
    {"GET", "/albums/{id}/items/{itemId}/poster", "", "-"},
    {"PUT", "/albums/{id}/shares", "", "{profiles}"},
    {"DELETE", "/albums/{id}/shares/{profileId}", "", "-"},
    {"GET", "/albums/{id}/shares", "", "-"},
    {"GET", "/albums/shared", "favorites online videoOnly", "-"},
    {"GET", "/profiles/{id}/albums", "", "-"},
    {"POST", "/albums/{id}/views", "", "-"},
    {"POST", "/albums/{id}/items/{itemId}/views", "", "-"},

    // Group chats.
    {"POST", "/groups", "", "{name profileIds}"},
    {"GET", "/groups/{id}", "", "-"},
    {"GET", "/me/group-invites", "", "-"},
    {"PATCH", "/groups/{id}", "", "{name slowModeSeconds}"},
    {"POST", "/groups/{id}/members", "", "{profileIds}"},
    {"PATCH", "/groups/{id}/members/{profileId}", "", "{role}"},
    {"DELETE", "/groups/{id}/members/{profileId}", "", "-"},
    {"PUT", "/groups/{id}/membership", "", "-"},
    {"PUT", "/groups/{id}/albums/{albumId}", "", "{expiration}"},

    // Video calls.
    {"POST", "/calls", "", "{profileId}"},
    {"PUT", "/calls/{channelId}/participation", "", "-"},
    {"DELETE", "/calls/{channelId}/participation", "", "-"},
    {"POST", "/me/calls/token", "", "-"},

    // Favorites, taps and views.
    {"PUT", "/profiles/{id}/favorite", "", "{note phoneNumber}"},
    {"DELETE", "/profiles/{id}/favorite", "", "-"},
    {"GET", "/me/favorites", "", "-"},
    {"POST", "/profiles/{id}/taps", "", "{type}"},
    {"GET", "/me/taps", "direction", "-"},
    {"GET", "/me/views", "", "-"},
    {"GET", "/me/views/summary", "", "-"},

    // Saved phrases, nicknames and automation.
    {"GET", "/me/phrases", "", "-"},
    {"POST", "/me/phrases", "", "{text}"},
    {"DELETE", "/me/phrases/{id}", "", "-"},
    {"POST", "/me/phrases/{id}/uses", "", "-"},
    {"GET", "/me/nicknames", "", "-"},
    {"PUT", "/profiles/{id}/nickname", "", "{nickname}"},
    {"DELETE", "/profiles/{id}/nickname", "", "-"},
    {"GET", "/me/automation", "", "-"},
    {"PATCH", "/me/automation", "", "{}*"},

    // Right now.
    {"GET", "/rightnow/posts", QARVO_FILTERS " sort spots post geohash", "-"},
    {"POST", "/rightnow/posts", "", "{}*"},
    {"PATCH", "/rightnow/posts/{id}", "", "{}*"},
    {"POST", "/rightnow/posts/{id}/cancel", "", "-"},
    {"GET", "/me/rightnow/post", "", "-"},
    {"GET", "/me/rightnow/upcoming", "", "-"},
    {"GET", "/me/rightnow/requests", "direction", "-"},
    {"POST", "/rightnow/posts/{id}/requests", "", "-"},
    {"PUT", "/rightnow/requests/{id}", "", "{status}"},
    {"GET", "/rightnow/posts/{id}/group", "", "-"},
    {"POST", "/rightnow/posts/{id}/leave", "", "-"},
    {"PUT", "/rightnow/posts/{id}/attendance", "", "{state minutes geohash}"},
    {"PUT", "/rightnow/posts/{id}/report", "", "{}*"},
    {"GET", "/rightnow/posts/{id}/report", "", "-"},
    {"POST", "/media/rightnow",
     "cropTop cropBottom cropLeft cropRight thumbnailTop thumbnailBottom thumbnailLeft thumbnailRight rotate "
     "flipVertical",
     "raw"},

    // Cruising spots.
    {"GET", "/cruising/spots", "geohash", "-"},
    {"GET", "/cruising/spots/{id}", "", "-"},
    {"POST", "/cruising/spots", "", "{}*"},
    {"PATCH", "/cruising/spots/{id}", "", "{name description geohash}"},
    {"DELETE", "/cruising/spots/{id}", "", "-"},
    {"PUT", "/cruising/spots/{id}/vote", "", "{vote geohash}"},
    {"POST", "/cruising/spots/{id}/photo", "geohash", "raw"},
    {"DELETE", "/cruising/spots/{id}/photo", "", "-"},
    {"PUT", "/cruising/spots/{id}/photo/report", "", "{}"},
    {"POST", "/cruising/spots/{id}/requests", "", "{handle}"},
    {"PUT", "/me/cruising/check-in", "", "{spotId geohash anonymous note}"},
    {"DELETE", "/me/cruising/check-in", "", "-"},
    {"PUT", "/me/cruising/arrival", "", "{spotId minutes anonymous note}"},
    {"DELETE", "/me/cruising/arrival", "", "-"},

    // Sexual-health tracker.
    {"GET", "/me/prep/doses", "today", "-"},
    {"PUT", "/me/prep/doses/{date}", "today", "{id takenAt scheme role note}"},
    {"DELETE", "/me/prep/doses/{date}", "today scheme id", "-"},
    {"GET", "/me/encounters", "", "-"},
    {"POST", "/me/encounters", "", "{}*"},
    {"PATCH", "/me/encounters/{id}", "", "{}*"},
    {"DELETE", "/me/encounters/{id}", "", "-"},
    {"POST", "/me/health/import", "", "{}*"},

    // Ads and issues.
    {"GET", "/ads/slot", "format", "-"},
    {"POST", "/ads/{id}/events", "", "{type}"},
    {"POST", "/issues", "", "{}*"},
    {"GET", "/issues", "search kind status cursor limit", "-"},

    // The native side's own calls: sign-in and accounts, the session, the device key, the
    // push token and the realtime upgrade.
    {"POST", "/auth/login", "", "{}*"},
    {"POST", "/auth/register", "", "{}*"},
    {"GET", "/auth/{provider}/start", "*", "-"},
    {"POST", "/auth/{provider}", "", "{}*"},
    {"POST", "/auth/{provider}/register", "", "{}*"},
    {"PUT", "/me/password", "", "{currentPassword newPassword}"},
    {"POST", "/auth/email/confirm", "", "{code email}"},
    {"POST", "/auth/password/forgot", "", "{email}"},
    {"POST", "/auth/password/reset", "", "{code email password}"},
    {"PUT", "/me/ban/agreement", "", "*"},
    {"POST", "/auth/ban-appeal", "", "{}*"},
    {"POST", "/auth/refresh", "", "{geohash refreshToken}"},
    {"POST", "/auth/logout", "", "{refreshToken}"},
    {"POST", "/me/device-key/challenge", "", "-"},
    {"PUT", "/me/device-key", "", "{keyId publicKey signature}"},
    {"PUT", "/me/push-token", "", "*"},
    {"DELETE", "/me/push-token", "", "*"},
    {"GET", "/ws", "", "-"},

    // Where the catalogue names an outside service that needs a key (the GIF search's), the
    // app asks the service for it instead of carrying it.
    {"GET", "/config/gifs", "", "-"},
};

#undef QARVO_FILTERS

// Splits a query list or the inside of a body shape into names; a slash separates just as a space
// does. The results are views into `text`, so the characters behind it must outlive them. The
// table's string literals last for the whole run.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '/')) ++i;
    // `i` now rests on the first character of a word, or at the end of the text if nothing but
    // separators was left.
    auto end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '/') ++end;
    // Trailing separators bring `i` to the end with no word behind them. Without this test " name
    // " would give "name" and then an empty name, and an empty query key would pass as allowed.
    if (end > i) out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// Compares segment by segment, so leading, trailing and doubled slashes make no difference:
// "/api/v1//me/" matches "/api/v1/me". Fixed segments must be equal, case included, and the
// request's path is compared as it arrived, without percent-decoding.
bool catalogue_path_matches(std::string_view pattern, std::string_view path) {
  auto want = path_segments(pattern);
  auto got = path_segments(path);
  // With equal counts the loop can index both lists by `i`, and a pattern cannot match a mere
  // prefix: "/api/v1/me" does not accept "/api/v1/me/legal".
  if (want.size() != got.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // More than two characters means there is a name between the braces; a bare "{}" is compared
    // as ordinary text.
    if (want[i].size() > 2 && want[i].front() == '{' && want[i].back() == '}') {
      if (got[i].empty()) return false;
      continue;
    }
    if (want[i] != got[i]) return false;
  }
  return true;
}

// Undoes percent-encoding in a query key, so that `age%4Din` is compared as "ageMin". A "+" stays
// a plus sign, and a "%" without two hex digits after it is copied as it stands.
std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `i + 2` has to be a valid index: in "a%20" the "%" is at 1 and 3 is below the size 4, while
    // in "a%2" it is not and the "%" is kept. The cast is needed because `isxdigit` is undefined
    // for negative `char` values.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Both characters are known to be hex digits here, so `stoi` cannot throw; "41" gives 65,
      // the letter A.
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      // Steps over the two digits; the loop's own increment steps over the "%".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Lists the decoded key of each pair in order, repeats included. Empty pairs are dropped, so
// "a=1&&b" gives "a" and "b". A pair such as "=x" does give an empty key, which no list from
// `words` can contain.
std::vector<std::string> query_keys(std::string_view query) {
  std::vector<std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    // The pair is cut before it is decoded, so an encoded "&" or "=" stays part of the key. With
    // no "=" in the pair, `find` gives `npos` and the whole pair is the key.
    if (!pair.empty()) out.push_back(decode(pair.substr(0, pair.find('='))));
    // Must come before the line below: `npos + 1` wraps to 0, which would remove nothing and loop
    // for ever on the last pair.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Turns an entry's path into the form requests carry: "/me" becomes "/api/v1/me", and "!/status"
// becomes "/status".
std::string api_path_of(const Entry& e) {
  return e.path.starts_with('!') ? std::string(e.path.substr(1)) : "/api/v1" + std::string(e.path);
}

// Returns nothing when the body fits the entry's shape, otherwise a phrase naming the misfit. Only
// the top-level member names are checked; the types of the values and anything nested in them pass
// unseen.
std::optional<std::string> body_fault(const Entry& e, const RecordedRequest& request) {
  const std::string_view shape = e.body;
  // These bodies are not parsed at all, since picture and video bytes are not JSON.
  if (shape == "*" || shape == "raw") return std::nullopt;
  if (shape == "-") {
    if (request.body.empty()) return std::nullopt;
    return "a body where the call takes none";
  }
  // This has to precede the parse, because empty text is not valid JSON and would be refused
  // below.
  if (request.body.empty()) return std::nullopt;  // the members are all optional
  // The `false` turns exceptions off: malformed text yields a discarded value, which the next line
  // reports as a fault.
  auto parsed = nlohmann::json::parse(request.body, nullptr, false);
  // Valid JSON of another kind, such as `[1]` or `null`, is refused too.
  if (parsed.is_discarded() || !parsed.is_object()) return "a body that is not a JSON object";
  // Must be settled before the braces are cut off: `substr(1, 1)` of "{}*" is "}", which would
  // then be the one member allowed.
  if (shape == "{}*") return std::nullopt;
  // Drops the outer braces, so "{code email}" leaves "code email". The shape "{}" leaves nothing,
  // and then an object with any member is refused.
  auto allowed = words(shape.substr(1, shape.size() - 2));
  for (const auto& [key, value] : parsed.items()) {
    // The binding has to name both parts; the cast marks the value as deliberately unused.
    static_cast<void>(value);
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return "body member `" + key + "` the call does not take";
  }
  return std::nullopt;
}

}  // namespace

// Tells which paths the catalogue rules on. The slash after "v1" matters: without it "/api/v10/me"
// would count as covered.
bool catalogue_covers(std::string_view path) {
  return path.starts_with("/api/v1/") || path == "/api/v1" || path == "/status" || path == "/releases/releases.json";
}

// Returns nothing if the request may go on, otherwise the reason it is refused. For GET
// "/api/v1/me" with the query "x=1", the "/me" entry matches, its query list is empty, and the
// answer names the key `x`.
std::optional<std::string> off_catalogue(const RecordedRequest& request) {
  // Nothing returned here means "not ruled on" rather than "known". The room address "/rooms" that
  // the call answers carry falls under this.
  if (!catalogue_covers(request.path)) return std::nullopt;
  // Remembers that some entry had this path, so the last line can tell a wrong method from an
  // unknown route.
  bool path_known = false;
  for (const auto& e : kCatalogue) {
    if (!catalogue_path_matches(api_path_of(e), request.path)) continue;
    // Set before the method is compared: a POST to "/api/v1/flags" matches the path of a GET entry
    // alone and is reported as a wrong method.
    path_known = true;
    if (e.method != request.method) continue;
    // Without this test `words` would return "*" as an ordinary name and every real key would be
    // refused.
    if (e.query != "*") {
      auto allowed = words(e.query);
      for (const auto& key : query_keys(request.query))
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
          return "query key `" + key + "` the call does not take";
    }
    // The body comes after the query, so a request at fault in both is reported for its query key.
    if (auto fault = body_fault(e, request)) return fault;
    // The release list is GitHub-style JSON and is asked for by its own media type.
    if (request.path == "/releases/releases.json") {
      // The header has to equal this one media type exactly; a list of types or an added parameter
      // is refused, and a missing header is shown as "(none)".
      auto accept = request.header("accept");
      if (!accept || *accept != "application/vnd.github+json")
        return "accept `" + accept.value_or(std::string("(none)")) + "`, not application/vnd.github+json";
    }
    // The first entry with this path and method settles the matter, and later ones are not
    // consulted.
    return std::nullopt;
  }
  // Reached when no entry matched both path and method; faults in the query or body have returned
  // already.
  return path_known ? "a method the route does not take" : "a route the service does not have";
}

// Splits a path at its slashes, so "/api/v1/me" gives "api", "v1" and "me", while "" and "/" give
// an empty list. The segments are views into `path`, whose characters must outlive the result.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    // Slashes are stepped over one at a time, so a run of them yields no empty segment.
    if (path[i] == '/') {
      ++i;
      continue;
    }
    auto end = path.find('/', i);
    // The last segment has no slash after it and runs to the end of the path.
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(i, end - i));
    // `i` now rests on a slash or at the end, so the next round either skips the slash or stops.
    i = end;
  }
  return out;
}

}  // namespace qarvo::testing::world
