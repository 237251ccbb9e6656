// The download host: the program releases (a GitHub-style release list, empty until a
// test sets one with the "releases" command) and the interface bundle the updater is
// offered ("ota": a signed manifest and the bundle's bytes, nothing until set).

#include "tests/support/world/world.hpp"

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
