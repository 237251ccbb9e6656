// Favourites with their private notes, as a backup gathers them from the service and as a
// restore sends them back. The service keeps every change it receives so a suite can
// compare what arrived with what the archive held (README.md, "Backup and restore").

#include "tests/support/world/world.hpp"

#include <memory>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

// Contacts that exist only as chat records have no account to take a name from.
std::string contact_name(World& world, const std::string& profile_id) {
  static const std::map<std::string, std::string> contacts = {
      {"3001", "Jonas"}, {"3002", "Mira"}, {"3003", "Kai"}, {"3004", "Lena"}, {"3005", "Noor"}};
  if (auto it = contacts.find(profile_id); it != contacts.end()) return it->second;
  const Account* account = world.account_by_profile(profile_id);
  return account ? account->name : std::string();
}

json favorite_item(World& world, const std::string& profile_id, const json& record) {
  const std::string name = contact_name(world, profile_id);
  return {{"profileId", profile_id},
          {"displayName", name.empty() ? json(nullptr) : json(name)},
          {"note", record.value("note", json(nullptr))},
          {"phoneNumber", record.value("phoneNumber", json(nullptr))}};
}

}  // namespace

void World::favorite_changed(const std::string& owner, const std::string& profile_id, bool on, const json& body) {
  favorite_changes[owner].push_back({{"profileId", profile_id}, {"on", on}, {"body", body}});
  auto& mine = favorites[owner];
  if (!on) {
    mine.erase(profile_id);
    return;
  }
  json& record = mine[profile_id];
  if (!record.is_object()) record = {{"note", nullptr}, {"phoneNumber", nullptr}};
  if (!body.is_object()) return;
  for (const char* key : {"note", "phoneNumber"})
    if (body.contains(key)) record[key] = body[key];
}

void install_backup(World& world) {
  World* w = &world;
  // Alex keeps two favourites: Jonas with a note and a number, Mira without either.
  w->favorites["1001"] = {{"3001", {{"note", "Climbing on Tuesdays"}, {"phoneNumber", "+49 151 2345678"}}},
                          {"3002", {{"note", nullptr}, {"phoneNumber", nullptr}}}};

  w->on("GET", "/me/favorites", Access::session, [w](Call& c) {
    json items = json::array();
    for (const auto& [id, record] : w->favorites[c.account->profile_id]) items.push_back(favorite_item(*w, id, record));
    return json_reply(200, {{"items", items}});
  });

  // The service's own archive: asked for, it stays pending until the test makes it ready.
  auto archives = std::make_shared<std::map<std::string, json>>();
  auto archive_of = [archives](const std::string& profile) -> json& {
    json& a = (*archives)[profile];
    if (!a.is_object()) a = {{"state", "none"}, {"validHours", 72}};
    return a;
  };
  w->on("GET", "/me/data-export", Access::session,
        [archive_of](Call& c) { return json_reply(200, archive_of(c.account->profile_id)); });
  w->on("POST", "/me/data-export", Access::session, [archive_of](Call& c) {
    json& a = archive_of(c.account->profile_id);
    if (a.value("requests", 0) >= 3)
      return problem(429, "rate_limited", "You've requested your data several times today");
    a["requests"] = a.value("requests", 0) + 1;
    a["state"] = "pending";
    return json_reply(200, a);
  });
  w->on("DELETE", "/me/data-export", Access::session, [archive_of](Call& c) {
    json& a = archive_of(c.account->profile_id);
    const int requests = a.value("requests", 0);
    a = {{"state", "none"}, {"validHours", 72}, {"requests", requests}};
    return no_content();
  });

  // {"op":"data-export-ready","of":"1001"}: the pending archive is ready to download.
  w->on_control([w, archive_of](const json& command, json& ack) {
    if (command.value("op", std::string()) != "data-export-ready") return false;
    json& a = archive_of(command.value("of", std::string("1001")));
    a["state"] = "ready";
    a["expiresAt"] = w->now_ms() + 72LL * 3600 * 1000;
    a["password"] = "Archive-Pass-1";
    a["mailedTo"] = nullptr;
    a["downloadUrl"] = w->base_url() + "/downloads/data-export.zip";
    ack["archive"] = a;
    return true;
  });

  // {"op":"backup-favorites","of":"1002"}: the account's favourites and every change received.
  w->on_control([w](const json& command, json& ack) {
    if (command.value("op", std::string()) != "backup-favorites") return false;
    const std::string owner = command.value("of", std::string("1001"));
    json items = json::array();
    for (const auto& [id, record] : w->favorites[owner]) items.push_back(favorite_item(*w, id, record));
    json changes = json::array();
    for (const auto& change : w->favorite_changes[owner]) changes.push_back(change);
    ack["favorites"] = items;
    ack["changes"] = changes;
    return true;
  });
}

}  // namespace qarvo::testing::world
