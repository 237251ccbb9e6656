// Automation rules: each account's rule list and forbidden keywords as the service keeps
// them (GET/PATCH /me/automation), with one built-in rule to start from, and the PATCHes
// received so a suite can see what the app synced.

#include "tests/support/world/world.hpp"

#include <memory>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

// Stands in for the service's automation settings, so a suite can drive the app's sync and then
// inspect it. A state object shared by two routes and one control handler maps a profile id to its
// rules, words and received patches. An entry comes into being on first use, whichever handler
// asks. A valid PATCH is logged and then applied, so a later GET or control command sees the
// result.
struct AutomationOfAccount {
  json rules;
  std::string forbidden_words;
  json patches = json::array();
};

struct AutomationState {
  std::map<std::string, AutomationOfAccount> by_profile;
  AutomationOfAccount& of(const std::string& profile) {
    // The insert happens once per profile, and fresh marks that moment, so later calls keep edited
    // rules instead of seeding them again.
    auto [it, fresh] = by_profile.try_emplace(profile);
    if (fresh) {
      it->second.rules = json::array({{{"id", "builtin-no-photo"},
                                       {"enabled", false},
                                       {"name", "Block senders without a photo"},
                                       {"locked", true},
                                       {"triggers", {"new_chat"}},
                                       {"matchMode", "all"},
                                       {"conditions", {{{"type", "profile_picture"}, {"has", false}}}},
                                       {"actions", {{{"type", "block"}}}}}});
    }
    return it->second;
  }
};

}  // namespace

void install_automation(World& world) {
  World* w = &world;
  auto state = std::make_shared<AutomationState>();
  w->on("GET", "/me/automation", Access::session, [state](Call& c) {
    auto& a = state->of(c.account->profile_id);
    return json_reply(200, {{"rules", a.rules}, {"forbiddenWords", a.forbidden_words}});
  });
  w->on("PATCH", "/me/automation", Access::session, [state](Call& c) {
    if (!c.body.is_object() || !c.body.contains("rules") || !c.body["rules"].is_array())
      return problem(400, "validation_failed", "rules must be a list");
    auto& a = state->of(c.account->profile_id);
    // The whole body is logged before it is applied; a body without a rule list was refused above
    // and leaves no trace here.
    a.patches.push_back(c.body);
    // The list is replaced, not merged: a PATCH that omits the built-in rule removes it.
    a.rules = c.body["rules"];
    if (c.body.contains("forbiddenWords") && c.body["forbiddenWords"].is_string())
      a.forbidden_words = c.body["forbiddenWords"].get<std::string>();
    return json_reply(200, {{"rules", a.rules}});
  });
  w->on_control([w, state](const json& command, json& ack) {
    const std::string op = command.value("op", "");
    if (!op.starts_with("automation-")) return false;
    Account* account = w->find_account(command.value("email", std::string("alex@example.test")));
    if (!account) throw std::runtime_error("no such account");
    auto& a = state->of(account->profile_id);
    if (op == "automation-state") {
      ack["rules"] = a.rules;
      ack["forbiddenWords"] = a.forbidden_words;
      ack["patches"] = a.patches;
    } else if (op == "automation-set") {
      // Setting state directly leaves patches untouched, so the log holds just what arrived
      // through PATCH.
      if (command.contains("rules")) a.rules = command["rules"];
      if (command.contains("forbiddenWords")) a.forbidden_words = command["forbiddenWords"].get<std::string>();
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace qarvo::testing::world
