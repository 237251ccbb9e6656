// Profiles: one's own, another's, and the nearby grid, built from the seeded accounts.

#include "tests/support/world/world.hpp"

namespace qarvo::testing::world {

// Turns a seeded account into the card shown in the grid and on a profile, and serves both from
// the World's accounts. profile_card is the shared step: the routes choose the account, and the
// single-profile route then adds the viewer part. Position and distance come from the id, so the
// id must be numeric, or std::stoi throws.
nlohmann::json profile_card(const World& world, const Account& a) {
  nlohmann::json media = nlohmann::json::array();
  if (!a.photo_hash.empty()) media.push_back({{"hash", a.photo_hash}});
  // Spread around one point, a few hundred metres apart, in the seed's order.
  const double offset = static_cast<double>(std::stoi(a.profile_id) % 100) * 0.002;
  return {{"id", a.profile_id},
          {"displayName", a.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.name)},
          {"age", a.age},
          {"aboutMe", a.about},
          {"primaryMediaHash", a.photo_hash.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.photo_hash)},
          {"primaryExplicit", false},
          {"imageUrl", a.photo_hash.empty()
                           ? nlohmann::json(nullptr)
                           : nlohmann::json(world.base_url() + "/media/profiles/" + a.photo_hash + ".jpg")},
          {"onlineUntil", nullptr},
          {"lastSeenAt", nullptr},
          {"distanceMeters", 250 * (std::stoi(a.profile_id) % 100)},
          {"distanceApproximate", false},
          {"locationSource", "device"},
          {"media", media},
          {"unreadCount", 0},
          {"mapPosition", {{"lat", 52.52 + offset}, {"lon", 13.405 + offset}}}};
}

void install_profiles(World& world) {
  World* w = &world;

  w->on("GET", "/profiles/nearby", Access::session, [w](Call& c) {
    nlohmann::json items = nlohmann::json::array();
    // A fixed list, so the grid's order is the same on each run.
    for (const char* id : {"1001", "1002", "1003", "1005"}) {
      const Account* a = w->account_by_profile(id);
      // Compares addresses, not ids, to leave out the caller, whose card goes into self instead.
      if (a && a != c.account) items.push_back(profile_card(*w, *a));
    }
    return json_reply(200, {{"items", items}, {"nextCursor", nullptr}, {"self", profile_card(*w, *c.account)}});
  });

  w->on("GET", "/profiles/{id}", Access::session, [w](Call& c) {
    const Account* a = w->account_by_profile(c.params["id"]);
    if (!a || a->banned) return problem(404, "not_found", "No such profile");
    auto record = profile_card(*w, *a);
    // Fixed answers apart from chatRequirement, which is read from the world on each request and
    // is null when none is set.
    record["viewer"] = {{"favorite", false},
                        {"tapSent", false},
                        {"tapReceivedAt", nullptr},
                        {"chatRequirement", w->chat_requirements.contains(a->profile_id)
                                                ? nlohmann::json(w->chat_requirements.at(a->profile_id))
                                                : nlohmann::json(nullptr)}};
    return json_reply(200, record);
  });
}

}  // namespace qarvo::testing::world
