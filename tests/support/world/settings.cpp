// The account's settings record: read whole, changed by partial PATCHes group by group.

#include "tests/support/world/world.hpp"

namespace qarvo::testing::world {

// The record every PATCH is measured against: a group or field missing here is refused as unknown,
// and the type of a default decides which values are taken. A null default, such as prepScheme or
// home, takes a value of any type.
nlohmann::json default_settings() {
  return {
      {"privacy",
       {{"showExplicitMedia", false},
        {"hideReadReceipts", false},
        {"hideMyViews", false},
        {"incognito", false},
        {"hideFromExplore", false}}},
      {"chat", {{"readReceiptToggle", true}, {"photoRequirement", "off"}}},
      {"map", {{"showOnMap", false}, {"fuzzRadiusMeters", 0}, {"onboarded", false}}},
      {"push",
       {{"chat", true},
        {"tap", true},
        {"messagePreview", true},
        {"favorite", true},
        {"mediaRecipient", true},
        {"tapped", true},
        {"unreadChats", true},
        {"viewedProfile", true},
        {"albumUpdates", true},
        {"blocked", false}}},
      {"ads", {{"personalized", false}}},
      {"cruising", {{"autoCheckIn", false}, {"autoCheckInMinutes", 30}}},
      {"health",
       {{"prepScheme", nullptr},
        {"prepReminderEnabled", false},
        {"prepReminderTime", "09:00"},
        {"timeZone", "Europe/Berlin"},
        {"testReminderEnabled", false}}},
      {"visiting", {{"mode", "OFF"}, {"home", nullptr}}},
  };
}

void install_settings(World& world) {
  World* w = &world;
  w->on("GET", "/me/settings", Access::session, [](Call& c) { return json_reply(200, c.account->settings); });
  // Only groups and fields the record already has are taken, with the value type they have.
  w->on("PATCH", "/me/settings", Access::session, [w](Call& c) {
    if (!c.body.is_object()) return problem(400, "validation_failed", "Expected an object");
    // Checked before anything is written, so a PATCH that also changes other groups is refused as
    // a whole.
    if (w->refuse_incognito && c.body.contains("privacy") && c.body["privacy"].is_object() &&
        c.body["privacy"].contains("incognito") && c.body["privacy"]["incognito"] == true)
      return problem(403, "forbidden", "Incognito mode is not available for this account");
    auto& settings = c.account->settings;
    // This pass only checks. Writing waits for the second loop, so one bad field leaves the entire
    // record unchanged.
    for (const auto& [group, fields] : c.body.items()) {
      if (!settings.contains(group) || !fields.is_object())
        return problem(400, "validation_failed", "Unknown settings group " + group);
      for (const auto& [key, value] : fields.items()) {
        // Must precede the [] below, which would add a missing key as null.
        if (!settings[group].contains(key)) return problem(400, "validation_failed", "Unknown setting " + key);
        const auto& old = settings[group][key];
        // Null is accepted for any field. Numbers are compared loosely because the library has
        // several number types: the default 0 is a signed integer, while 500 read from a body is
        // an unsigned one.
        if (!old.is_null() && !value.is_null() && old.type() != value.type() && !(old.is_number() && value.is_number()))
          return problem(400, "validation_failed", "Wrong type for " + key);
      }
    }
    // Fields that were not sent keep their values.
    for (const auto& [group, fields] : c.body.items())
      for (const auto& [key, value] : fields.items()) settings[group][key] = value;
    return json_reply(200, settings);
  });
}

}  // namespace qarvo::testing::world
