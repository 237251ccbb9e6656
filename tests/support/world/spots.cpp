// Cruising spots around the two browse cities in every state (confirmed, waiting for
// votes, the caller's own suggestion, rejected), with people checked in or on their way,
// anonymous people a chat can be asked of, and a week of busy hours. Check-ins and votes
// are refused by distance as the service does. README.md lists the seed and the switches.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>

namespace qarvo::testing::world {

namespace spots_impl {

using json = nlohmann::json;

constexpr std::int64_t kMinute = 60'000;
// Both radii and both vote limits are also sent under "rules" in the spot detail, so the app is
// told the same numbers the handlers enforce.
constexpr double kCheckInRadius = 300;
constexpr double kVoteRadius = 2000;
// The seeds fit these limits: approved spots have at least three confirmations, pending ones
// fewer, and the rejected one three rejections.
constexpr int kConfirmationsNeeded = 3;
constexpr int kRejectionsNeeded = 3;

// A person has either a handle or a profile id, and the other is empty. An empty profile_id is the
// test for anonymous throughout.
struct Person {
  std::string handle;
  std::string profile_id;  // empty: anonymous
  bool here = true;        // false: on the way
  std::int64_t at = 0;     // checked in at, or arrives at
  std::string note;
};

// The record holds what is the same for every caller; spot_json() adds the rest. Votes are keyed
// by profile, so voting again replaces the earlier vote instead of adding one.
struct Spot {
  json record;  // less myVote, counts and mine, which depend on the caller
  double lat = 0, lon = 0;
  std::string suggested_by;
  std::map<std::string, std::string> votes;  // profile → confirm / reject
  std::vector<Person> people;
  std::vector<Person> recent;  // left the spot a while ago; `at` is when they left
  // One value for each hour of a week, 168 in all.
  std::vector<int> activity;
  int arrival_max = 120;
};

// Check-ins and arrivals are keyed by profile, so an account has at most one of each over all
// spots. They are kept apart from Spot::people, which holds the seeded crowd, and are added when
// counting. The vectors are logs for the control command.
struct State {
  std::map<std::int64_t, Spot> spots;
  std::map<std::string, json> check_ins;                        // profile → checkIn
  std::map<std::string, json> arrivals;                         // profile → arrival
  // The spot is not part of the key, so handles have to be unique over all spots.
  std::set<std::pair<std::string, std::string>> chat_requests;  // profile, handle
  std::vector<json> votes;                                      // PUT vote bodies, as received
  std::vector<json> check_in_bodies;
  std::vector<json> photos;       // {spotId, geohash, bytes} of each photo upload
  std::vector<json> edits;        // PATCH bodies, as received
  std::vector<json> suggestions;  // POST bodies, as received
  // Above the seeded ids 601 to 608, so suggestions cannot collide with them.
  std::int64_t next_spot = 610;
};

// Makes busy hours by formula, without chance, so a spot shows the same week on each run while
// spots and days still differ.
std::vector<int> week(int seed) {
  std::vector<int> hours(168);
  for (int h = 0; h < 168; ++h) {
    const int hour = h % 24;
    // Weight 10 from 18:00 until 02:00, 4 from noon until 18:00, and 1 for the rest.
    const int evening = hour >= 18 || hour < 2 ? 10 : hour >= 12 ? 4 : 1;
    // The day and the seed scale the weight by 1 to 3, and a remainder of 0 to 2 roughens it. For
    // seed 601 at hour 20 of the first day: 10 * (1 + 1) + 0 = 20; a day later 10 * (1 + 2) + 0 =
    // 30.
    hours[h] = evening * (1 + (h / 24 + seed) % 3) + (h * 7 + seed) % 3;
  }
  return hours;
}

void seed(World& w, State& s) {
  const std::int64_t now = w.now_ms();
  struct Seed {
    std::int64_t id;
    const char* name;
    const char* category;
    const char* status;
    double lat, lon;
    const char* by;
    int confirmations, rejections;
    int arrival_max;
  };
  static constexpr Seed seeds[] = {
      {601, "Tiergarten clearing", "park", "approved", 52.5210, 13.4050, "3000", 5, 0, 60},
      {602, "Spree riverside", "beach", "approved", 52.5290, 13.4049, "3002", 4, 1, 120},
      {603, "Old water tower", "other", "pending", 52.5230, 13.4070, "3004", 1, 0, 120},
      {604, "Alex's woods corner", "woods", "pending", 52.5180, 13.4010, "1001", 0, 0, 120},
      {605, "Closed sauna", "sauna", "rejected", 52.5150, 13.4100, "3006", 0, 3, 120},
      {606, "Quiet rest area", "rest_area", "approved", 52.5600, 13.4800, "3008", 3, 0, 0},
      {607, "Nile garden", "park", "approved", 30.0450, 31.2370, "3001", 3, 0, 90},
      {608, "Zamalek club", "club", "pending", 30.0600, 31.2200, "3003", 1, 0, 120},
  };
  for (const auto& d : seeds) {
    Spot spot;
    spot.lat = d.lat;
    spot.lon = d.lon;
    spot.suggested_by = d.by;
    spot.arrival_max = d.arrival_max;
    spot.activity = week(static_cast<int>(d.id));
    // Made-up voters, one key for each vote, because the counts come from the size of the map's
    // two camps. Spot 602 gets v0 to v3 and r0; the different letters keep rejections from
    // overwriting confirmations.
    for (int i = 0; i < d.confirmations; ++i) spot.votes["v" + std::to_string(i)] = "confirm";
    for (int i = 0; i < d.rejections; ++i) spot.votes["r" + std::to_string(i)] = "reject";
    spot.record = {{"id", d.id},
                   {"name", d.name},
                   {"category", d.category},
                   {"description", std::string("A ") + d.category + " spot near the centre."},
                   {"lat", d.lat},
                   {"lon", d.lon},
                   {"status", d.status},
                   {"reviewNote", nullptr},
                   {"photoUrl", nullptr},
                   {"photoThumbUrl", nullptr},
                   {"photoMine", false}};
    // Fields in the order of Person: handle, profile id, here, time, note. The spot covers each
    // case: named and anonymous, here and on the way, with and without a note.
    if (d.id == 601) {
      spot.people = {{"", "3010", true, now - 20 * kMinute, "By the big oak"},
                     {"fox-12", "", true, now - 35 * kMinute, "Blue jacket"},
                     {"owl-7", "", false, now + 10 * kMinute, ""},
                     {"", "3012", false, now + 25 * kMinute, ""}};
      // The here flag has no effect in this list; the time is when they left.
      spot.recent = {{"", "3014", true, now - 50 * kMinute, "Off to the lake"},
                     {"lynx-5", "", true, now - 15 * kMinute, "Green cap"}};
    } else if (d.id == 602) {
      spot.people = {{"heron-3", "", true, now - 5 * kMinute, ""}};
    }
    s.spots.emplace(d.id, std::move(spot));
  }
}

// Completes a copy of the record for one caller. Counts are worked out on each call from the
// votes, people, check-ins and arrivals, so no stored number has to be kept in step.
json spot_json(const Spot& spot, const std::string& me, const State& s) {
  json r = spot.record;
  int confirm = 0, reject = 0;
  // Any vote other than "confirm" counts as a rejection.
  for (const auto& [who, vote] : spot.votes) (vote == "confirm" ? confirm : reject) += 1;
  r["confirmations"] = confirm;
  r["rejections"] = reject;
  auto mine = spot.votes.find(me);
  r["myVote"] = mine == spot.votes.end() ? json() : json(mine->second);
  r["mine"] = spot.suggested_by == me;
  const auto id = spot.record["id"].get<std::int64_t>();
  int here = 0, coming = 0;
  for (const auto& p : spot.people) (p.here ? here : coming) += 1;
  // Real check-ins come on top of the seeded crowd: 601 has two people here, and three once the
  // caller has checked in. Arrivals below work the same way.
  for (const auto& [who, c] : s.check_ins)
    if (c["spotId"] == id) ++here;
  for (const auto& [who, a] : s.arrivals)
    if (a["spotId"] == id) ++coming;
  r["checkInCount"] = here;
  r["arrivingCount"] = coming;
  return r;
}

// Null when the caller has no entry, so the answer has the key either way.
json own(const std::map<std::string, json>& m, const std::string& me) {
  auto it = m.find(me);
  return it == m.end() ? json() : it->second;
}

// Everything the spot page shows. People are split by named or anonymous and, when named, by here
// or on the way. The caller's own check-in raises the count in "spot" and is given under checkIn,
// but is not in the checkedIn list, which comes from the seeded people.
json detail_json(World& w, const Spot& spot, const std::string& me, const State& s) {
  json checked_in = json::array(), arriving = json::array(), anonymous = json::array();
  json recent = json::array(), anonymous_recent = json::array();
  for (const auto& p : spot.recent) {
    if (p.profile_id.empty()) {
      anonymous_recent.push_back(
          {{"handle", p.handle}, {"leftAt", p.at}, {"me", false}, {"note", p.note.empty() ? json() : json(p.note)}});
      continue;
    }
    json card = w.generated_profile ? w.generated_profile(p.profile_id) : json::object();
    // The card must be an object before keys are set on it, also when the generator does not know
    // the profile.
    if (!card.is_object()) card = json::object();
    card["profileId"] = p.profile_id;
    card["leftAt"] = p.at;
    card["note"] = p.note.empty() ? json() : json(p.note);
    recent.push_back(card);
  }
  for (const auto& p : spot.people) {
    if (p.profile_id.empty()) {
      json request;
      // Null until this caller has asked this person for a chat; other callers' requests do not
      // show.
      if (s.chat_requests.contains({me, p.handle})) request = "PENDING";
      anonymous.push_back({{"handle", p.handle},
                           {"checkedInAt", p.here ? json(p.at) : json()},
                           {"arrivesAt", p.here ? json() : json(p.at)},
                           {"me", false},
                           {"request", request},
                           {"note", p.note.empty() ? json() : json(p.note)},
                           {"revealed", false}});
      continue;
    }
    json card = w.generated_profile ? w.generated_profile(p.profile_id) : json::object();
    if (!card.is_object()) card = json::object();
    card["profileId"] = p.profile_id;
    // The single stored time gets its meaning from the key: the check-in for people who are here,
    // the expected arrival for the others.
    card[p.here ? "checkedInAt" : "arrivesAt"] = p.at;
    card["note"] = p.note.empty() ? json() : json(p.note);
    (p.here ? checked_in : arriving).push_back(card);
  }
  return {{"spot", spot_json(spot, me, s)},
          {"checkIn", own(s.check_ins, me)},
          {"arrival", own(s.arrivals, me)},
          {"checkedIn", checked_in},
          {"arriving", arriving},
          {"anonymousPeople", anonymous},
          {"recentlyHere", recent},
          {"anonymousRecentlyHere", anonymous_recent},
          {"activity", spot.activity},
          {"rules",
           {{"checkInRadiusMeters", kCheckInRadius},
            {"voteRadiusMeters", kVoteRadius},
            {"confirmationsNeeded", kConfirmationsNeeded},
            {"rejectionsNeeded", kRejectionsNeeded},
            {"arrivalMaxMinutes", spot.arrival_max},
            {"canAddPhoto", true}}}};
}

// A spot id as the app sends it: a number or its digits.
std::int64_t id_of(const json& body) {
  // A body that is no object counts as having no spot id, as value() would throw on it. Each
  // unusable form ends in 0, which no spot has, so callers need just their usual "not found" test.
  const json v = body.is_object() ? body.value("spotId", json()) : json();
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    // At most 17 digits are taken. The largest such number is below 10^17 and fits a 64-bit
    // integer, so stoll cannot overflow.
    if (!text.empty() && text.size() < 18 &&
        std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return std::stoll(text);
  }
  return 0;
}

// The reason is the machine-readable part that tells apart refusals sharing one code, such as
// own_spot and too_far_to_vote.
Reply refusal(unsigned status, const std::string& code, const std::string& reason) {
  return problem(status, code, "Refused", {{"reason", reason}});
}

}  // namespace spots_impl

// Seeds the spots and registers the routes and one control command. The lambdas share the state
// and hold a plain pointer to the world, which must outlive them.
void install_spots(World& world) {
  using namespace spots_impl;
  World* w = &world;
  auto s = std::make_shared<State>();
  seed(world, *s);
  auto me = [](Call& c) { return c.account->profile_id; };
  // Null for an id that is not made of digits as well as for an unknown one, so handlers answer
  // both with 404. The pointer stays valid while other spots are added, until this spot itself is
  // erased.
  auto find = [s](Call& c) -> Spot* {
    const std::string& text = c.params["id"];
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      return nullptr;
    auto it = s->spots.find(std::stoll(text));
    return it == s->spots.end() ? nullptr : &it->second;
  };
  // Read from the account's settings on each call, so a change made through the settings PATCH
  // counts at the next check-in.
  auto incognito = [](Call& c) {
    const auto& p = c.account->settings["privacy"];
    return p.is_object() && p.value("incognito", false);
  };

  w->on("GET", "/cruising/spots", Access::session, [s, me](Call& c) {
    auto centre = geohash_centre(c.query("geohash").value_or(""));
    if (!centre) return refusal(400, "validation_failed", "location_required");
    json items = json::array();
    for (auto& [id, spot] : s->spots) {
      // A rejected spot is still shown to the person who suggested it. 605 is therefore listed for
      // 3006 and missing for everyone else.
      if (spot.record["status"] == "rejected" && spot.suggested_by != me(c)) continue;
      // 60 km takes in all spots around one city and none of the other's.
      if (haversine_m(centre->first, centre->second, spot.lat, spot.lon) > 60'000) continue;
      items.push_back(spot_json(spot, me(c), *s));
    }
    return json_reply(200,
                      {{"items", items}, {"checkIn", own(s->check_ins, me(c))}, {"arrival", own(s->arrivals, me(c))}});
  });

  w->on("GET", "/cruising/spots/{id}", Access::session, [s, w, me, find](Call& c) {
    Spot* spot = find(c);
    if (!spot) return refusal(404, "not_found", "spot_not_found");
    return json_reply(200, detail_json(*w, *spot, me(c), *s));
  });

  w->on("POST", "/cruising/spots", Access::session, [s, me](Call& c) {
    // The object test has to come first, as value() throws on other types.
    if (!c.body.is_object() || c.body.value("name", "").empty())
      return problem(400, "validation_failed", "A name is needed");
    // Logged after the check, so a suggestion without a name does not appear in the ack.
    s->suggestions.push_back(c.body);
    Spot spot;
    spot.lat = c.body.value("lat", 0.0);
    spot.lon = c.body.value("lon", 0.0);
    spot.suggested_by = me(c);
    // A new spot has no history: 168 quiet hours, the same length as the seeded weeks.
    spot.activity = std::vector<int>(168, 0);
    const std::int64_t id = s->next_spot++;
    spot.record = {{"id", id},
                   {"name", c.body["name"]},
                   {"category", c.body.value("category", "other")},
                   {"description", c.body.value("description", "")},
                   {"lat", spot.lat},
                   {"lon", spot.lon},
                   {"status", "pending"},
                   {"reviewNote", nullptr},
                   {"photoUrl", nullptr},
                   {"photoThumbUrl", nullptr},
                   {"photoMine", false}};
    // The local spot has been moved from at this point, so the answer is built from the one in the
    // map.
    auto& placed = s->spots.emplace(id, std::move(spot)).first->second;
    return json_reply(201, spot_json(placed, me(c), *s));
  });

  w->on("DELETE", "/cruising/spots/{id}", Access::session, [s, me, find](Call& c) {
    Spot* spot = find(c);
    if (!spot) return refusal(404, "not_found", "spot_not_found");
    if (spot->suggested_by != me(c)) return refusal(403, "forbidden", "not_your_spot");
    // An approved spot can no longer be withdrawn by its suggester; a pending or rejected one can.
    if (spot->record["status"] == "approved") return refusal(409, "conflict", "already_approved");
    // The pointer is dead after this line. The id is copied out of the record before the erase
    // begins.
    s->spots.erase(spot->record["id"].get<std::int64_t>());
    return no_content();
  });

  w->on("PATCH", "/cruising/spots/{id}", Access::session, [s, me, find](Call& c) {
    // Logged before the checks, so refused edits appear in the ack as well.
    s->edits.push_back(c.body);
    Spot* spot = find(c);
    if (!spot) return refusal(404, "not_found", "spot_not_found");
    if (spot->suggested_by != me(c)) return refusal(403, "forbidden", "not_your_spot");
    // Name and description are the editable fields. Other keys, and values that are not text, are
    // passed over without an error.
    for (const char* key : {"name", "description"})
      if (c.body.contains(key) && c.body[key].is_string()) spot->record[key] = c.body[key];
    return json_reply(200, spot_json(*spot, me(c), *s));
  });

  // Casts, changes or withdraws the caller's vote, then recounts and may move the spot to another
  // status.
  w->on("PUT", "/cruising/spots/{id}/vote", Access::session, [s, me, find](Call& c) {
    s->votes.push_back(c.body);
    Spot* spot = find(c);
    if (!spot) return refusal(404, "not_found", "spot_not_found");
    if (spot->suggested_by == me(c)) return refusal(403, "action_not_allowed", "own_spot");
    auto at = geohash_centre(c.body.value("geohash", ""));
    if (!at) return refusal(403, "action_not_allowed", "location_required");
    // Voting reaches further than checking in. From 52.5201, 13.4049 the riverside spot 602 is
    // about 990 m away: near enough to vote, too far to check in.
    if (haversine_m(at->first, at->second, spot->lat, spot->lon) > kVoteRadius)
      return refusal(403, "action_not_allowed", "too_far_to_vote");
    // A null or missing vote withdraws an earlier one.
    const json vote = c.body.value("vote", json());
    if (vote.is_string()) spot->votes[me(c)] = vote.get<std::string>();
    else spot->votes.erase(me(c));
    int confirm = 0, reject = 0;
    for (const auto& [who, v] : spot->votes) (v == "confirm" ? confirm : reject) += 1;
    // Approval is open to pending spots alone, so a rejected one does not come back. 603 starts
    // with one confirmation and needs two more.
    if (spot->record["status"] == "pending" && confirm >= kConfirmationsNeeded) spot->record["status"] = "approved";
    // Runs last and from any status, so rejection wins when both limits are reached, and an
    // approved spot can still be lost.
    if (reject >= kRejectionsNeeded) spot->record["status"] = "rejected";
    return json_reply(200, spot_json(*spot, me(c), *s));
  });

  // The checks run in a fixed order: incognito, spot, location, distance. The first that fails
  // gives the reason, so an incognito account hears "incognito" even for an unknown spot.
  w->on("PUT", "/me/cruising/check-in", Access::session, [s, w, me, incognito](Call& c) {
    s->check_in_bodies.push_back(c.body);
    if (incognito(c)) return refusal(403, "action_not_allowed", "incognito");
    const std::int64_t id = id_of(c.body);
    auto it = s->spots.find(id);
    if (it == s->spots.end()) return refusal(404, "not_found", "spot_not_found");
    auto at = geohash_centre(c.body.value("geohash", ""));
    if (!at) return refusal(403, "action_not_allowed", "location_required");
    if (haversine_m(at->first, at->second, it->second.lat, it->second.lon) > kCheckInRadius)
      return refusal(403, "action_not_allowed", "too_far");
    // A check-in is given two hours, 7,200,000 ms. A missing note is stored as null.
    json check_in = {{"spotId", id},
                     {"checkedInAt", w->now_ms()},
                     {"expiresAt", w->now_ms() + 120 * kMinute},
                     {"anonymous", c.body.value("anonymous", false)},
                     {"note", c.body.value("note", json())}};
    // Replaces a check-in at any other spot.
    s->check_ins[me(c)] = check_in;
    // Whoever has checked in is no longer on the way, so a planned arrival is dropped, even one
    // for another spot.
    s->arrivals.erase(me(c));
    return json_reply(200, {{"checkIn", check_in}});
  });
  w->on("DELETE", "/me/cruising/check-in", Access::session, [s, me](Call& c) {
    // Without a check-in this does nothing and the answer is the same.
    s->check_ins.erase(me(c));
    return no_content();
  });

  // Announces an arrival. Unlike a check-in it needs no location, since the person is not there
  // yet, and it leaves an existing check-in in place.
  w->on("PUT", "/me/cruising/arrival", Access::session, [s, w, me](Call& c) {
    const std::int64_t id = id_of(c.body);
    if (!s->spots.contains(id)) return refusal(404, "not_found", "spot_not_found");
    const int minutes = c.body.value("minutes", 15);
    json arrival = {{"spotId", id},
                    {"minutes", minutes},
                    {"arrivesAt", w->now_ms() + minutes * kMinute},
                    {"anonymous", c.body.value("anonymous", false)},
                    {"note", c.body.value("note", json())}};
    s->arrivals[me(c)] = arrival;
    return json_reply(200, {{"arrival", arrival}});
  });
  w->on("DELETE", "/me/cruising/arrival", Access::session, [s, me](Call& c) {
    s->arrivals.erase(me(c));
    return no_content();
  });

  // Asks an anonymous person at the spot for a chat. Those who have already left are not searched,
  // so lynx-5 at 601 gives 404.
  w->on("POST", "/cruising/spots/{id}/requests", Access::session, [s, me, find](Call& c) {
    Spot* spot = find(c);
    if (!spot) return refusal(404, "not_found", "spot_not_found");
    const std::string handle = c.body.value("handle", "");
    const bool known =
        std::any_of(spot->people.begin(), spot->people.end(), [&](const Person& p) { return p.handle == handle; });
    // The empty handle needs its own test: named people have one, so it would otherwise match
    // them.
    if (handle.empty() || !known) return refusal(404, "not_found", "person_not_found");
    // The insert is check and store in one: it reports false when the same caller has asked this
    // handle before.
    if (!s->chat_requests.insert({me(c), handle}).second) return refusal(409, "conflict", "already_requested");
    return no_content();
  });

  w->on("POST", "/cruising/spots/{id}/photo", Access::session, [s, w, me, find](Call& c) {
    Spot* spot = find(c);
    if (!spot) return refusal(404, "not_found", "spot_not_found");
    // A spot holds one photo; the present one has to be deleted before another is accepted.
    if (!spot->record["photoUrl"].is_null()) return refusal(409, "conflict", "photo_exists");
    // The picture itself is not kept, just its size and where it was sent from. The spot then
    // shows a fixed image.
    s->photos.push_back({{"spotId", spot->record["id"]},
                         {"geohash", c.query("geohash").value_or("")},
                         {"bytes", c.request.body_bytes}});
    spot->record["photoUrl"] = w->base_url() + "/media/profiles/p1001a.jpg";
    spot->record["photoThumbUrl"] = spot->record["photoUrl"];
    spot->record["photoMine"] = true;
    return json_reply(200, spot_json(*spot, me(c), *s));
  });
  w->on("DELETE", "/cruising/spots/{id}/photo", Access::session, [find](Call& c) {
    Spot* spot = find(c);
    if (!spot) return refusal(404, "not_found", "spot_not_found");
    // All three fields go back to their seeded values, which makes room for a new upload.
    spot->record["photoUrl"] = nullptr;
    spot->record["photoThumbUrl"] = nullptr;
    spot->record["photoMine"] = false;
    return no_content();
  });
  // Accepted without being recorded, so it does not show in the ack.
  w->on("PUT", "/cruising/spots/{id}/photo/report", Access::session, [](Call&) { return no_content(); });

  // {"op":"spots"}: what reached the service: vote and check-in bodies, in order.
  // {"op":"spots","autoCheckInMinutes":0}: Alex's stay before an automatic check-in.
  w->on_control([s, w](const json& command, json& ack) {
    // Commands for other areas leave the state and the ack untouched.
    if (command.value("op", std::string()) != "spots") return false;
    // Written straight into the account's settings, so the next GET of the settings shows it.
    if (command.contains("autoCheckInMinutes"))
      if (Account* alex = w->account_by_profile("1001"))
        alex->settings["cruising"]["autoCheckInMinutes"] = command["autoCheckInMinutes"];
    // Each list runs from the start of the world and is not emptied by reading, so a test sees the
    // same entries again in a later ack.
    ack["votes"] = s->votes;
    ack["checkIns"] = s->check_in_bodies;
    ack["photos"] = s->photos;
    ack["edits"] = s->edits;
    ack["suggestions"] = s->suggestions;
    return true;
  });
}

}  // namespace qarvo::testing::world
