/*
 * Puts the geolocation plugin behind page calls, once over a fake location service and once over
 * the system one with its bus address pointing nowhere. The fake returns a fixed position and
 * records the arguments it was given, so a test can check both the JSON that reaches the page and
 * the request that reaches the service. Each test passes its service to start_with before it calls
 * a command.
 */
#include "plugins/geolocation/geolocation.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;

namespace {

class FixedLocation final : public platform::LocationService {
 public:
  bool available() override { return true; }
  codec::Result<platform::Position> current_position(bool high, std::chrono::milliseconds limit) override {
    asked_high = high;
    asked_limit = limit;
    platform::Position p;
    p.latitude = 52.37;
    p.longitude = 4.89;
    // The accuracy follows the flag, so the 12.0 expected in the answer also shows that
    // enableHighAccuracy got through; a lost flag would give 3000.
    p.accuracy = high ? 12 : 3000;
    p.heading = 90;
    p.timestamp_ms = 1700000000000;
    return p;
  }
  std::atomic<bool> asked_high{false};
  std::chrono::milliseconds asked_limit{0};
};

class GeolocationTest : public PluginApp {
 protected:
  void start_with(std::shared_ptr<platform::LocationService> service) {
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(plugins::geolocation::make_geolocation_plugin(std::move(service)));
    start(std::move(list));
  }
};

TEST_F(GeolocationTest, AnswersTheServicesFix) {
  auto fixed = std::make_shared<FixedLocation>();
  start_with(fixed);
  EXPECT_EQ(ok("plugin:geolocation|check_permissions"), (Json{{"location", "granted"}, {"coarseLocation", "granted"}}));
  auto fix =
      ok("plugin:geolocation|get_current_position", {{"options", {{"enableHighAccuracy", true}, {"timeout", 500}}}});
  // The fake leaves altitude, altitudeAccuracy and speed unset; they must appear as null, not be
  // missing from the object.
  EXPECT_EQ(fix, (Json{{"timestamp", 1700000000000},
                       {"coords",
                        {{"latitude", 52.37},
                         {"longitude", 4.89},
                         {"accuracy", 12.0},
                         {"altitude", nullptr},
                         {"altitudeAccuracy", nullptr},
                         {"speed", nullptr},
                         {"heading", 90.0}}}}));
  EXPECT_TRUE(fixed->asked_high);
  EXPECT_EQ(fixed->asked_limit, std::chrono::milliseconds(500));
  // Not granted in the table: the page cannot watch.
  EXPECT_EQ(error("plugin:geolocation|watch_position"), "Command plugin:geolocation|watch_position not allowed by ACL");
}

TEST_F(GeolocationTest, WithoutTheDesktopServiceThePositionIsUnavailable) {
  // No system bus at all: the GeoClue client must fail quietly, not hang.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qarvo-test-bus", 1);
  start_with(platform::system_location_service("com.qarvolab"));
  EXPECT_EQ(ok("plugin:geolocation|request_permissions"), (Json{{"location", "denied"}, {"coarseLocation", "denied"}}));
  auto text = error("plugin:geolocation|get_current_position");
  // Only the prefix is compared, so the reason after it may vary.
  EXPECT_TRUE(text.starts_with("Position unavailable: ")) << text;
}

}  // namespace
