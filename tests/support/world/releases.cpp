// The download host's program releases: a GitHub-style release list, empty until a test
// sets one with the "releases" command.

#include "tests/support/world/world.hpp"

namespace qarvo::testing::world {

void install_releases(World& world) {
  World* w = &world;
  w->on_raw_prefix("GET", "/releases/releases.json", [w](Call&) { return json_reply(200, w->releases); });
}

}  // namespace qarvo::testing::world
