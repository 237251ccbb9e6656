// What the service says about an account's standing: bans of each kind and their appeal,
// the token's restrictions, warnings, the current legal documents, the consents and their
// withdrawal, and the account's deletion. The test switches each while the app runs
// (README.md, "Account status and consents").

#include "tests/support/world/world.hpp"

namespace qarvo::testing::world {

namespace {

std::optional<std::string> control_refusal(std::string why) { return std::optional<std::string>(std::move(why)); }

void withdraw_consent(Account& account, const std::string& consent) {
  auto& given = account.legal["consents"];
  for (auto it = given.begin(); it != given.end(); ++it)
    if (*it == consent) {
      given.erase(it);
      break;
    }
  account.legal["consentTimes"].erase(consent);
}

}  // namespace

Reply banned_reply(const Account& account) {
  nlohmann::json ban = account.ban;
  ban["profileId"] = account.profile_id;
  return problem(403, "account_banned", "This account is banned", {{"ban", std::move(ban)}});
}

void install_account_status(World& world) {
  World* w = &world;

  w->on("GET", "/me/warnings", Access::session, [](Call& c) {
    return json_reply(200, {{"items", c.account->warnings}});
  });
  w->on("DELETE", "/me/warnings", Access::session, [](Call& c) {
    c.account->warnings = nlohmann::json::array();
    return no_content();
  });

  // Accounts with a password confirm the deletion with the e-mail code; external ones need none.
  w->on("POST", "/me/deletion-code", Access::session, [](Call& c) {
    return json_reply(200, {{"required", c.account->sign_in == "password"}});
  });
  w->on("DELETE", "/me", Access::session, [w](Call& c) {
    if (c.account->sign_in == "password" && c.query("code") != std::string(World::email_code))
      return problem(400, "code_invalid", "The code is wrong or expired");
    c.account->deleted = true;
    w->end_sessions_of(c.account->profile_id);
    return no_content();
  });

  w->on("DELETE", "/me/health", Access::session, [](Call& c) {
    withdraw_consent(*c.account, "HEALTH_TRACKING");
    return no_content();
  });
  w->on("DELETE", "/me/legal/profile-health", Access::session, [](Call& c) {
    withdraw_consent(*c.account, "PROFILE_HEALTH_DETAILS");
    return json_reply(200, c.account->legal);
  });
  w->on("DELETE", "/me/legal/map-visibility", Access::session, [](Call& c) {
    withdraw_consent(*c.account, "MAP_VISIBILITY");
    c.account->settings["map"]["showOnMap"] = false;
    return json_reply(200, c.account->legal);
  });
  w->on("PUT", "/me/insights/visibility", Access::session, [](Call& c) {
    if (!c.body.is_object() || !c.body.contains("showToOthers") || !c.body["showToOthers"].is_boolean())
      return problem(400, "validation_failed", "Say whether others see the insights");
    if (!c.body["showToOthers"].get<bool>()) withdraw_consent(*c.account, "PROFILE_INSIGHTS");
    return no_content();
  });

  auto account_of = [w](const nlohmann::json& command) {
    return w->find_account(command.at("email").get<std::string>());
  };

  // {"email", "reason"?, "subReason"?, "underage"?, "automated"?}: banned for good, with this record.
  w->on_control("ban-record", [account_of](const nlohmann::json& command) -> std::optional<std::string> {
    Account* a = account_of(command);
    if (!a) return control_refusal("no such account");
    a->ban = nlohmann::json::object();
    for (const char* key : {"reason", "subReason", "underage", "automated"})
      if (command.contains(key)) a->ban[key] = command[key];
    a->banned = true;
    return std::nullopt;
  });

  // {"email", "endsInSeconds", "unit": "s"|"ms", "reason", "subReason"?, "agreementCompleted"?: bool|null,
  //  "automated"?}; "endsInSeconds" null lifts the timed ban. New tokens carry it.
  w->on_control("timed-ban", [w, account_of](const nlohmann::json& command) -> std::optional<std::string> {
    Account* a = account_of(command);
    if (!a) return control_refusal("no such account");
    if (command.at("endsInSeconds").is_null()) {
      a->timed_ban.reset();
      return std::nullopt;
    }
    TimedBan ban;
    ban.expires_at_ms = w->now_ms() + static_cast<std::int64_t>(command.at("endsInSeconds").get<double>() * 1000);
    ban.in_seconds = command.value("unit", std::string("ms")) == "s";
    ban.reason = command.value("reason", std::string("SPAM"));
    ban.sub_reason = command.value("subReason", std::string());
    ban.automated = command.value("automated", false);
    const auto completed = command.find("agreementCompleted");
    if (completed == command.end() || completed->is_null()) ban.agreement_completed.reset();
    else ban.agreement_completed = completed->get<bool>();
    a->timed_ban = ban;
    return std::nullopt;
  });

  // {"email", "restriction": "AGE_RESTRICTED"|"TRUST_VENDOR_REJECTED"|…|"", "reason"?}: the token's restriction.
  w->on_control("restriction", [account_of](const nlohmann::json& command) -> std::optional<std::string> {
    Account* a = account_of(command);
    if (!a) return control_refusal("no such account");
    a->restriction = command.at("restriction").get<std::string>();
    a->restriction_reason = command.value("reason", std::string());
    return std::nullopt;
  });

  // {"email", "items": [{"warning", "count"}]}
  w->on_control("warnings", [account_of](const nlohmann::json& command) -> std::optional<std::string> {
    Account* a = account_of(command);
    if (!a) return control_refusal("no such account");
    const auto& items = command.at("items");
    if (!items.is_array()) return control_refusal("items must be a list");
    a->warnings = items;
    return std::nullopt;
  });

  // {"termsVersion"?, "privacyVersion"?}: the documents' current versions.
  w->on_control("legal-versions", [w](const nlohmann::json& command) -> std::optional<std::string> {
    for (const char* key : {"termsVersion", "privacyVersion"})
      if (command.contains(key)) w->legal_config[key] = command[key];
    return std::nullopt;
  });

  // {"email", "consents": ["HEALTH_TRACKING", …]}: the consents given, each at a fixed time.
  w->on_control("consents", [account_of](const nlohmann::json& command) -> std::optional<std::string> {
    Account* a = account_of(command);
    if (!a) return control_refusal("no such account");
    a->legal["consents"] = nlohmann::json::array();
    a->legal["consentTimes"] = nlohmann::json::object();
    for (const auto& consent : command.at("consents")) {
      a->legal["consents"].push_back(consent);
      a->legal["consentTimes"][consent.get<std::string>()] = "2026-11-02T09:30:00Z";
    }
    return std::nullopt;
  });

  // {"email", "region": "off"|"limited"|"on"}: the own profile's distanceRegion.
  w->on_control("distance-region", [account_of](const nlohmann::json& command) -> std::optional<std::string> {
    Account* a = account_of(command);
    if (!a) return control_refusal("no such account");
    a->location_privacy["distanceRegion"] = command.at("region");
    return std::nullopt;
  });

  // {"email", "answer": "sent"|"pending"|"granted"|"rejected"}: what the next appeal answers.
  w->on_control("appeal-answer", [account_of](const nlohmann::json& command) -> std::optional<std::string> {
    Account* a = account_of(command);
    if (!a) return control_refusal("no such account");
    a->appeal_answer = command.at("answer").get<std::string>();
    return std::nullopt;
  });
}

}  // namespace qarvo::testing::world
