// Profile pages: the full record of every seeded and generated profile, an official
// account, and the trust network between profiles (friend links, partners and the
// "personally known" marks an authenticity level is counted from), with the actions a
// profile page sends: views, taps, hides and reports.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <variant>

namespace qarvo::testing::world {

// Named, not anonymous: the world is built as one unity file with the other areas.
namespace pages_impl {

using json = nlohmann::json;
using Pair = std::pair<std::string, std::string>;

// Builds profile records on demand, keeps the ties between profiles in memory, and serves both
// through session routes and test control commands. install_profile_pages makes one Pages object
// that its handlers share, so a friendship set by a command is there for the next request.
// Pages::record is the base: the page, the friend list and the short list entries are built from
// its result, and null from it means there is no such profile. The Pages methods that change the
// Network do not check that a profile exists; several routes make that check before calling them.
constexpr const char* kOfficialId = "900";

// A friendship is stored once per couple, while requests, hides, taps and reports have a
// direction, so {a, b} and {b, a} are two separate entries there.
struct Network {
  std::set<Pair> friends;              // smaller id first
  // Read only for pairs still in friends: remove_link leaves the time behind, and the next
  // acceptance overwrites it.
  std::map<Pair, std::int64_t> since;  // by the friends pair
  std::set<Pair> link_requests;        // from, to
  // Holds both directions, a to b and b to a; the two entries are written and erased together.
  std::map<std::string, std::string> partners;
  std::set<Pair> partner_requests;  // from, to
  // Keyed by the profile that is known; the set holds the ones who marked it.
  std::map<std::string, std::set<std::string>> known_by;
  std::set<Pair> hidden;                   // who, whom
  std::map<Pair, std::int64_t> hidden_at;  // in order of hiding, for the newest-first list
  // A counter and not a clock, so two hides within the same millisecond still have an order.
  std::int64_t hide_seq = 0;
  std::map<Pair, json> reports;
  // One entry per direction: a later tap replaces the type of the earlier one.
  std::map<Pair, int> taps;           // who, whom → type
  // Asked by the routes through their missing check, not by record(), so such a profile can still
  // appear in friend and hide lists.
  std::set<std::string> unavailable;  // answer 404 for these profiles' records
};

// Ids compare as text, not as numbers: 900 and 1002 give {1002, 900}, because the character 1
// sorts before 9. A lookup in friends must go through here, or it can miss a pair stored the other
// way round.
Pair ordered(const std::string& a, const std::string& b) { return a < b ? Pair{a, b} : Pair{b, a}; }

// Media hashes as the service issues them (hex); the picture is the one the seed drew under
// its short name, registered again under the long one.
std::string hex_hash(const std::string& short_name) {
  // A base-131 polynomial over the bytes; unsigned overflow wraps, so long names are fine. For g1
  // it is 103 * 131 + 49 = 13542, hex 34e6, which gives 00000000000034e6 and, after the exclusive
  // or, 000000005bd1dd73.
  unsigned long long value = 0;
  for (unsigned char c : short_name) value = value * 131 + c;
  // Two halves of 16 digits each, plus the terminating zero.
  char out[33];
  std::snprintf(out, sizeof out, "%016llx%016llx", value, value ^ 0x5bd1e995ULL);
  return out;
}

// Registers the picture under its long name on first use, so calling it again changes nothing.
// When no picture exists under the short name the hash is still returned, but nothing is
// registered for it.
std::string aliased_photo(World& w, const std::string& short_name) {
  const std::string hash = hex_hash(short_name);
  if (!w.photos.contains(hash)) {
    auto it = w.photos.find(short_name);
    if (it != w.photos.end()) w.photos[hash] = it->second;
  }
  return hash;
}

// Gives 0 for an id that does not start with a number, where std::stoi would throw.
int number_of(const std::string& id) { return std::atoi(id.c_str()); }

// The attributes every profile page shows, spread by the profile's number so neighbours differ.
json attributes(int n) {
  // The remainder picks a step and the added constant sets the lowest value. For n = 1002,
  // heightCm is 165 + 12 = 177 and weightGrams is 60000 + 2 * 1000 = 62000. The two lookingFor
  // values are 2 and 5; they differ for any n, being three steps apart in a cycle of six.
  return {{"genders", json::array({1})},
          {"pronouns", json::array({1})},
          {"orientations", json::array({1 + n % 8})},
          {"interestedIn", {{"genders", json::array({1})}, {"couples", n % 2 == 0}}},
          {"lookingFor", json::array({2 + n % 6, 2 + (n + 3) % 6})},
          {"meetAt", json::array({1, 4})},
          {"acceptsNsfw", 1 + n % 3},
          {"tribes", json::array({1 + n % 13})},
          {"tribesInto", json::array({1 + (n + 5) % 13})},
          {"ethnicity", 1 + n % 9},
          {"smoking", 1},
          {"relationshipStatus", 1 + n % 8},
          {"sexualPosition", 1 + n % 6},
          {"heightCm", 165 + n % 30},
          {"weightGrams", 60000 + (n % 40) * 1000},
          {"bodyType", 1 + n % 8},
          {"genitals", 1},
          {"circumcised", 1 + n % 2},
          {"dickSize", 1 + n % 5},
          {"hivStatus", 1 + n % 4},
          {"lastTestedAt", 1'788'000'000'000LL},
          {"sexualHealth", json::array({1, 3})},
          {"vaccines", json::array({1, 2})},
          {"tags", json::array({"hiking", "coffee"})}};
}

// The short form used in lists. at() throws when there is no id, so a null record must be filtered
// out before the call.
json brief(const json& record) {
  return {{"profileId", record.at("id")},
          {"displayName", record.value("displayName", json(nullptr))},
          {"primaryMediaHash", record.value("primaryMediaHash", json(nullptr))}};
}

// Keeps a reference to the World, which therefore has to outlive it. Records are not cached: each
// call reads the accounts, photos and clock as they are at that moment.
class Pages {
 public:
  explicit Pages(World& w) : w_(w) {}

  // The public record of a profile, or null when there is none.
  json record(const std::string& id) {
    // Answered before any account lookup, so the official profile needs no seeded account. It
    // returns early, without the attributes, social and travel fields added below.
    if (id == kOfficialId)
      return {{"id", kOfficialId},
              {"displayName", "Qarvo"},
              {"official", true},
              {"age", nullptr},
              {"media", json::array()},
              {"primaryMediaHash", nullptr},
              {"distanceMeters", nullptr},
              {"mapPosition", nullptr},
              {"createdAt", 1'700'000'000'000LL}};
    json card;
    std::string photo;
    // A seeded account wins over a generated profile. A banned or deleted one is passed over, and
    // the id then goes to the generator if one is set, otherwise the result is null.
    if (const Account* a = w_.account_by_profile(id); a && !a->banned && !a->deleted) {
      card = profile_card(w_, *a);
      card["about"] = a->about;
      photo = a->photo_hash;
    } else if (w_.generated_profile) {
      card = w_.generated_profile(id);
      if (card.is_null()) return nullptr;
      photo = card.value("primaryMediaHash", std::string());
      card["about"] = "Here for good coffee and long walks.";
    } else {
      return nullptr;
    }
    // The number drives the derived fields below, so one id gets the same attributes and creation
    // time on each call.
    const int n = number_of(id);
    json media = json::array();
    std::string primary;
    if (!photo.empty()) {
      // The page shows the long hash, so the picture has to be registered under that name here,
      // before a client can ask for it.
      primary = aliased_photo(w_, photo);
      media.push_back(
          {{"hash", primary}, {"explicit", false}, {"takenInApp", false}, {"createdAt", 1'780'000'000'000LL}});
      // A second picture for the generated ones, so the page has more than one.
      if (photo.starts_with('g')) {
        // Skips the leading g, takes the next number and wraps at 32: g5 leads to g6, and g31 back
        // to g0.
        const std::string other = "g" + std::to_string((std::atoi(photo.c_str() + 1) + 1) % 32);
        // Without this check the page would list a hash that has no picture behind it.
        if (w_.photos.contains(other))
          media.push_back(
              {{"hash", aliased_photo(w_, other)}, {"explicit", false}, {"createdAt", 1'780'000'000'000LL}});
      }
    }
    // Replaces the list and hash the card came with, which still use the short photo name. When
    // there is a picture, the first media entry and primaryMediaHash are the same.
    card["media"] = media;
    card["primaryMediaHash"] = primary.empty() ? json(nullptr) : json(primary);
    card["official"] = false;
    // True for ids ending in 3, such as 1003.
    card["isNew"] = n % 10 == 3;
    // One day later per number, and one minute per number for updatedAt. The LL suffix matters:
    // 1002 days are 86,572,800,000 ms, more than a 32-bit int holds.
    card["createdAt"] = 1'760'000'000'000LL + n * 86'400'000LL;
    card["updatedAt"] = 1'790'000'000'000LL + n * 60'000LL;
    card["attributes"] = attributes(n);
    std::string handle = card.value("displayName", std::string("someone"));
    std::replace(handle.begin(), handle.end(), ' ', '_');
    card["social"] = {{"instagram", handle}, {"twitter", nullptr}};
    card["rightNow"] = nullptr;
    card["travelPlans"] = json::array();
    card["songIds"] = json::array();
    // The hook is optional, and a result that is not an array leaves the empty list in place.
    if (w_.saved_song_ids)
      if (auto saved = w_.saved_song_ids(id); saved.is_array()) card["songIds"] = std::move(saved);
    if (id == "3001") {
      // Jonas plans ahead: one trip to come, one over, one he keeps to himself.
      const std::int64_t day = 86'400'000;
      // Integer division drops the time of day: 216,000,000 ms, or two and a half days, becomes
      // 172,800,000, so trips begin and end on day boundaries.
      const std::int64_t today = w_.now_ms() / day * day;
      auto trip = [](const char* trip_id, const char* place, std::int64_t from, std::int64_t to, bool shown) {
        return json{{"id", trip_id},    {"placeName", place}, {"geohash", "eyckr"},
                    {"startsAt", from}, {"endsAt", to},       {"showOnProfile", shown}};
      };
      // The dates move with the clock, so the first trip stays ahead and the second stays over
      // whenever a test runs. The third is still in the list; only its showOnProfile flag says it
      // is private.
      card["travelPlans"] = {trip("t1", "Lisbon", today + 10 * day, today + 14 * day, true),
                             trip("t2", "Rome", today - 9 * day, today - 5 * day, true),
                             trip("t3", "Oslo", today + 20 * day, today + 22 * day, false)};
      // Replaces the saved songs read above, so for this profile the hook's answer is not shown.
      card["songIds"] = {"trk1", "trk2"};
      // A Now post running, one planned inside it (the service lists it, the page does
      // not) and one for tomorrow evening.
      const std::int64_t now = w_.now_ms(), minute = 60'000;
      // Worked out again on each read, so the post is always ten minutes old with fifty left and
      // never runs out, even if the test moves the clock.
      card["rightNow"] = {{"postId", 9101},
                          {"text", "Coffee at the corner, anyone?"},
                          {"hosting", false},
                          {"postedAt", now - 10 * minute},
                          {"expiresAt", now + 50 * minute}};
      // The first starts at minute 30, before the running post ends at minute 50; the second
      // starts 25 hours from now.
      card["rightNowUpcoming"] = {
          {{"id", 9102}, {"text", "Still at the corner"}, {"hosting", false}, {"startsAt", now + 30 * minute}},
          {{"id", 9103}, {"text", "Dinner at mine"}, {"hosting", true}, {"startsAt", now + day + 60 * minute}}};
    }
    return card;
  }

  json detail(const std::string& viewer, const std::string& id) {
    json r = record(id);
    if (r.is_null()) return r;
    // The same map read in both directions: what the viewer sent, then what came back.
    const auto tap = net.taps.find({viewer, id});
    const auto back = net.taps.find({id, viewer});
    // tapSent carries the tap's type, not a yes or no. Taps store no time, so tapReceivedAt is the
    // moment of this read, in whole seconds.
    r["viewer"] = {
        {"favorite", w_.favorites[viewer].contains(id)},
        {"tapSent", tap == net.taps.end() ? json(nullptr) : json(tap->second)},
        {"tapReceivedAt", back == net.taps.end() ? json(nullptr) : json(w_.now_ms() / 1000)},
        {"chatRequirement", w_.chat_requirements.contains(id) ? json(w_.chat_requirements.at(id)) : json(nullptr)}};
    return r;
  }

  // Told from the viewer's side: one stored request reads pending_outgoing for its sender and
  // pending_incoming for the other.
  std::string link_status(const std::string& viewer, const std::string& id) const {
    if (net.friends.contains(ordered(viewer, id))) return "accepted";
    if (net.link_requests.contains({viewer, id})) return "pending_outgoing";
    if (net.link_requests.contains({id, viewer})) return "pending_incoming";
    return "none";
  }

  // Accepted only when the viewer's partner is this very profile; having another partner does not
  // show here.
  std::string partner_status(const std::string& viewer, const std::string& id) const {
    if (auto it = net.partners.find(viewer); it != net.partners.end() && it->second == id) return "accepted";
    if (net.partner_requests.contains({viewer, id})) return "pending_outgoing";
    if (net.partner_requests.contains({id, viewer})) return "pending_incoming";
    return "none";
  }

  json friends_of(const std::string& id) {
    json items = json::array();
    // A friend may be either half of the pair, so the whole set is scanned and the other half is
    // taken.
    for (const auto& pair : net.friends) {
      if (pair.first != id && pair.second != id) continue;
      const std::string other = pair.first == id ? pair.second : pair.first;
      const json r = record(other);
      // A friend whose record is gone is left out of the list, but the friendship stays stored and
      // shows again if the record returns.
      if (r.is_null()) continue;
      json item = brief(r);
      item["since"] = net.since[pair];
      items.push_back(item);
    }
    return items;
  }

  // A friend request, or its acceptance when the other side asked first.
  std::string request_link(const std::string& from, const std::string& to) {
    if (net.friends.contains(ordered(from, to))) return "accepted";
    // erase both tests for and consumes the opposite request. If 3001 asked 1001, then 1001 asking
    // 3001 removes {3001, 1001} and stores the friendship as {1001, 3001}, with no request left
    // over.
    if (net.link_requests.erase({to, from}) > 0) {
      net.friends.insert(ordered(from, to));
      net.since[ordered(from, to)] = w_.now_ms();
      return "accepted";
    }
    // Asking twice leaves a single entry, since this is a set, and gives the same answer.
    net.link_requests.insert({from, to});
    return "pending_outgoing";
  }

  // One call covers ending a friendship, withdrawing one's own request and declining the other's;
  // erasing what is not there does nothing.
  void remove_link(const std::string& a, const std::string& b) {
    net.friends.erase(ordered(a, b));
    net.link_requests.erase({a, b});
    net.link_requests.erase({b, a});
  }

  // Looks at sent requests only; any number may be waiting for the same person.
  bool has_open_partner_request(const std::string& from) const {
    return std::any_of(net.partner_requests.begin(), net.partner_requests.end(),
                       [&](const Pair& p) { return p.first == from; });
  }

  // The service's refusal reason, or the new status.
  std::variant<std::string, Reply> request_partner(const std::string& from, const std::string& to) {
    // Has to come before the check below, or repeating a request to one's own partner would be
    // refused.
    if (partner_status(from, to) == "accepted") return std::string("accepted");
    if (net.partners.contains(from) || net.partners.contains(to))
      return problem(403, "action_not_allowed", "Not allowed", {{"detail", "One of the two already has a partner"}});
    // Acceptance is tried before the open-request check, so someone with a request of their own
    // elsewhere can still say yes to this one.
    if (net.partner_requests.erase({to, from}) > 0) {
      net.partners[from] = to;
      net.partners[to] = from;
      // Drops what either of the two had sent to others. Requests that others sent to them stay
      // stored.
      std::erase_if(net.partner_requests, [&](const Pair& p) { return p.first == from || p.first == to; });
      return std::string("accepted");
    }
    // One's own earlier request to the same profile counts too, so asking twice is refused here,
    // unlike with friend links.
    if (has_open_partner_request(from))
      return problem(403, "action_not_allowed", "Not allowed", {{"detail", "A partner request already open"}});
    net.partner_requests.insert({from, to});
    return std::string("pending_outgoing");
  }

  void remove_partner(const std::string& a, const std::string& b) {
    // Both halves go only if these two are partners with each other, so naming the wrong profile
    // cannot break up another couple.
    if (auto it = net.partners.find(a); it != net.partners.end() && it->second == b) {
      net.partners.erase(a);
      net.partners.erase(b);
    }
    net.partner_requests.erase({a, b});
    net.partner_requests.erase({b, a});
  }

  json reputation(const std::string& viewer, const std::string& id) {
    // The loop below may add empty entries to known_by through operator[]. The reference survives
    // that because std::map does not move its elements; a container that relocates them would
    // break this.
    const auto& known = net.known_by[id];
    int vouched = 0;
    // Someone counts as vouched when at least one profile has marked them as known in turn.
    for (const auto& k : known)
      if (!net.known_by[k].empty()) ++vouched;
    const int count = static_cast<int>(known.size());
    const double score = count * 1.5 + vouched * 0.75;
    // Two vouched people add one level, rounded down, up to a cap of 5. Known by three, two of
    // them vouched, gives level 3 + 1 = 4 and score 4.5 + 1.5 = 6.
    const int level = std::min(5, count + vouched / 2);
    return {{"level", level},
            {"score", score},
            {"knownByCount", count},
            {"knownByVouchedCount", vouched},
            {"knownByMe", known.contains(viewer)}};
  }

  Network net;

 private:
  World& w_;
};

std::optional<std::string> refusal(std::string why) { return std::optional<std::string>(std::move(why)); }

// Lets a command give an id as text or as a number, since 3001 dumps to the same characters. A
// missing key becomes an empty string, which the callers test for.
std::string field_text(const json& command, const char* key) {
  const auto it = command.find(key);
  if (it == command.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace pages_impl

// Run it after the accounts are seeded, because the reputation flag goes only to those found now.
// The handlers keep a plain pointer to the world, so it must stay at the same address while they
// are in use.
void install_profile_pages(World& world) {
  using namespace pages_impl;
  World* w = &world;
  // Each handler that needs it holds a copy of this pointer, which keeps the network alive after
  // this function returns.
  auto pages = std::make_shared<Pages>(world);
  // Seeded network: Sam and Uma are friends of Alex's neighbours in the grid; Alex is
  // personally known by Sam, and Sam by Uma.
  pages->net.friends.insert({"1002", "1003"});
  pages->net.since[{"1002", "1003"}] = 1'780'000'000'000LL;
  // With the next line this gives 1001 one mark, from someone who is marked too: level 1, score
  // 1.5 + 0.75 = 2.25.
  pages->net.known_by["1001"] = {"1002"};
  pages->net.known_by["1002"] = {"1003"};

  // The seeded accounts see friends and authenticity on profile pages.
  for (const char* id : {"1001", "1002", "1003", "1005", "777"})
    if (Account* a = w->account_by_profile(id)) a->flags.push_back("profile-reputation");

  auto me = [](Call& c) { return c.account->profile_id; };
  // Unavailable profiles count as missing here although record() would still build them.
  auto missing = [pages](const std::string& id) {
    return pages->net.unavailable.contains(id) || pages->record(id).is_null();
  };

  w->on("GET", "/profiles/{id}", Access::session, [pages, me, missing](Call& c) {
    const std::string id = c.params["id"];
    if (missing(id)) return problem(404, "not_found", "No such profile");
    return json_reply(200, pages->detail(me(c), id));
  });
  // Several profiles at once (`ids`, comma-separated); unknown ones are left out.
  w->on("GET", "/profiles", Access::session, [pages, me, missing](Call& c) {
    json items = json::array();
    std::string ids = c.query("ids").value_or("");
    // For 1001,,900 it takes 0 to 4, then an empty piece at 5, then 6 to 9, and stops at 10. The
    // min turns a failed find into the end of the text, so the last id needs no comma after it.
    for (std::size_t at = 0; at <= ids.size();) {
      const std::size_t comma = std::min(ids.find(',', at), ids.size());
      const std::string id = ids.substr(at, comma - at);
      // Order and repeats follow the query: an id given twice is answered twice.
      if (!id.empty() && !missing(id)) items.push_back(pages->detail(me(c), id));
      at = comma + 1;
    }
    return json_reply(200, {{"items", items}});
  });
  // Accepted but not recorded.
  w->on("POST", "/profiles/{id}/views", Access::session, [](Call&) { return no_content(); });
  w->on("POST", "/profiles/{id}/taps", Access::session, [w, pages, me](Call& c) {
    const int type = c.body.is_object() ? c.body.value("type", 0) : 0;
    // Stored before the hook runs, so a hook that reads profile pages already sees this tap.
    pages->net.taps[{me(c), c.params["id"]}] = type;
    if (w->tap_sent) w->tap_sent(me(c), c.params["id"], type);
    return json_reply(200, {{"mutual", pages->net.taps.contains({c.params["id"], me(c)})}});
  });
  for (const char* method : {"PUT", "DELETE"}) {
    const bool on = std::string_view(method) == "PUT";
    w->on(method, "/profiles/{id}/hide", Access::session, [pages, me, on](Call& c) {
      if (on) pages->net.hidden.insert({me(c), c.params["id"]});
      else pages->net.hidden.erase({me(c), c.params["id"]});
      // Hiding again takes a fresh number and moves the profile to the top. After DELETE the
      // number stays behind, but the list reads it only for pairs still in hidden.
      if (on) pages->net.hidden_at[{me(c), c.params["id"]}] = ++pages->net.hide_seq;
      return no_content();
    });
    w->on(method, "/profiles/{id}/known", Access::session, [pages, me, on, missing](Call& c) {
      const std::string id = c.params["id"];
      // Applies to both methods, so nobody can mark themselves and thereby raise their own level.
      if (missing(id) || id == me(c)) return problem(400, "validation_failed", "Not a profile you can mark");
      if (on) pages->net.known_by[id].insert(me(c));
      else pages->net.known_by[id].erase(me(c));
      return no_content();
    });
  }
  w->on("GET", "/me/hides", Access::session, [pages, me](Call& c) {
    std::vector<std::pair<std::int64_t, std::string>> mine;
    for (const auto& [who, whom] : pages->net.hidden)
      if (who == me(c)) mine.emplace_back(pages->net.hidden_at[{who, whom}], whom);
    // Sorting through reverse iterators puts the highest number, the latest hide, first.
    std::sort(mine.rbegin(), mine.rend());
    json items = json::array();
    for (const auto& [at, id] : mine) {
      const json card = pages->record(id);
      // A hidden profile without a record is still listed, with null name and picture, so it can
      // be unhidden. hiddenAt is the hide counter's value, not a time.
      items.push_back(
          {{"profileId", id},
           {"displayName", card.is_object() ? card.value("displayName", json(nullptr)) : json(nullptr)},
           {"primaryMediaHash", card.is_object() ? card.value("primaryMediaHash", json(nullptr)) : json(nullptr)},
           {"hiddenAt", at}});
    }
    return json_reply(200, {{"items", items}});
  });
  w->on("DELETE", "/me/hides", Access::session, [pages, me](Call& c) {
    std::erase_if(pages->net.hidden, [&](const Pair& p) { return p.first == me(c); });
    return no_content();
  });
  w->on("PUT", "/profiles/{id}/report", Access::session, [pages, me](Call& c) {
    if (!c.body.is_object() || !c.body.contains("reason"))
      return problem(400, "validation_failed", "A reason is needed");
    // The whole body is kept and handed back by GET as it was sent; a second report on the same
    // profile replaces the first.
    pages->net.reports[{me(c), c.params["id"]}] = c.body;
    return json_reply(200, {{"status", "received"}});
  });
  w->on("GET", "/profiles/{id}/report", Access::session, [pages, me](Call& c) {
    auto it = pages->net.reports.find({me(c), c.params["id"]});
    if (it == pages->net.reports.end()) return problem(404, "not_found", "No report");
    return json_reply(200, it->second);
  });

  w->on("GET", "/profiles/{id}/reputation", Access::session, [pages, me, missing](Call& c) {
    if (missing(c.params["id"])) return problem(404, "not_found", "No such profile");
    return json_reply(200, pages->reputation(me(c), c.params["id"]));
  });

  w->on("GET", "/profiles/{id}/links", Access::session, [pages, me, missing](Call& c) {
    const std::string id = c.params["id"];
    if (missing(id)) return problem(404, "not_found", "No such profile");
    return json_reply(200, {{"items", pages->friends_of(id)}, {"status", pages->link_status(me(c), id)}});
  });
  w->on("GET", "/me/links", Access::session, [pages, me](Call& c) {
    nlohmann::json incoming = nlohmann::json::array(), outgoing = nlohmann::json::array();
    for (const auto& [from, to] : pages->net.link_requests) {
      // Requests to or from a profile without a record are skipped, as brief needs a real one.
      if (to == me(c) && !pages->record(from).is_null()) incoming.push_back(brief(pages->record(from)));
      if (from == me(c) && !pages->record(to).is_null()) outgoing.push_back(brief(pages->record(to)));
    }
    return json_reply(200, {{"incoming", incoming}, {"outgoing", outgoing}, {"items", pages->friends_of(me(c))}});
  });
  w->on("PUT", "/profiles/{id}/link", Access::session, [pages, me, missing](Call& c) {
    const std::string id = c.params["id"];
    if (missing(id) || id == me(c) || id == kOfficialId)
      return problem(400, "validation_failed", "Not a profile you can link");
    return json_reply(200, {{"status", pages->request_link(me(c), id)}});
  });
  w->on("DELETE", "/profiles/{id}/link", Access::session, [pages, me](Call& c) {
    pages->remove_link(me(c), c.params["id"]);
    return no_content();
  });

  w->on("GET", "/profiles/{id}/partner", Access::session, [pages, me, missing](Call& c) {
    const std::string id = c.params["id"];
    if (missing(id)) return problem(404, "not_found", "No such profile");
    auto it = pages->net.partners.find(id);
    nlohmann::json partner =
        it == pages->net.partners.end() ? nlohmann::json(nullptr) : brief(pages->record(it->second));
    // The partner belongs to the profile shown, the status to the viewer: if 1002 is with 1003,
    // then 1001 sees 1003 as partner and none as status.
    return json_reply(200, {{"partner", partner}, {"status", pages->partner_status(me(c), id)}});
  });
  w->on("GET", "/me/partner", Access::session, [pages, me](Call& c) {
    auto it = pages->net.partners.find(me(c));
    nlohmann::json outgoing = nlohmann::json::array();
    // At most one entry comes out, since request_partner refuses a second open request.
    for (const auto& [from, to] : pages->net.partner_requests)
      if (from == me(c) && !pages->record(to).is_null()) outgoing.push_back(brief(pages->record(to)));
    return json_reply(
        200, {{"partner", it == pages->net.partners.end() ? nlohmann::json(nullptr) : brief(pages->record(it->second))},
              {"outgoing", outgoing}});
  });
  w->on("PUT", "/profiles/{id}/partner", Access::session, [pages, me, missing](Call& c) {
    const std::string id = c.params["id"];
    if (missing(id) || id == me(c) || id == kOfficialId)
      return problem(400, "validation_failed", "Not a profile you can ask");
    auto outcome = pages->request_partner(me(c), id);
    // A Reply in the variant is a finished refusal and is sent as it is; a string is the new
    // status.
    if (auto* refused = std::get_if<Reply>(&outcome)) return std::move(*refused);
    return json_reply(200, {{"status", std::get<std::string>(outcome)}});
  });
  w->on("DELETE", "/profiles/{id}/partner", Access::session, [pages, me](Call& c) {
    pages->remove_partner(me(c), c.params["id"]);
    return no_content();
  });

  w->on("GET", "/catalogs", Access::session, [](Call&) {
    // attributes() uses gender 1, pronoun 1 and the tags hiking and coffee, so those have to stay
    // in these lists for a page to find their labels.
    const nlohmann::json genders = nlohmann::json::array(
        {{{"id", 1}, {"label", "Man"}, {"pluralLabel", "Men"}, {"sortFilter", 1}, {"displayGroup", 1}},
         {{"id", 2}, {"label", "Woman"}, {"pluralLabel", "Women"}, {"sortFilter", 3}, {"displayGroup", 1}},
         {{"id", 4}, {"label", "Trans man"}, {"pluralLabel", "Trans men"}, {"sortFilter", 2}, {"displayGroup", 1}},
         {{"id", 9}, {"label", "Genderfluid"}, {"pluralLabel", nullptr}, {"displayGroup", 2}}});
    const nlohmann::json pronouns = nlohmann::json::array(
        {{{"id", 1}, {"label", "He/Him"}}, {{"id", 2}, {"label", "She/Her"}}, {{"id", 3}, {"label", "They/Them"}}});
    const nlohmann::json tags =
        nlohmann::json::array({{{"id", "interests"},
                                {"label", "Interests"},
                                {"tags", nlohmann::json::array({{{"key", "hiking"}, {"label", "Hiking"}},
                                                                {{"key", "coffee"}, {"label", "Coffee"}}})}}});
    return json_reply(200, {{"genders", genders}, {"pronouns", pronouns}, {"tagCategories", tags}});
  });

  // {"op":"profile-link","from":"3001","to":"1001"}: `from` asks `to` to be friends, or accepts
  // when `to` asked first; "remove":true ends the link or the request.
  w->on_control("profile-link", [pages](const nlohmann::json& command) -> std::optional<std::string> {
    const std::string from = field_text(command, "from"), to = field_text(command, "to");
    // Only the shape is checked, not whether the profiles exist, so a test can link ids that have
    // no record.
    if (from.empty() || to.empty() || from == to) return refusal("from and to must be two profiles");
    if (command.value("remove", false)) pages->remove_link(from, to);
    else pages->request_link(from, to);
    return std::nullopt;
  });
  // {"op":"profile-partner","from":"…","to":"…"}: the same for partners.
  w->on_control("profile-partner", [pages](const nlohmann::json& command) -> std::optional<std::string> {
    const std::string from = field_text(command, "from"), to = field_text(command, "to");
    if (from.empty() || to.empty() || from == to) return refusal("from and to must be two profiles");
    if (command.value("remove", false)) {
      pages->remove_partner(from, to);
      return std::nullopt;
    }
    auto outcome = pages->request_partner(from, to);
    // The command reports a fixed text; the detail in the Reply is not passed on.
    if (std::holds_alternative<Reply>(outcome)) return refusal("the partner request is not allowed");
    return std::nullopt;
  });
  // {"op":"profile-known","by":"1002","profileId":"1001","known":true}
  w->on_control("profile-known", [pages](const nlohmann::json& command) -> std::optional<std::string> {
    const std::string by = field_text(command, "by"), id = field_text(command, "profileId");
    if (by.empty() || id.empty()) return refusal("by and profileId are needed");
    // Leaving out known means true; only an explicit false takes the mark away.
    if (command.value("known", true)) pages->net.known_by[id].insert(by);
    else pages->net.known_by[id].erase(by);
    return std::nullopt;
  });
  // {"op":"profile-unavailable","profileId":"3001","on":true}: its record answers 404.
  w->on_control("profile-unavailable", [pages](const nlohmann::json& command) -> std::optional<std::string> {
    const std::string id = field_text(command, "profileId");
    if (id.empty()) return refusal("profileId is needed");
    if (command.value("on", true)) pages->net.unavailable.insert(id);
    else pages->net.unavailable.erase(id);
    return std::nullopt;
  });
}

}  // namespace qarvo::testing::world
