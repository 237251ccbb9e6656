// The composer's service side: each account's saved phrases (with the uses counted) and
// its nicknames for other profiles, plus the calls received, so a suite can see what the
// app sent and in which order.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

// Answers the phrase and nickname routes from one shared state, which the control commands read
// and change as well, so what a suite seeds is what the next request sees. Each route goes through
// `note`, which picks the caller's record and logs the call before the handler checks anything, so
// refused calls are logged too. Control commands find the record by email and add nothing to the
// log.
struct ComposerOfAccount {
  json phrases = json::array();     // {id, text}, in the service's order
  json uses = json::array();        // phrase ids, one per counted use
  json nicknames = json::object();  // profile id -> {nickname, updatedAt}
  json calls = json::array();       // "METHOD path" of every phrase and nickname call
};

// Phrase ids come from one counter for all accounts, so two accounts never share an id. `of`
// creates an empty record on first use.
struct ComposerState {
  std::map<std::string, ComposerOfAccount> by_profile;
  int next_phrase = 701;
  ComposerOfAccount& of(const std::string& profile) { return by_profile[profile]; }
};

std::string phrase_trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // A blank string has no first character to keep; without this return, `substr` would throw on
  // npos. For "  hi \n" first is 2 and last is 3, so two characters are kept.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

void install_composer(World& world) {
  World* w = &world;
  auto state = std::make_shared<ComposerState>();
  // The spelled-out reference return type matters: a deduced one would copy the record, and the
  // handlers' changes would be lost.
  auto note = [state](Call& c) -> ComposerOfAccount& {
    auto& a = state->of(c.account->profile_id);
    // The prefix is cut off, so /api/v1/me/phrases is logged as "GET /me/phrases".
    a.calls.push_back(c.request.method + " " + c.request.path.substr(std::string("/api/v1").size()));
    return a;
  };

  w->on("GET", "/me/phrases", Access::session, [note](Call& c) {
    return json_reply(200, {{"items", note(c).phrases}});
  });
  w->on("POST", "/me/phrases", Access::session, [note, state](Call& c) {
    auto& a = note(c);
    const std::string text = c.body.is_object() && c.body["text"].is_string() ? phrase_trimmed(c.body["text"]) : "";
    if (text.empty()) return problem(400, "validation_failed", "text is required");
    json phrase = {{"id", std::to_string(state->next_phrase++)}, {"text", text}};
    a.phrases.push_back(phrase);
    return json_reply(201, phrase);
  });
  w->on("DELETE", "/me/phrases/{id}", Access::session, [note](Call& c) {
    auto& a = note(c);
    auto& list = a.phrases;
    const auto it = std::find_if(list.begin(), list.end(), [&](const json& p) { return p["id"] == c.params["id"]; });
    if (it == list.end()) return problem(404, "not_found", "No such phrase");
    list.erase(it);
    return no_content();
  });
  w->on("POST", "/me/phrases/{id}/uses", Access::session, [note](Call& c) {
    // The id is not looked up among the phrases, and a repeated use is appended again.
    note(c).uses.push_back(c.params["id"]);
    return no_content();
  });

  w->on("GET", "/me/nicknames", Access::session, [note](Call& c) {
    json items = json::array();
    for (auto& [id, n] : note(c).nicknames.items())
      items.push_back({{"profileId", id}, {"nickname", n["nickname"]}, {"updatedAt", n["updatedAt"]}});
    return json_reply(200, {{"items", items}});
  });
  w->on("PUT", "/profiles/{id}/nickname", Access::session, [note, w](Call& c) {
    auto& a = note(c);
    const std::string name =
        c.body.is_object() && c.body["nickname"].is_string() ? phrase_trimmed(c.body["nickname"]) : "";
    if (name.empty() || name.size() > 100)
      return problem(400, "validation_failed", "nickname must be 1 to 100 characters");
    a.nicknames[c.params["id"]] = {{"nickname", name}, {"updatedAt", w->now_ms()}};
    return no_content();
  });
  w->on("DELETE", "/profiles/{id}/nickname", Access::session, [note](Call& c) {
    // Erasing a nickname that isn't there changes nothing and still answers with no content.
    note(c).nicknames.erase(c.params["id"]);
    return no_content();
  });

  w->on_control([w, state](const json& command, json& ack) {
    const std::string op = command.value("op", "");
    // Leaves other commands alone before the account lookup, which throws for an unknown email.
    if (!op.starts_with("composer-")) return false;
    Account* account = w->find_account(command.value("email", std::string("alex@example.test")));
    if (!account) throw std::runtime_error("no such account");
    auto& a = state->of(account->profile_id);
    if (op == "composer-state") {
      ack["phrases"] = a.phrases;
      ack["uses"] = a.uses;
      ack["nicknames"] = a.nicknames;
      ack["calls"] = a.calls;
    } else if (op == "composer-phrases") {
      // Replaces the whole list, but the counter runs on, so the new phrases get fresh ids.
      a.phrases = json::array();
      for (const auto& text : command.value("texts", json::array()))
        a.phrases.push_back({{"id", std::to_string(state->next_phrase++)}, {"text", text}});
    } else if (op == "composer-nickname") {
      const std::string id = command.value("profileId", std::string());
      // A missing or non-string nickname, null included, removes the entry.
      if (command.contains("nickname") && command["nickname"].is_string())
        a.nicknames[id] = {{"nickname", command["nickname"]}, {"updatedAt", command.value("updatedAt", w->now_ms())}};
      else a.nicknames.erase(id);
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace qarvo::testing::world
