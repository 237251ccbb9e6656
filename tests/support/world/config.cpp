// What the service tells anyone: the status probe, the public configuration with the
// password policy, the flags, and the legal documents with the account's acceptance.

#include "tests/support/world/world.hpp"

#include <algorithm>

namespace qarvo::testing::world {

// Describes the service to its clients and keeps each account's acceptance of the legal documents.
// The public configuration is read from the world on each request, so a changed policy or
// registration mode shows in the next reply, while flags and document texts are fixed. Acceptance
// lives in the account's `legal` object, with the fields laid out here; PUT /me/legal updates it
// in place and GET returns it whole.
nlohmann::json default_legal() {
  return {{"termsVersion", "3"},
          {"termsAcceptedAt", "2026-01-05T10:00:00Z"},
          {"privacyVersion", "2"},
          {"privacyAcceptedAt", "2026-01-05T10:00:00Z"},
          {"consents", nlohmann::json::array()},
          {"consentTimes", nlohmann::json::object()}};
}

void install_config(World& world) {
  World* w = &world;

  w->on_raw_prefix("GET", "/status", [](Call&) { return json_reply(200, {{"status", "ok"}}); });

  w->on("GET", "/config", Access::open, [w](Call&) {
    // The extra braces around the single flag make `flags` an array holding one object rather than
    // the object itself.
    return json_reply(200, {{"registration",
                             {{"mode", w->registration_mode},
                              {"passwordMinLength", w->policy.min_length},
                              {"passwordMixedCase", w->policy.mixed_case},
                              {"passwordDigit", w->policy.digit},
                              {"passwordSymbol", w->policy.symbol}}},
                            {"signIn", {{"google", true}, {"apple", true}}},
                            {"legal", w->legal_config},
                            {"flags", {{{"key", "browse-views"}, {"value", "map"}}}}});
  });

  w->on("GET", "/flags", Access::session, [](Call&) {
    return json_reply(200, {{"items",
                             {{{"key", "right-now-map"}, {"value", "on"}, {"type", "FEATURE_FLAG"}},
                              {{"key", "right-now-discreet"}, {"value", "on"}, {"type", "FEATURE_FLAG"}},
                              {{"key", "cruising-spots"}, {"value", "on"}, {"type", "FEATURE_FLAG"}}}}});
  });

  w->on("GET", "/legal/{kind}", Access::open, [](Call& c) {
    // Maps each kind to its version and text. Versions "3" and "2" equal those in `default_legal`,
    // so an account with that record has accepted the current terms and privacy policy; change
    // them together.
    static const std::map<std::string, std::pair<std::string, std::string>> documents = {
        {"terms", {"3", "Terms of Service\n\nBe kind. Keep it legal. Respect other people's choices."}},
        {"privacy", {"2", "Privacy Policy\n\nWe keep what the service needs and nothing more."}},
        {"cookies", {"1", "Cookie Policy\n\nThe app keeps its own settings on this device only."}},
    };
    auto it = documents.find(c.params["kind"]);
    if (it == documents.end()) return problem(404, "not_found", "No such document");
    return json_reply(200, {{"version", it->second.first}, {"text", it->second.second}});
  });

  w->on("GET", "/me/legal", Access::session, [](Call& c) { return json_reply(200, c.account->legal); });
  w->on("PUT", "/me/legal", Access::session, [](Call& c) {
    // Without this check a body such as an array would match no key below and get a 200 with
    // nothing changed.
    if (!c.body.is_object()) return problem(400, "validation_failed", "Expected an object");
    for (const char* key : {"termsVersion", "privacyVersion"}) {
      // An absent key keeps both its version and its acceptance time.
      if (!c.body.contains(key)) continue;
      c.account->legal[key] = c.body[key];
      // Dropping the 7 letters of "Version" turns "termsVersion" into "terms", giving
      // "termsAcceptedAt". The fixed time keeps replies predictable.
      c.account->legal[std::string(key).substr(0, std::string(key).size() - 7) + "AcceptedAt"] = "2026-12-15T12:00:00Z";
    }
    // Consents are given one by one: each is added, with the time it was given.
    if (c.body.contains("consents") && c.body["consents"].is_array()) {
      auto& given = c.account->legal["consents"];
      for (const auto& consent : c.body["consents"]) {
        // A consent already given keeps its first time, and one sent twice in a request is added
        // once. Non-strings are skipped because `get<std::string>` below would throw on them.
        if (!consent.is_string() || std::find(given.begin(), given.end(), consent) != given.end()) continue;
        given.push_back(consent);
        c.account->legal["consentTimes"][consent.get<std::string>()] = "2026-12-15T12:00:00Z";
      }
    }
    return json_reply(200, c.account->legal);
  });
}

}  // namespace qarvo::testing::world
