// The own profile as its editor sees it: details, the words the service refuses, media
// with processing states, trips, favourite songs and the set-up mark, plus the music
// service the song picker searches. Every PATCH body is kept so a test can check that
// only changed fields were sent (README.md, "Profile editor").

#include "tests/support/world/world.hpp"

#include "codec/text.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

namespace qarvo::testing::world {

namespace profile_edit {

// Plays the service behind the profile editor, together with a small music catalogue that has
// tokens of its own. The handlers share one state object, which creates a profile's details on
// first use and fills them from the account's photo. Name, about text, age, main photo and
// distance sharing are kept on the world's account, the rest in the details, and own_record merges
// both into one reply. The music search and track routes accept only tokens handed out by the
// token route and not yet expired. Control commands read and change this same state.
struct OwnDetails {
  nlohmann::json attributes = nlohmann::json::object();
  nlohmann::json visibility = {
      {"showAge", true}, {"showPosition", false}, {"showTribes", false}, {"showOrientation", true}};
  nlohmann::json social = nlohmann::json::object();
  std::optional<bool> setup_done;  // unset: whether the account has a name
  nlohmann::json travel_plans = nlohmann::json::array();
  nlohmann::json song_ids = nlohmann::json::array();
  nlohmann::json media = nlohmann::json::array();  // {hash, type, state, rejectionReason}
  // Hashes in display order, the first being the primary photo. The PUT route accepts only hashes
  // already listed in media.
  std::vector<std::string> slots;
  nlohmann::json patches = nlohmann::json::array();  // every PATCH body, as received
  int next_trip = 1;
  // Used for uploads and for photos made by the control command; their hashes start with "u" and
  // "m", so the two kinds stay apart.
  int next_upload = 1;
};

struct EditState {
  // A std::map keeps references to its values valid when other profiles are added, so a handler
  // can hold on to what of() returned.
  std::map<std::string, OwnDetails> by_profile;
  std::vector<std::string> banned = {"spamword", "forbidden"};
  // The music service's tokens still taken; the test can make them all stale at once.
  std::set<std::string> music_tokens;
  int next_music_token = 1;

  // Finds or creates the details of an account. The photo is copied in only at creation, so a
  // photo hash set on the account afterwards does not appear in media by itself. An account
  // without a photo starts with no media and no slots.
  OwnDetails& of(const Account& account) {
    auto [it, fresh] = by_profile.try_emplace(account.profile_id);
    if (fresh && !account.photo_hash.empty()) {
      it->second.media.push_back(
          {{"hash", account.photo_hash}, {"type", "image"}, {"state", "ready"}, {"rejectionReason", nullptr}});
      it->second.slots.push_back(account.photo_hash);
    }
    return it->second;
  }
};

std::string lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A fixed catalogue for the song picker: 40 tracks, "Song 1" … "Song 40" by four artists.
nlohmann::json track(int n) {
  // Picked by n % 4, so Song 1 is by Nora Vale and Song 4 by The Lakes. Albums hold five songs
  // each: (5 + 4) / 5 = 1 and (6 + 4) / 5 = 2.
  static const char* artists[] = {"The Lakes", "Nora Vale", "Pine & Ash", "Echo Harbour"};
  const std::string id = "trk" + std::to_string(n);
  return {{"id", id},
          {"name", "Song " + std::to_string(n)},
          {"artists", nlohmann::json::array({{{"name", artists[n % 4]}}})},
          {"album",
           {{"name", "Album " + std::to_string((n + 4) / 5)},
            {"images", nlohmann::json::array({{{"url", "https://music.example.test/a/640/" + id}},
                                              {{"url", "https://music.example.test/a/64/" + id}}})}}},
          {"preview_url", nullptr},
          {"external_urls", {{"spotify", "https://music.example.test/track/" + id}}},
          {"duration_ms", 180000 + n * 1000}};
}
constexpr int kTracks = 40;

// Starts from the card made by profile_card and swaps its "aboutMe" for "about", the name the
// PATCH body uses. The result is built afresh on each call, so it reflects the account and the
// details as they are at that moment.
nlohmann::json own_record(const World& world, const Account& a, OwnDetails& d) {
  auto record = profile_card(world, a);
  record.erase("aboutMe");
  record["about"] = a.about;
  record["attributes"] = d.attributes;
  record["visibility"] = d.visibility;
  // Distance sharing lives with the account's location privacy (account_status.cpp sets the region).
  record["visibility"]["showDistance"] = a.location_privacy.at("visibility").at("showDistance");
  record["distanceRegion"] = a.location_privacy.at("distanceRegion");
  record["social"] = d.social;
  // Until the mark is set explicitly, an account counts as set up once it has a name.
  record["setupDone"] = d.setup_done.value_or(!a.name.empty());
  record["travelPlans"] = d.travel_plans;
  record["songIds"] = d.song_ids;
  nlohmann::json media = nlohmann::json::array();
  // Only media placed in a slot are listed here; those still waiting for one appear in the media
  // route alone.
  for (const auto& hash : d.slots) media.push_back({{"hash", hash}});
  record["media"] = media;
  record["primaryMediaHash"] = d.slots.empty() ? nlohmann::json(nullptr) : nlohmann::json(d.slots.front());
  return record;
}

// The banned words found in one text field, in the list's order.
nlohmann::json banned_in(const EditState& state, const nlohmann::json& value) {
  nlohmann::json found = nlohmann::json::array();
  // A missing field reaches this as null and gives an empty list, which the caller reads as no
  // problem.
  if (!value.is_string()) return found;
  const std::string text = lower(value.get<std::string>());
  // A plain substring test on lowered text, so "SpamWords" is caught by "spamword". New entries in
  // the list must be lowercase to match.
  for (const auto& word : state.banned)
    if (text.find(word) != std::string::npos) found.push_back(word);
  return found;
}

// Returns the reason a trip is refused, or nothing when it is usable. The type checks come first
// so that the date comparison can read both values as numbers. A trip that starts and ends at the
// same instant passes.
std::optional<std::string> trip_problem(const nlohmann::json& body) {
  if (!body.is_object() || !body.contains("geohash") || !body["geohash"].is_string() ||
      body["geohash"].get<std::string>().empty())
    return "A trip needs a destination";
  if (!body.contains("startsAt") || !body["startsAt"].is_number() || !body.contains("endsAt") ||
      !body["endsAt"].is_number())
    return "A trip needs its dates";
  if (body["endsAt"].get<std::int64_t>() < body["startsAt"].get<std::int64_t>())
    return "The trip ends before it starts";
  return std::nullopt;
}

// Call this only after trip_problem returned nothing, because reading a missing key from a const
// object with [] is undefined. The trip is built from the body alone, so an edit that leaves out
// showOnProfile sets it to true again, and one without notes sets them to null.
nlohmann::json trip_from(const nlohmann::json& body, const std::string& id) {
  return {{"id", id},
          {"geohash", body["geohash"]},
          {"startsAt", body["startsAt"]},
          {"endsAt", body["endsAt"]},
          {"showOnProfile", body.value("showOnProfile", true)},
          {"notes", body.contains("notes") ? body["notes"] : nlohmann::json(nullptr)}};
}

}  // namespace profile_edit

void install_profile_edit(World& world) {
  using namespace profile_edit;
  World* w = &world;
  auto state = std::make_shared<EditState>();

  // Alex may add videos to his profile.
  if (Account* alex = w->find_account("alex@example.test")) alex->flags.push_back("profile-videos");
  // Alex's details, so the editor opens on a filled form.
  if (const Account* alex = w->account_by_profile("1001")) {
    // This first call also creates Alex's media and slots from his photo hash, so the account
    // needs its photo before this runs.
    OwnDetails& d = state->of(*alex);
    d.attributes = {{"heightCm", 180},         {"weightGrams", 72000},
                    {"ethnicity", 7},          {"smoking", 1},
                    {"sexualPosition", 3},     {"bodyType", 1},
                    {"genitals", nullptr},     {"tribes", {6, 5}},
                    {"lookingFor", {2, 3}},    {"orientations", {1}},
                    {"meetAt", {3}},           {"genders", {1}},
                    {"pronouns", {1}},         {"tags", {"hiking", "coffee"}},
                    {"hivStatus", nullptr},    {"sexualHealth", {}},
                    {"vaccines", {}},          {"acceptsNsfw", 2},
                    {"relationshipStatus", 1}, {"interestedIn", {{"genders", {1}}, {"couples", false}}}};
    d.social = {{"instagram", "alex.hikes"}};
    // The id cannot clash with trips added later, which are named "trip-n1", "trip-n2" and so on.
    // The dates are in milliseconds and lie 259,200,000 apart, which is three days.
    d.travel_plans.push_back({{"id", "trip-1"},
                              {"geohash", "u33dc0"},
                              {"startsAt", 1798761600000},
                              {"endsAt", 1799020800000},
                              {"showOnProfile", true},
                              {"notes", "Berlin for the weekend"}});
    d.song_ids = {"trk1", "trk2"};
  }

  w->on("GET", "/me/profile", Access::session,
        [w, state](Call& c) { return json_reply(200, own_record(*w, *c.account, state->of(*c.account))); });

  w->on("PATCH", "/me/profile", Access::session, [w, state](Call& c) {
    if (!c.body.is_object()) return problem(400, "validation_failed", "Expected an object");
    OwnDetails& d = state->of(*c.account);
    // Recorded before the checks below, so PATCH bodies refused for banned words or bad values are
    // kept as well.
    d.patches.push_back(c.body);
    nlohmann::json terms = nlohmann::json::object();
    // Both fields are looked at before anything is changed, so one reply names the words in each
    // and the profile stays as it was. An about text of "forbidden spamword" gives ["spamword",
    // "forbidden"], in the order of the list.
    for (const char* field : {"displayName", "about"})
      if (auto found = banned_in(*state, c.body.value(field, nlohmann::json())); !found.empty()) terms[field] = found;
    if (!terms.empty())
      return problem(400, "banned_terms", "The profile contains words that aren't allowed", {{"terms", terms}});
    if (c.body.contains("visibility") && c.body["visibility"].is_object() &&
        c.body["visibility"].contains("showDistance")) {
      // Goes to the account, because own_record takes showDistance from there. The copy that the
      // loop below puts in the details is overwritten in the reply.
      const auto& show = c.body["visibility"]["showDistance"];
      if (!show.is_boolean()) return problem(400, "validation_failed", "showDistance must be true or false");
      c.account->location_privacy["visibility"]["showDistance"] = show;
    }
    if (c.body.contains("displayName") && c.body["displayName"].is_string()) {
      const std::string name = c.body["displayName"];
      // The size is in bytes: a name of 60 bytes passes and one of 61 is refused.
      if (name.size() > 15 * 4) return problem(400, "validation_failed", "The name is too long");
      c.account->name = name;
    }
    if (c.body.contains("about") && c.body["about"].is_string()) c.account->about = c.body["about"];
    if (c.body.contains("age") && c.body["age"].is_number_integer()) c.account->age = c.body["age"];
    for (const char* group : {"attributes", "visibility", "social"})
      if (c.body.contains(group) && c.body[group].is_object()) {
        // The std::string makes this compare text; two plain char pointers would be compared by
        // address.
        auto& target = group == std::string("attributes")   ? d.attributes
                       : group == std::string("visibility") ? d.visibility
                                                            : d.social;
        // Merges key by key: what the body leaves out keeps its value, and a null is stored as
        // null rather than removing the key.
        for (const auto& [key, value] : c.body[group].items()) target[key] = value;
      }
    return json_reply(200, own_record(*w, *c.account, d));
  });

  w->on("POST", "/me/profile/setup-done", Access::session, [state](Call& c) {
    state->of(*c.account).setup_done = true;
    return no_content();
  });

  // ---- media

  w->on("GET", "/me/profile/media", Access::session, [state](Call& c) {
    return json_reply(200, {{"items", state->of(*c.account).media}});
  });

  w->on("PUT", "/me/profile/media", Access::session, [w, state](Call& c) {
    OwnDetails& d = state->of(*c.account);
    if (!c.body.is_object() || !c.body.contains("hashes") || !c.body["hashes"].is_array())
      return problem(400, "validation_failed", "Expected the hashes");
    // The new order is collected in a local list and replaces the slots only once each hash and
    // the count have passed, so a refused request changes nothing.
    std::vector<std::string> slots;
    for (const auto& h : c.body["hashes"]) {
      if (!h.is_string()) return problem(400, "validation_failed", "A hash is a string");
      // Only the hash is compared, so a medium still processing or rejected can be put in a slot
      // as well.
      const bool known = std::any_of(d.media.begin(), d.media.end(), [&](const auto& m) { return m["hash"] == h; });
      if (!known) return problem(400, "unknown_media", "No such medium");
      slots.push_back(h);
    }
    if (slots.size() > 5) return problem(400, "validation_failed", "At most 5 slots");
    d.slots = slots;
    // The first slot becomes the account's photo, and an empty list clears it.
    c.account->photo_hash = slots.empty() ? std::string() : slots.front();
    (void)w;
    return no_content();
  });

  w->on("DELETE", "/me/profile/media/{hash}", Access::session, [state](Call& c) {
    OwnDetails& d = state->of(*c.account);
    const auto hash = c.params["hash"];
    auto& items = d.media;
    // Comparing sizes afterwards tells whether the loop found the hash, since the iterator cannot
    // be used once it has erased something.
    const auto before = items.size();
    for (auto it = items.begin(); it != items.end(); ++it)
      if ((*it)["hash"] == hash) {
        items.erase(it);
        // Erasing invalidates the loop's iterator, so the loop must end here.
        break;
      }
    if (items.size() == before) return problem(404, "not_found", "No such medium");
    // Takes the hash out of the slots too, so that own_record does not list a medium that is gone.
    d.slots.erase(std::remove(d.slots.begin(), d.slots.end(), hash), d.slots.end());
    return no_content();
  });

  // An upload is a new medium, processing until the test approves or rejects it.
  w->on("POST", "/media/profile", Access::session, [w, state](Call& c) {
    OwnDetails& d = state->of(*c.account);
    if (c.request.body.empty()) return problem(400, "validation_failed", "No file");
    // A photo from the in-app camera comes signed; one whose signature does not verify is refused.
    const std::optional<bool> verdict = w->check_signature ? w->check_signature(c) : std::nullopt;
    const bool signed_upload = verdict.value_or(false);
    if (verdict && !signed_upload) return problem(403, "signature_invalid", "The signature does not verify");
    // The counter is per account, so the profile id is needed to keep hashes apart in the shared
    // photo map. The first upload of profile 1001 becomes "u1001-1".
    const std::string hash = "u" + c.account->profile_id + "-" + std::to_string(d.next_upload++);
    const bool video = c.request.header("content-type").value_or("").starts_with("video/");
    nlohmann::json item = {{"hash", hash},
                           {"type", video ? "video" : "image"},
                           {"state", "processing"},
                           {"rejectionReason", nullptr},
                           {"thumbnail", c.query("thumbnail").value_or("")},
                           {"signed", signed_upload}};
    // Goes to the front, so the newest upload is listed first. It gets no slot here; the client
    // sends the slots with a PUT afterwards.
    d.media.insert(d.media.begin(), std::move(item));
    // A video is kept too, so a test can read what arrived (at /media/profiles/<hash>.jpg).
    w->photos[hash] = c.request.body;
    return json_reply(200, {{"hash", hash}});
  });

  // ---- trips

  auto trip_reply = [](OwnDetails& d) { return json_reply(200, {{"travelPlans", d.travel_plans}}); };

  w->on("POST", "/me/travel-plans", Access::session, [state, trip_reply](Call& c) {
    OwnDetails& d = state->of(*c.account);
    // The trip is checked before the count, so a malformed trip gets validation_failed even when
    // there are three already.
    if (auto why = trip_problem(c.body)) return problem(400, "validation_failed", *why);
    if (d.travel_plans.size() >= 3) return problem(400, "too_many_trips", "At most 3 trips");
    // The counter does not go back when a trip is deleted, so its id is not used again.
    d.travel_plans.push_back(trip_from(c.body, "trip-n" + std::to_string(d.next_trip++)));
    return trip_reply(d);
  });

  w->on("PUT", "/me/travel-plans/{id}", Access::session, [state, trip_reply](Call& c) {
    OwnDetails& d = state->of(*c.account);
    if (auto why = trip_problem(c.body)) return problem(400, "validation_failed", *why);
    for (auto& plan : d.travel_plans)
      if (plan["id"] == c.params["id"]) {
        // Overwrites the entry where it stands, so the trip keeps both its id and its place in the
        // list.
        plan = trip_from(c.body, c.params["id"]);
        return trip_reply(d);
      }
    return problem(404, "not_found", "No such trip");
  });

  w->on("DELETE", "/me/travel-plans/{id}", Access::session, [state, trip_reply](Call& c) {
    OwnDetails& d = state->of(*c.account);
    auto& plans = d.travel_plans;
    for (auto it = plans.begin(); it != plans.end(); ++it)
      if ((*it)["id"] == c.params["id"]) {
        plans.erase(it);
        // Must return right away, since the erase has invalidated the iterator the loop would go
        // on with.
        return trip_reply(d);
      }
    return problem(404, "not_found", "No such trip");
  });

  // ---- songs, and the music service

  w->saved_song_ids = [state](const std::string& profile_id) -> nlohmann::json {
    // Uses find instead of of(), so asking about a profile does not create details for it. Null
    // means there are no details for it yet, while an empty list means no songs are saved.
    auto found = state->by_profile.find(profile_id);
    return found == state->by_profile.end() ? nlohmann::json(nullptr) : found->second.song_ids;
  };

  w->on("PUT", "/me/songs", Access::session, [state](Call& c) {
    // The tests run left to right, so the size is read only once songIds is known to be an array.
    // Ids are stored as sent, without a look at the catalogue.
    if (!c.body.is_object() || !c.body.contains("songIds") || !c.body["songIds"].is_array() ||
        c.body["songIds"].size() > 5)
      return problem(400, "validation_failed", "At most 5 song ids");
    // Replaces the whole list, so the client has to send the songs it wants to keep as well.
    state->of(*c.account).song_ids = c.body["songIds"];
    return no_content();
  });

  // The music service's own accounts and Web API hosts, under their prefixes on this server.
  w->on_raw_prefix("POST", std::string(World::music_accounts_prefix) + "/api/token", [state](Call& c) {
    // This is HTTP Basic authentication: the client id and secret joined by a colon, then base64.
    // The whole header is compared as text.
    const std::string expected = "Basic " + codec::text::base64_encode(std::string(World::music_client_id) + ":" +
                                                                       std::string(World::music_client_secret));
    if (c.request.header("authorization").value_or("") != expected)
      return json_reply(400, {{"error", "invalid_client"}, {"error_description", "Invalid client secret"}});
    // The form body must match to the byte, so an extra parameter is refused too.
    if (c.request.body != "grant_type=client_credentials")
      return json_reply(400, {{"error", "unsupported_grant_type"}});
    // The counter makes each token different, so one issued after an expiry is not mistaken for a
    // stale one.
    const std::string token = "music-token-" + std::to_string(state->next_music_token++);
    state->music_tokens.insert(token);
    return json_reply(200, {{"access_token", token}, {"token_type", "Bearer"}, {"expires_in", 3600}});
  });
  auto bearer = [state](Call& c) {
    const std::string given = c.request.header("authorization").value_or("");
    // Skips the seven characters of "Bearer ". A token cleared by the control command is no longer
    // in the set, so the next request with it gets a 401.
    return given.starts_with("Bearer ") && state->music_tokens.contains(given.substr(7));
  };
  auto expired = [] {
    return json_reply(401, {{"error", {{"status", 401}, {"message", "The access token expired"}}}});
  };
  w->on_raw_prefix("GET", std::string(World::music_api_prefix) + "/v1/search", [bearer, expired](Call& c) {
    if (!bearer(c)) return expired();
    const std::string q = lower(c.query("q").value_or(""));
    // atoi gives 0 for text that is not a number, which the clamp raises to 1; 500 comes down to
    // 50.
    const int limit = std::clamp(std::atoi(c.query("limit").value_or("20").c_str()), 1, 50);
    nlohmann::json items = nlohmann::json::array();
    // Stops at the limit or at the end of the catalogue, so matches come in catalogue order and
    // those past the limit are not reported.
    for (int n = 1; n <= kTracks && static_cast<int>(items.size()) < limit; ++n) {
      auto t = track(n);
      // Title and artist are searched as one lowered text. "song 1" finds Song 1 and Songs 10 to
      // 19, eleven in all, and "nora" finds that artist's songs.
      const std::string hay = lower(t["name"].get<std::string>() + " " + t["artists"][0]["name"].get<std::string>());
      if (!q.empty() && hay.find(q) != std::string::npos) items.push_back(std::move(t));
    }
    return json_reply(200, {{"tracks", {{"items", items}, {"limit", limit}}}});
  });

  w->on_raw_prefix("GET", std::string(World::music_api_prefix) + "/v1/tracks", [bearer, expired](Call& c) {
    if (!bearer(c)) return expired();
    nlohmann::json tracks = nlohmann::json::array();
    std::string ids = c.query("ids").value_or("");
    std::size_t count = 0;
    // Each pass cuts out one id. Without a further comma the end of the text stands in for it, so
    // the next start lies past the end and the loop stops. "trk1,,trk3" gives trk1, an empty piece
    // that is skipped, and trk3.
    for (std::size_t at = 0; at <= ids.size();) {
      auto comma = ids.find(',', at);
      if (comma == std::string::npos) comma = ids.size();
      const std::string id = ids.substr(at, comma - at);
      at = comma + 1;
      if (id.empty()) continue;
      // Empty pieces were skipped before the count, so only real ids use up the 50; the 51st
      // refuses the whole request.
      if (++count > 50) return json_reply(400, {{"error", {{"status", 400}, {"message", "Too many ids requested"}}}});
      const int n = id.starts_with("trk") ? std::atoi(id.c_str() + 3) : 0;
      // An id outside the catalogue gives null in its place, so the answers stay in step with the
      // ids asked for.
      tracks.push_back(n >= 1 && n <= kTracks ? track(n) : nlohmann::json(nullptr));
    }
    return json_reply(200, {{"tracks", tracks}});
  });

  // ---- the test's switches

  // {"op":"music-tokens","expire":true}: the tokens issued so far (and every one made stale).
  w->on_control([state](const nlohmann::json& command, nlohmann::json& ack) {
    if (command.value("op", "") != "music-tokens") return false;
    // Counts the tokens handed out since the start; expiring them does not reset it.
    ack["issued"] = state->next_music_token - 1;
    // Copied before the set is cleared, so a command that expires the tokens still reports the
    // ones it made stale.
    ack["tokens"] = state->music_tokens;
    if (command.value("expire", false)) state->music_tokens.clear();
    return true;
  });

  w->on_control([w, state](const nlohmann::json& command, nlohmann::json& ack) {
    const std::string op = command.value("op", "");
    if (!op.starts_with("profile-")) return false;
    // Commands without an email act on Alex, and this lookup runs before the op is told apart.
    const auto email = command.value("email", std::string("alex@example.test"));
    Account* a = w->find_account(email);
    if (!a) throw std::runtime_error("no such account");
    // Creates the details if this account has not been used yet, so a test can prepare a profile
    // before the app asks for it.
    OwnDetails& d = state->of(*a);
    if (op == "profile-patches") {
      ack["patches"] = d.patches;
      // The patches were copied into the answer just before, so one command can read and reset
      // them.
      if (command.value("clear", false)) d.patches = nlohmann::json::array();
    } else if (op == "profile-setup") {
      // Sets the mark either way, so from here on having a name no longer decides it. Leaving out
      // "done" means not done.
      d.setup_done = command.value("done", false);
      const bool offered = command.value("offered", true);
      auto& flags = a->flags;
      // Taken out first and then added back if wanted, so repeating the command does not pile up
      // the same flag.
      flags.erase(std::remove(flags.begin(), flags.end(), "profile-setup"), flags.end());
      if (offered) flags.push_back("profile-setup");
    } else if (op == "profile-media-state") {
      for (auto& m : d.media)
        if (m["hash"] == command.at("hash")) {
          m["state"] = command.at("state");
          // Without a reason the old one is replaced by null, so approving a rejected medium
          // clears its reason.
          m["rejectionReason"] = command.value("reason", nlohmann::json(nullptr));
          return true;
        }
      throw std::runtime_error("no such medium");
    } else if (op == "profile-media") {
      // {"count": n}: n more ready photos, not in a slot.
      for (int i = 0, n = command.value("count", 1); i < n; ++i) {
        const std::string hash = "m" + a->profile_id + "-" + std::to_string(d.next_upload++);
        // Each further photo gets a lighter background, 0x35627A and then 0x45728A, so the
        // pictures can be told apart.
        w->photos[hash] = draw_photo(320, 320, static_cast<std::uint32_t>(0x35627A + 0x101010 * i), 0xF0E0C0);
        d.media.push_back({{"hash", hash}, {"type", "image"}, {"state", "ready"}, {"rejectionReason", nullptr}});
      }
    } else if (op == "profile-state") {
      ack["profile"] = own_record(*w, *a, d);
      ack["media"] = d.media;
    } else {
      // An op that starts with "profile-" but is not one of these is reported as not handled, the
      // same as for other prefixes.
      return false;
    }
    return true;
  });
}

}  // namespace qarvo::testing::world
