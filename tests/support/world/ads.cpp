// The grid's ad slots: the account flag that turns them on, one network ad framed from this
// host, and the impression and click events the app reports. README.md, "Ads", lists the
// control commands.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <memory>

namespace qarvo::testing::world {

// Named, not anonymous: the world is built as one unity file with the other areas.
struct AdsState {
  nlohmann::json events = nlohmann::json::array();  // {adId, type, of}
  bool empty = false;                               // every slot answers no ad
  bool ask_consent = false;                         // every answer asks for the ads consent
};

void install_ads(World& world) {
  World* w = &world;
  auto state = std::make_shared<AdsState>();

  w->on("GET", "/ads/slot", Access::session, [w, state](Call& c) {
    if (state->empty) return json_reply(200, {{"ad", nullptr}, {"askConsent", state->ask_consent}});
    const std::string format = c.query("format").value_or("desktop");
    return json_reply(200, {{"ad",
                             {{"id", "ad-" + format},
                              {"kind", "network"},
                              {"frameUrl", w->base_url() + "/ad-frame/" + format},
                              {"personalized", c.account->settings["ads"].value("personalized", false)}}},
                            {"askConsent", state->ask_consent}});
  });
  w->on("POST", "/ads/{id}/events", Access::session, [state](Call& c) {
    const std::string type = c.body.is_object() ? c.body.value("type", std::string()) : std::string();
    if (type != "impression" && type != "click") return problem(400, "validation_failed", "Unknown event");
    state->events.push_back({{"adId", c.params["id"]}, {"type", type}, {"of", c.account->profile_id}});
    return no_content();
  });
  w->on_raw_prefix("GET", "/ad-frame/", [](Call&) {
    return Reply::text(200, "<!doctype html><title>Ad</title><p style=\"font:14px sans-serif\">Sample ad</p>",
                       "text/html");
  });

  // {"op":"ads","on":true,"email":"…"}: the account flag `grid-ads` (Alex's by default).
  // {"op":"ads","empty":true}: every slot answers no ad.
  // {"op":"ads","askConsent":true}: every answer asks for the personalised-ads consent.
  // {"op":"ads-events"}: answers `events`, every reported event in arrival order, and Alex's
  // `personalized` setting.
  w->on_control([w, state](const nlohmann::json& command, nlohmann::json& ack) {
    const std::string op = command.value("op", std::string());
    if (op == "ads") {
      if (command.contains("empty")) state->empty = command.value("empty", false);
      if (command.contains("askConsent")) state->ask_consent = command.value("askConsent", false);
      if (command.contains("on")) {
        Account* a = w->find_account(command.value("email", std::string("alex@example.test")));
        if (!a) throw std::runtime_error("no such account");
        auto& flags = a->flags;
        flags.erase(std::remove(flags.begin(), flags.end(), "grid-ads"), flags.end());
        if (command.value("on", false)) flags.push_back("grid-ads");
      }
    } else if (op == "ads-events") {
      ack["events"] = state->events;
      if (Account* alex = w->find_account("alex@example.test"))
        ack["personalized"] = alex->settings["ads"].value("personalized", false);
    } else {
      return false;
    }
    ack["ok"] = true;
    return true;
  });
}

}  // namespace qarvo::testing::world
