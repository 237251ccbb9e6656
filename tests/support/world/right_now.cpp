// Right now: short-lived posts around the two browse cities (running, planned and ending
// soon, anonymous ones and group sessions), the own post, requests to meet or join, and a
// guest's attendance at a group session. README.md lists the seed and the switches.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>

namespace qarvo::testing::world {

// Named, not anonymous: the world is built as one unity file with the other areas.
namespace right_now_impl {

using json = nlohmann::json;

// Stored times are milliseconds, as now_ms() gives them, so minute values are multiplied by this:
// 15 minutes become 900,000.
constexpr std::int64_t kMinute = 60'000;
// A guest may report HERE up to and including this distance, since the check refuses only larger
// ones.
constexpr double kHereRadiusMeters = 300;
// Wide enough for every seed around one city, yet far too small to reach the other city's seeds.
// The caller's own posts and the post asked for by id are listed beyond it.
constexpr double kFeedRadiusMeters = 50'000;

// The owner and the position are kept beside the record because the record may not name its
// author. Ownership checks compare owner and distance checks use lat and lon; neither reads the
// JSON.
struct Post {
  json record;        // what the feed shows, less distance
  std::string owner;  // profile id of the author, also for anonymous posts
  double lat = 0, lon = 0;
  bool group = false;
  bool open_group = false;
  bool photo_required = false;  // requests answer profile_photo_required (face)
};

// One entry serves as request and as guest: status ACCEPTED makes the sender a guest. At most one
// of arrives_at and arrived_at is set, as each attendance change clears the other; both null means
// the guest has said nothing yet.
struct Request {
  std::int64_t id = 0;
  std::int64_t post_id = 0;
  std::string from;
  std::string status = "PENDING";
  std::int64_t created_at = 0;
  json arrives_at;  // null or ms
  json arrived_at;
};

// One instance is shared by the handlers and the control command. Posts are never erased, only
// given another status, so the post_id of a stored request can still be looked up. The counters
// start above the seeded ids (posts 7001 to 7011), and the map's order is therefore also the order
// of creation.
struct State {
  std::map<std::int64_t, Post> posts;
  std::vector<Request> requests;
  std::map<std::string, json> reports;  // "<post>:<profile>"
  std::vector<json> media_queries;      // POST /media/rightnow queries, as received
  std::vector<json> patches;            // PATCH bodies, as received
  std::int64_t next_post = 8001;
  std::int64_t next_request = 9001;
  // Number of PATCHes still to fail; each failure takes one off, and 0 lets them through.
  int fail_patches = 0;
  bool duplicate = true;  // the feed lists the first anonymous post twice
};

// Three sources are tried in turn: the generated profile, then an account with that profile id,
// then a bare "Someone" card. The caller gets an object with a profileId in every case, so it
// needs no check for null.
json author_of(World& w, const std::string& id) {
  json card = w.generated_profile ? w.generated_profile(id) : json();
  if (!card.is_object()) {
    if (Account* a = w.account_by_profile(id))
      return {
          {"profileId", id}, {"displayName", a->name}, {"primaryMediaHash", a->photo_hash}, {"onlineUntil", nullptr}};
    return {{"profileId", id}, {"displayName", "Someone"}};
  }
  // The generated card may carry the profile id under "id"; the posts and requests here name it
  // profileId, so one key replaces the other.
  card["profileId"] = id;
  card.erase("id");
  return card;
}

// Times are computed from the current clock, so the same posts are running, planned or about to
// end whenever the world is started.
void seed(World& w, State& s) {
  const std::int64_t now = w.now_ms();
  struct Seed {
    const char* owner;
    const char* text;
    double lat, lon;
    std::int64_t started_min_ago;  // negative: planned, starting in that many minutes
    // Counted from now for a running post but from the start for a planned one. "Board games
    // tonight" (-90, 180) starts in 90 minutes and expires 270 minutes from now; the coffee post
    // (20, 100) began 20 minutes ago and expires in 100.
    std::int64_t ends_in_min;
    bool anonymous, hosting, group, open_group, photo_required;
  };
  // Ids follow the row order from 7001, and code elsewhere names two of them: 7003 is the post the
  // feed doubles, 7005 the group session Alex is a guest of. Add new rows at the end, or those ids
  // point to other posts.
  static constexpr Seed seeds[] = {
      {"3000", "Coffee near the park, anyone?", 52.5215, 13.4090, 20, 100, false, false, false, false, false},
      {"3002", "Hosting drinks at mine, chill crowd", 52.5170, 13.3990, 45, 75, false, true, false, false, false},
      {"3004", "Discreet, visiting for work", 52.5230, 13.4120, 10, 170, true, false, false, false, false},
      {"3006", "Last call, leaving soon", 52.5190, 13.4020, 110, 4, false, false, false, false, false},
      {"3008", "Lakeside hangout, join in", 52.5350, 13.4300, 30, 150, false, true, true, false, false},
      {"3010", "Board games tonight", 52.5100, 13.4200, -90, 180, false, true, true, true, false},
      {"3012", "Face pics only please", 52.5260, 13.3950, 5, 115, false, false, false, false, true},
      {"3014", "Sunday brunch plan", 52.5000, 13.4400, -1440, 120, false, false, false, false, false},
      {"3001", "Tea by the Nile", 30.0460, 31.2380, 15, 60, false, false, false, false, false},
      {"3003", "Anonymous traveller", 30.0420, 31.2300, 25, 95, true, false, false, false, false},
      {"3005", "Evening walk later", 30.0500, 31.2400, -120, 120, false, false, false, false, false},
  };
  std::int64_t id = 7001;
  for (const auto& d : seeds) {
    Post p;
    p.owner = d.owner;
    p.lat = d.lat;
    p.lon = d.lon;
    p.group = d.group;
    p.open_group = d.open_group;
    p.photo_required = d.photo_required;
    const bool planned = d.started_min_ago < 0;
    // Subtracting a negative value moves the start into the future: -90 gives now plus 90 minutes.
    const std::int64_t starts = now - d.started_min_ago * kMinute;
    // Exactly one of startedAt and startsAt is set, and a null startsAt is how the handlers below
    // recognise a post that began at once. A planned post counts as posted an hour ago, which
    // keeps postedAt out of the future for the newest-first order.
    json r = {{"id", id},
              {"text", d.text},
              {"media", json::array()},
              {"hosting", d.hosting},
              {"status", "ACTIVE"},
              {"postedAt", planned ? now - 60 * kMinute : starts},
              {"startedAt", planned ? json() : json(starts)},
              {"startsAt", planned ? json(starts) : json()},
              {"expiresAt", (planned ? starts : now) + d.ends_in_min * kMinute},
              {"shareLocation", "DISTANCE_AND_MAP"},
              {"venue", d.group ? json{{"lat", d.lat}, {"lon", d.lon}} : json()},
              {"position", {{"lat", d.lat}, {"lon", d.lon}}},
              {"discreet", d.anonymous},
              {"sharedFields", d.anonymous ? json{"AGE", "POSITION"} : json::array()},
              {"revealed", false}};
    // An anonymous post has no author key at all. The owner's own views add it back from
    // Post::owner.
    if (!d.anonymous) r["author"] = author_of(w, d.owner);
    // These counts are fixed text for the feed. The group endpoint works out its own from the
    // accepted requests, so the two need not agree.
    if (d.group)
      r["group"] = {{"open", d.open_group},
                    {"here", 2},
                    {"onTheWay", 1},
                    {"joinMode", d.open_group ? "open" : "approval"},
                    {"privateDetails", nullptr}};
    p.record = std::move(r);
    s.posts.emplace(id++, std::move(p));
  }
  // Alex is an accepted guest of the lakeside group session.
  s.requests.push_back({s.next_request++, 7005, "1001", "ACCEPTED", now - 10 * kMinute, nullptr, nullptr});
}

// Planned and hidden posts count as well, since only expiry, ENDED and CANCELLED rule a post out;
// callers that care test startsAt or HIDDEN themselves. A post whose expiry equals now has already
// stopped.
bool running(const Post& p, std::int64_t now) {
  // Reading a const json with [] requires the key to exist, so every record must be built with
  // expiresAt and status.
  const auto& r = p.record;
  return r["expiresAt"].get<std::int64_t>() > now && r["status"] != "ENDED" && r["status"] != "CANCELLED";
}

// The status is not looked at, so a rejected or left request is found too and callers must test
// it. With several entries for one sender the oldest wins. The pointer leads into the vector and
// must not be kept across a push_back.
Request* request_of(State& s, std::int64_t post, const std::string& from) {
  for (auto& r : s.requests)
    if (r.post_id == post && r.from == from) return &r;
  return nullptr;
}

// No time of change is stored, so updatedAt repeats the creation time even after the status has
// changed.
json request_json(World& w, const Request& r) {
  return {{"id", r.id},
          {"postId", r.post_id},
          {"status", r.status},
          {"createdAt", r.created_at},
          {"updatedAt", r.created_at},
          {"profile", author_of(w, r.from)},
          {"arrivesAt", r.arrives_at},
          {"arrivedAt", r.arrived_at}};
}

// Builds the session from its requests as they are at this moment; me selects whose attendance is
// repeated under "me". The post must exist, because at() throws otherwise.
json group_json(World& w, State& s, std::int64_t post_id, const std::string& me) {
  const Post& p = s.posts.at(post_id);
  json guests = json::array();
  // Stays like this for the host, who has no request of their own.
  json mine = {{"arrivesAt", nullptr}, {"arrivedAt", nullptr}};
  int here = 0, on_way = 0;
  for (const auto& r : s.requests) {
    if (r.post_id != post_id || r.status != "ACCEPTED") continue;
    guests.push_back(request_json(w, r));
    // A guest who has arrived is not counted as on the way, and one with neither time is listed
    // but counted in neither number. Alex starts out so: one guest, here 0, onTheWay 0.
    if (!r.arrived_at.is_null()) ++here;
    else if (!r.arrives_at.is_null()) ++on_way;
    if (r.from == me) mine = {{"arrivesAt", r.arrives_at}, {"arrivedAt", r.arrived_at}};
  }
  return {{"postId", post_id},
          {"startsAt", p.record["startsAt"]},
          {"privateDetails", "Ring the bell at the blue gate"},
          {"guests", guests},
          {"here", here},
          {"onTheWay", on_way},
          {"me", mine}};
}

// Accepts plain digits alone, so an empty text, a sign or a letter gives no value instead of an
// exception from stoll or a half-read number.
std::optional<std::int64_t> number_param(const std::string& text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(text);
}

}  // namespace right_now_impl

// Seeds the state, then registers the routes and one control command on the world. The lambdas
// hold a plain pointer to the world, which must outlive them.
void install_right_now(World& world) {
  using namespace right_now_impl;
  World* w = &world;
  // Each lambda that needs the state holds a share of it, so it lives on after this function
  // returns.
  auto s = std::make_shared<State>();
  seed(world, *s);
  auto me = [](Call& c) { return c.account->profile_id; };
  // The own post of the caller that runs or is planned, if any.
  auto own_active = [s, w](const std::string& profile) -> Post* {
    // A null startsAt is required, so a planned post is not returned and does not stand in the way
    // of a new one. The pointer stays valid while posts are added, because map nodes do not move.
    for (auto& [id, p] : s->posts)
      if (p.owner == profile && running(p, w->now_ms()) && p.record["startsAt"].is_null()) return &p;
    return nullptr;
  };

  // Filters first, then sorts pairs of distance and item, then builds the list. Planned posts are
  // listed too, because running() lets them pass.
  w->on("GET", "/rightnow/posts", Access::session, [s, w, me](Call& c) {
    auto centre = geohash_centre(c.query("geohash").value_or(""));
    if (!centre) return problem(403, "action_not_allowed", "A location is needed", {{"reason", "location_required"}});
    const std::int64_t now = w->now_ms();
    // Id of a post to list even when it is far away, for example 7009 from the other city. It
    // lifts the distance limit alone: an expired or hidden post is still left out.
    const auto include = number_param(c.query("post").value_or(""));
    std::vector<std::pair<double, json>> found;
    for (auto& [id, p] : s->posts) {
      if (!running(p, now)) continue;
      const bool own = p.owner == me(c);
      // A hidden post stays visible to its owner.
      if (p.record["status"] == "HIDDEN" && !own) continue;
      const double d = haversine_m(centre->first, centre->second, p.lat, p.lon);
      // An absent include compares unequal to every id, so without the parameter the distance
      // decides for posts of others.
      if (d > kFeedRadiusMeters && !own && include != id) continue;
      // Works on a copy, because distance and author depend on the caller and must not end up in
      // the shared record.
      json item = p.record;
      item["distanceMeters"] = std::round(d);
      // The owner sees themself on their own anonymous post; for everybody else the author stays
      // absent.
      if (own && p.record["discreet"] == true) item["author"] = author_of(*w, p.owner);
      found.emplace_back(d, item);
    }
    // The stable sort keeps id order among equals, which matters for the seeded planned posts:
    // 7006, 7008 and 7011 share one postedAt. Any other sort value orders by the unrounded
    // distance.
    if (c.query("sort") == "newest")
      std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) {
        return a.second["postedAt"].template get<std::int64_t>() > b.second["postedAt"].template get<std::int64_t>();
      });
    else std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    json items = json::array();
    for (auto& [d, item] : found) {
      items.push_back(item);
      // The service's own quirk the screen copes with: one post listed twice.
      if (s->duplicate && item["discreet"] == true && item.value("id", 0) == 7003) items.push_back(item);
    }
    return json_reply(200, {{"items", items}});
  });

  // Creates a post from the body. A post that starts now is refused while another of the caller's
  // is running; planned ones may be added beside it.
  w->on("POST", "/rightnow/posts", Access::session, [s, w, me, own_active](Call& c) {
    // The object test comes first because [] with a key throws on other types. On an object a
    // missing text becomes null and fails the string test.
    if (!c.body.is_object() || !c.body["text"].is_string() || c.body["text"].get<std::string>().empty())
      return problem(400, "validation_failed", "A text is needed");
    const std::int64_t now = w->now_ms();
    // A missing or null startsAt means the post starts at once.
    const bool planned = c.body.contains("startsAt") && c.body["startsAt"].is_number();
    if (!planned && own_active(me(c))) return problem(403, "action_not_allowed", "A post is already running");
    const std::int64_t starts = planned ? c.body["startsAt"].get<std::int64_t>() : now;
    const std::int64_t hours = c.body.value("durationHours", 1);
    Post p;
    p.owner = me(c);
    // Position used when the body has no venue. A venue with just one coordinate replaces that one
    // and keeps the other.
    auto [lat, lon] = std::pair{52.5201, 13.4049};
    if (c.body.contains("venue") && c.body["venue"].is_object()) {
      lat = c.body["venue"].value("lat", lat);
      lon = c.body["venue"].value("lon", lon);
    }
    p.lat = lat;
    p.lon = lon;
    p.group = c.body.value("group", false);
    json media = json::array();
    // No upload is looked up: each id sent is kept, but all of them show the same picture.
    if (c.body.contains("mediaIds") && c.body["mediaIds"].is_array())
      for (const auto& m : c.body["mediaIds"]) {
        const std::string url = w->base_url() + "/media/profiles/p1001a.jpg";
        media.push_back({{"mediaId", m}, {"url", url}, {"thumbnailUrl", url}, {"explicit", false}});
      }
    const std::int64_t id = s->next_post++;
    // The duration runs from the start, not from posting: 2 hours planned for tomorrow expire
    // 7,200,000 ms after tomorrow's start.
    p.record = {{"id", id},
                {"author", author_of(*w, p.owner)},
                {"text", c.body["text"]},
                {"media", media},
                {"hosting", c.body.value("hosting", false)},
                {"status", c.body.value("hidden", false) ? "HIDDEN" : "ACTIVE"},
                {"postedAt", now},
                {"startedAt", planned ? json() : json(now)},
                {"startsAt", planned ? json(starts) : json()},
                {"expiresAt", starts + hours * 60 * kMinute},
                {"shareLocation", c.body.value("shareLocation", "DISTANCE_ONLY")},
                {"venue", c.body.contains("venue") ? c.body["venue"] : json()},
                {"position", {{"lat", lat}, {"lon", lon}}},
                {"discreet", false},
                {"sharedFields", json::array()},
                {"revealed", false}};
    // The group key exists on group posts alone, and the counts start at 0.
    if (p.group)
      p.record["group"] = {{"open", c.body.value("joinMode", "approval") == "open"},
                           {"here", 0},
                           {"onTheWay", 0},
                           {"joinMode", c.body.value("joinMode", "approval")},
                           {"privateDetails", c.body.value("privateDetails", json())}};
    // Has to be built before the next line moves the post, and its record with it, into the map.
    const json answer = {{"id", id}, {"status", p.record["status"]}};
    s->posts.emplace(id, std::move(p));
    return json_reply(201, answer);
  });

  // Changes a post of the caller and answers with the whole record.
  w->on("PATCH", "/rightnow/posts/{id}", Access::session, [s, me](Call& c) {
    // Recorded before any check, so the control command also shows bodies that were then refused
    // or failed on purpose.
    s->patches.push_back(c.body);
    // With failPatches 1 the first PATCH gets 500 and changes nothing, and the same request sent
    // again goes through.
    if (s->fail_patches > 0) {
      --s->fail_patches;
      return problem(500, "internal_error", "Failed on purpose");
    }
    auto id = number_param(c.params["id"]);
    auto it = id ? s->posts.find(*id) : s->posts.end();
    // Someone else's post gets the same answer as one that does not exist.
    if (it == s->posts.end() || it->second.owner != me(c)) return problem(404, "not_found", "No such post");
    json& r = it->second.record;
    if (r["status"] == "ENDED") return problem(403, "action_not_allowed", "The post has ended");
    // Keys outside this list are ignored without an error; hidden is handled below, as it is
    // stored as a status.
    for (const char* key : {"text", "shareLocation", "venue", "sharedFields", "discreet"})
      if (c.body.contains(key)) r[key] = c.body[key];
    if (c.body.contains("hidden")) r["status"] = c.body["hidden"] == true ? "HIDDEN" : "ACTIVE";
    // The record is what other people are shown, so an anonymous post must lose its author here.
    // The owner field still tells whose it is.
    if (c.body.value("discreet", false)) r.erase("author");
    return json_reply(200, r);
  });

  w->on("POST", "/rightnow/posts/{id}/cancel", Access::session, [s, me](Call& c) {
    auto id = number_param(c.params["id"]);
    auto it = id ? s->posts.find(*id) : s->posts.end();
    if (it == s->posts.end() || it->second.owner != me(c)) return problem(404, "not_found", "No such post");
    // The post stays in the map. running() is false for it from now on, which takes it out of the
    // feed and lets the owner start another.
    it->second.record["status"] = "CANCELLED";
    return no_content();
  });

  // Having no running post is a normal answer, 200 with a null post, not a 404.
  w->on("GET", "/me/rightnow/post", Access::session, [w, me, own_active](Call& c) {
    Post* p = own_active(me(c));
    if (!p) return json_reply(200, {{"post", nullptr}});
    json post = p->record;
    // Set on a copy, since the record of an anonymous post has no author.
    post["author"] = author_of(*w, p->owner);
    return json_reply(200, {{"post", post}});
  });

  w->on("GET", "/me/rightnow/upcoming", Access::session, [s, w, me](Call& c) {
    json items = json::array();
    // Planned posts whose start still lies ahead; one that starts at this very moment is no longer
    // listed.
    for (auto& [id, p] : s->posts)
      if (p.owner == me(c) && running(p, w->now_ms()) && !p.record["startsAt"].is_null() &&
          p.record["startsAt"].get<std::int64_t>() > w->now_ms())
        items.push_back(p.record);
    return json_reply(200, {{"items", items}});
  });

  w->on("GET", "/me/rightnow/requests", Access::session, [s, w, me](Call& c) {
    // Any other value, or none, lists the requests received for the caller's own posts.
    const bool sent = c.query("direction") == "sent";
    json items = json::array();
    for (const auto& r : s->requests) {
      auto it = s->posts.find(r.post_id);
      if (it == s->posts.end()) continue;
      if (sent ? r.from == me(c) : it->second.owner == me(c)) items.push_back(request_json(*w, r));
    }
    return json_reply(200, {{"items", items}});
  });

  // Sends a request to meet or join. Planned posts accept requests as well.
  w->on("POST", "/rightnow/posts/{id}/requests", Access::session, [s, w, me](Call& c) {
    auto id = number_param(c.params["id"]);
    auto it = id ? s->posts.find(*id) : s->posts.end();
    if (it == s->posts.end() || !running(it->second, w->now_ms())) return problem(404, "not_found", "No such post");
    // Tested before the duplicate check and before anything is stored, so each attempt at such a
    // post gets the same 403.
    if (it->second.photo_required)
      return problem(403, "profile_photo_required", "A photo is needed", {{"reason", "face"}});
    if (request_of(*s, *id, me(c))) return problem(409, "conflict", "Already sent");
    // Joining an open group needs no host: the seeded one, 7006, makes the sender a guest at once.
    // Other requests wait as PENDING.
    s->requests.push_back(
        {s->next_request++, *id, me(c), it->second.open_group ? "ACCEPTED" : "PENDING", w->now_ms(), nullptr, nullptr});
    return no_content();
  });

  // The host's answer to a request. The status is taken from the body and stays as it was when the
  // body has none.
  w->on("PUT", "/rightnow/requests/{id}", Access::session, [s, me](Call& c) {
    auto id = number_param(c.params["id"]);
    for (auto& r : s->requests) {
      if (!id || r.id != *id) continue;
      auto it = s->posts.find(r.post_id);
      // Leaves the loop for the 404 below, so a request for another host's post looks like an
      // unknown one.
      if (it == s->posts.end() || it->second.owner != me(c)) break;
      r.status = c.body.value("status", r.status);
      return no_content();
    }
    return problem(404, "not_found", "No such request");
  });

  w->on("GET", "/rightnow/posts/{id}/group", Access::session, [s, w, me](Call& c) {
    auto id = number_param(c.params["id"]);
    auto it = id ? s->posts.find(*id) : s->posts.end();
    if (it == s->posts.end() || !it->second.group) return problem(404, "not_found", "No group session");
    // The id certainly has a value here, since without one the lookup above ended in the 404.
    Request* r = request_of(*s, *id, me(c));
    // The session holds private details, so it is shown to the host and to accepted guests; a
    // pending request is not enough.
    if (it->second.owner != me(c) && (!r || r->status != "ACCEPTED")) return problem(404, "not_found", "Not a guest");
    return json_reply(200, group_json(*w, *s, *id, me(c)));
  });

  w->on("POST", "/rightnow/posts/{id}/leave", Access::session, [s, me](Call& c) {
    auto id = number_param(c.params["id"]);
    Request* r = id ? request_of(*s, *id, me(c)) : nullptr;
    if (!r) return problem(404, "not_found", "Not a guest");
    // The request is kept under its new status. group_json() counts ACCEPTED ones, so the guest
    // vanishes from the list and the numbers.
    r->status = "LEFT";
    return no_content();
  });

  // An accepted guest says whether they are here, on the way or neither, and gets the updated
  // session back.
  w->on("PUT", "/rightnow/posts/{id}/attendance", Access::session, [s, w, me](Call& c) {
    auto id = number_param(c.params["id"]);
    Request* r = id ? request_of(*s, *id, me(c)) : nullptr;
    if (!r || r->status != "ACCEPTED") return problem(404, "not_found", "Not a guest");
    const Post& p = s->posts.at(*id);
    const std::string state = c.body.value("state", "");
    if (state == "HERE") {
      auto at = geohash_centre(c.body.value("geohash", ""));
      // Being here must be shown by position. From 52.5201, 13.4049 the lakeside session 7005 is
      // about 2.4 km away, so the answer is too_far and the earlier attendance stays.
      if (!at || haversine_m(at->first, at->second, p.lat, p.lon) > kHereRadiusMeters)
        return problem(403, "action_not_allowed", "Too far from the session", {{"reason", "too_far"}});
      r->arrived_at = w->now_ms();
      // Cleared so that the guest is not here and on the way at once.
      r->arrives_at = nullptr;
    } else if (state == "ON_THE_WAY") {
      // Without minutes the arrival is set 15 minutes ahead, which is 900,000 ms.
      r->arrives_at = w->now_ms() + c.body.value("minutes", 15) * kMinute;
      r->arrived_at = nullptr;
    } else if (state == "NONE") {
      // Withdraws the attendance but not the place: the guest stays accepted.
      r->arrives_at = nullptr;
      r->arrived_at = nullptr;
    } else {
      return problem(400, "validation_failed", "Unknown state");
    }
    return json_reply(200, group_json(*w, *s, *id, me(c)));
  });

  w->on("PUT", "/rightnow/posts/{id}/report", Access::session, [s, me](Call& c) {
    // Keyed by post and reporter, so a second report by the same person replaces the first, while
    // others keep theirs.
    s->reports[c.params["id"] + ":" + me(c)] = c.body;
    return json_reply(200, c.body);
  });
  w->on("GET", "/rightnow/posts/{id}/report", Access::session, [s, me](Call& c) {
    auto it = s->reports.find(c.params["id"] + ":" + me(c));
    if (it == s->reports.end()) return problem(404, "not_found", "No report");
    return json_reply(200, it->second);
  });

  w->on("POST", "/media/rightnow", Access::session, [s, w](Call& c) {
    json query = json::object();
    // Copies the crop and turn parameters that were sent, as text, so a test can compare them.
    // Absent ones stay absent, with no default filled in.
    for (const char* key : {"cropTop", "cropBottom", "cropLeft", "cropRight", "thumbnailTop", "thumbnailBottom",
                            "thumbnailLeft", "thumbnailRight", "rotate", "flipVertical"})
      if (auto v = c.query(key)) query[key] = *v;
    s->media_queries.push_back(query);
    // The number is the count after adding this upload, so the first one is rn1.
    const std::string id = "rn" + std::to_string(s->media_queries.size());
    return json_reply(200, {{"mediaId", id}, {"thumbnailUrl", w->base_url() + "/media/profiles/p1001a.jpg"}});
  });

  // {"op":"right-now","failPatches":1,"duplicate":false}: the next PATCHes of a post fail
  // with 500; the feed stops listing its anonymous post twice. The ack carries what was
  // received: PATCH bodies, upload queries and every request with its status.
  w->on_control([s, w](const json& command, json& ack) {
    // Commands for other areas leave the state and the ack untouched.
    if (command.value("op", std::string()) != "right-now") return false;
    // Replaces the number still to fail; it does not add to it.
    if (command.contains("failPatches")) s->fail_patches = command["failPatches"].get<int>();
    if (command.contains("duplicate")) s->duplicate = command["duplicate"].get<bool>();
    // {"refuse": <post id>}: the poster refuses every request for that post.
    if (command.contains("refuse"))
      for (auto& r : s->requests)
        if (r.post_id == command["refuse"].get<std::int64_t>()) r.status = "REJECTED";
    // {"guest": "<profile id>"}: that profile is let into the account's newest running group
    // session, as if the host had accepted its request.
    if (command.contains("guest"))
      for (auto it = s->posts.rbegin(); it != s->posts.rend(); ++it)
        if (it->second.owner == "1001" && it->second.group && running(it->second, w->now_ms())) {
          // The arrival time 10 minutes ahead makes this guest count as on the way at once.
          s->requests.push_back({s->next_request++, it->first, command["guest"].get<std::string>(), "ACCEPTED",
                                 w->now_ms(), w->now_ms() + 10 * kMinute, nullptr});
          // Posts are walked from the highest id down, so the first match is the newest and the
          // rest must not get the guest too.
          break;
        }
    // {"ownRunning": <seconds>}: the account's running session, if any, ends, and a new one
    // starts that ends after that many seconds, as if posted from another device.
    if (command.contains("ownRunning")) {
      const std::int64_t now = w->now_ms();
      // Ended posts keep their place in the map with status ENDED, and a later PATCH to one gets
      // 403. Planned posts are left alone.
      for (auto& [id, p] : s->posts)
        if (p.owner == "1001" && running(p, now) && p.record["startsAt"].is_null()) p.record["status"] = "ENDED";
      Post p;
      p.owner = "1001";
      p.lat = 52.5201;
      p.lon = 13.4049;
      const std::int64_t id = s->next_post++;
      // Takes the place of the ended post under a new id. The value is in seconds: 30 makes it
      // expire 30,000 ms from now.
      p.record = {{"id", id},
                  {"author", author_of(*w, p.owner)},
                  {"text", "Posted from the phone"},
                  {"media", json::array()},
                  {"hosting", false},
                  {"status", "ACTIVE"},
                  {"postedAt", now},
                  {"startedAt", now},
                  {"startsAt", nullptr},
                  {"expiresAt", now + command["ownRunning"].get<std::int64_t>() * 1000},
                  {"shareLocation", "DISTANCE_ONLY"},
                  {"venue", nullptr},
                  {"position", {{"lat", p.lat}, {"lon", p.lon}}},
                  {"discreet", false},
                  {"sharedFields", json::array()},
                  {"revealed", false}};
      s->posts.emplace(id, std::move(p));
    }
    // Filled after the switches above, so the ack already shows what this command changed.
    ack["patches"] = s->patches;
    json reports = json::object();
    for (const auto& [key, body] : s->reports) reports[key] = body;
    ack["reports"] = reports;
    ack["uploads"] = s->media_queries;
    json requests = json::array();
    for (const auto& r : s->requests) requests.push_back(request_json(*w, r));
    ack["requests"] = requests;
    // Ended, cancelled and expired posts of the account are included, which lets a test see how
    // each one finished.
    json own = json::array();
    for (auto& [id, p] : s->posts)
      if (p.owner == "1001") own.push_back(p.record);
    ack["posts"] = own;
    return true;
  });
}

}  // namespace qarvo::testing::world
