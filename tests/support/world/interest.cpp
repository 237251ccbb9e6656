// Who tapped and viewed whom: the received and sent taps and the profile views of each
// account, newest last as they arrive. Alex (1001) starts with taps and views from the
// generated profiles, one of them a locked view without a profile; a test adds more while
// the app runs. README.md, "Interest", lists the seed and the control commands.

#include "tests/support/world/world.hpp"

#include <memory>

namespace qarvo::testing::world {

// Named, not anonymous: the world is built as one unity file with the other areas.
namespace interest_impl {

using json = nlohmann::json;

struct Tap {
  std::string from;
  std::string to;
  std::int64_t at = 0;
  int type = 0;
  bool seen = false;  // sent taps: the recipient looked at it
};

struct View {
  std::string viewer;  // empty: a locked view
  std::string to;
  std::string hash;
  std::int64_t at = 0;
  int count = 1;
  bool locked = false;
};

struct InterestState {
  std::vector<Tap> taps;
  std::vector<View> views;
};

constexpr std::int64_t kMinute = 60'000;

json profile_of(World& w, const std::string& id) {
  json card = w.generated_profile ? w.generated_profile(id) : json(nullptr);
  if (card.is_null()) {
    if (Account* a = w.account_by_profile(id)) card = profile_card(w, *a);
  }
  return card;
}

bool mutual(const InterestState& s, const Tap& t) {
  for (const auto& other : s.taps)
    if (other.from == t.to && other.to == t.from) return true;
  return false;
}

void seed(InterestState& s, std::int64_t now) {
  for (int i = 0; i < 5; ++i) s.taps.push_back({std::to_string(3000 + i), "1001", now - (i + 1) * 47 * kMinute, i % 3});
  s.taps.push_back({"1001", "3001", now - 20 * kMinute, 1, true});  // mutual with 3001, and seen
  s.taps.push_back({"1001", "3020", now - 3 * 60 * kMinute, 2});
  for (int i = 0; i < 3; ++i)
    s.views.push_back({std::to_string(3010 + i), "1001", "", now - (i + 2) * 61 * kMinute, i + 1});
  s.views.push_back({"", "1001", "g7", now - 9 * 60 * kMinute, 1, true});
}

}  // namespace interest_impl

void install_interest(World& world) {
  using namespace interest_impl;
  World* w = &world;
  auto state = std::make_shared<InterestState>();
  seed(*state, w->now_ms());

  w->on("GET", "/me/taps", Access::session, [w, state](Call& c) {
    const bool sent = c.query("direction") == std::string("sent");
    const std::string me = c.account->profile_id;
    json items = json::array();
    for (const auto& t : state->taps) {
      if ((sent ? t.from : t.to) != me) continue;
      const std::string other = sent ? t.to : t.from;
      json item = {{"profile", profile_of(*w, other)}, {"at", t.at}, {"type", t.type}, {"mutual", mutual(*state, t)}};
      if (sent && t.seen) item["seen"] = true;
      items.push_back(std::move(item));
    }
    return json_reply(200, {{"items", items}});
  });

  w->tap_sent = [w, state](const std::string& from, const std::string& to, int type) {
    state->taps.push_back({from, to, w->now_ms(), type});
  };

  w->on("GET", "/me/views", Access::session, [w, state](Call& c) {
    json items = json::array();
    for (const auto& v : state->views) {
      if (v.to != c.account->profile_id) continue;
      json profile = v.viewer.empty() ? json(nullptr) : profile_of(*w, v.viewer);
      const std::string hash = profile.is_object() ? profile.value("primaryMediaHash", v.hash) : v.hash;
      items.push_back({{"profile", profile},
                       {"primaryMediaHash", hash},
                       {"viewedAt", v.at},
                       {"viewCount", v.count},
                       {"locked", v.locked}});
    }
    return json_reply(200, {{"items", items}, {"total", items.size()}});
  });

  // The own figures are the same for every account; others' show the three rates only.
  const json insights = {{"responseRate", 0.456},
                         {"initiationRate", 0.3},
                         {"activeTime", "evening"},
                         {"convosInitiatedByPosition", {{"top", 3}, {"vers", 5}, {"bottom", 0}}},
                         {"convosInitiatedByTribe", {{"otter", 2}, {"jock", 4}}},
                         {"convosInitiatedByAge", {{"age45Plus", 1}, {"age18To24", 2}}}};
  w->on("GET", "/me/insights", Access::session, [insights](Call&) { return json_reply(200, insights); });
  w->on("GET", "/profiles/{id}/insights", Access::session, [insights](Call&) {
    return json_reply(200, {{"responseRate", insights["responseRate"]},
                            {"initiationRate", insights["initiationRate"]},
                            {"activeTime", insights["activeTime"]}});
  });

  // {"op":"interest-view","of":"1001","from":"3030"}: a new view of `of`'s profile now.
  // {"op":"interest-tap","of":"1001","from":"3031","type":1}: a new tap received now.
  // {"op":"interest-taps","of":"1001","count":45}: that many more taps, a minute apart.
  // {"op":"interest-sent","of":"1001"}: answers `taps`, the taps `of` sent ({to, type}, oldest first).
  w->on_control([w, state](const json& command, json& ack) {
    const std::string op = command.value("op", std::string());
    const std::string of = command.value("of", std::string("1001"));
    const std::int64_t now = w->now_ms();
    if (op == "interest-view") {
      const std::string from = command.value("from", std::string("3030"));
      state->views.push_back({from, of, "", now, command.value("count", 1)});
      const json profile = profile_of(*w, from);
      ack["displayName"] = profile.is_object() ? profile.value("displayName", std::string()) : std::string();
    } else if (op == "interest-tap") {
      state->taps.push_back({command.value("from", std::string("3031")), of, now, command.value("type", 0)});
    } else if (op == "interest-taps") {
      const int count = command.value("count", 45);
      for (int i = 0; i < count; ++i)
        state->taps.push_back({std::to_string(3100 + i), of, now - (i + 1) * kMinute, i % 3});
    } else if (op == "interest-sent") {
      json sent = json::array();
      for (const auto& t : state->taps)
        if (t.from == of) sent.push_back({{"to", t.to}, {"type", t.type}});
      ack["taps"] = sent;
    } else {
      return false;
    }
    ack["ok"] = true;
    return true;
  });
}

}  // namespace qarvo::testing::world
