// The download host: the program releases (a GitHub-style release list, empty until a
// test sets one with the "releases" command) and the interface bundle the updater is
// offered ("ota": a signed manifest and the bundle's bytes, nothing until set), and the
// code host's compare answer the update prompts list their changes from ("compare").

#include "tests/support/world/world.hpp"

#include <memory>

#include "codec/text.hpp"

namespace qarvo::testing::world {

void install_releases(World& world) {
  World* w = &world;
  w->on_raw_prefix("GET", "/releases/releases.json", [w](Call&) { return json_reply(200, w->releases); });
  w->on_raw_prefix("GET", "/ota/", [w](Call&) {
    return w->ota_manifest.is_object() ? json_reply(200, w->ota_manifest) : Reply::text(204, "");
  });
  w->on_raw_prefix("GET", "/bundles/", [w](Call&) {
    if (w->ota_bundle.empty()) return problem(404, "not_found", "No bundle offered");
    return Reply::text(200, w->ota_bundle, "application/gzip");
  });

  // GitHub-style commits between two ids, whatever the ids: {status, commits, total}.
  auto compare =
      std::make_shared<nlohmann::json>(nlohmann::json{{"status", 200}, {"commits", nlohmann::json::array()}});
  w->on_raw_prefix("GET", "/repos/", [compare](Call& c) {
    if (c.request.path.find("/compare/") == std::string::npos || c.request.path.find("...") == std::string::npos)
      return problem(404, "not_found", "Not found");
    const unsigned status = compare->value("status", 200U);
    if (status < 200 || status > 299) return problem(status, "compare_failed", "Compare failed");
    const auto& commits = (*compare)["commits"];
    return json_reply(200, {{"total_commits", compare->value("total", commits.size())}, {"commits", commits}});
  });
  w->on_control([compare](const nlohmann::json& command, nlohmann::json&) {
    if (command.value("op", std::string()) != "compare") return false;
    (*compare)["status"] = command.value("status", 200U);
    (*compare)["commits"] = command.value("commits", nlohmann::json::array());
    if (command.contains("total")) (*compare)["total"] = command["total"];
    else compare->erase("total");
    return true;
  });
}

bool set_ota_offer(World& world, const nlohmann::json& command) {
  if (!command.contains("manifest") || command["manifest"].is_null()) {
    world.ota_manifest = nullptr;
    world.ota_bundle.clear();
    return true;
  }
  auto bytes = codec::text::base64_decode(command.value("bundle", std::string()));
  if (!bytes) return false;
  world.ota_manifest = command["manifest"];
  world.ota_bundle = std::move(*bytes);
  return true;
}

}  // namespace qarvo::testing::world
