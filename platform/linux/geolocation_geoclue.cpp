/*
 * Asks the GeoClue service on the system bus for one position, blocking the calling thread
 * throughout. A request gets a client object from the manager, sets its properties, starts it,
 * polls until it names a location object, stops it and then reads the coordinates from that
 * object. Every exchange goes through one helper that returns either a reply the caller must unref
 * or the error's text.
 */
#include "platform/geolocation.hpp"

#include "platform/linux/glib_error.hpp"

#include <gio/gio.h>

#include <thread>

namespace qarvo::platform {

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using Bus = std::unique_ptr<GDBusConnection, Unref>;

using linux_glib::take_error;

// One call; the reply or the reason.
codec::Result<GVariant*> call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                              GVariant* args, int timeout_ms) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, path, interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (!reply) return codec::fail(take_error(error));
  return reply;
}

// Get wraps the value in a variant; the "(v)" format unwraps it and gives a reference of its own,
// so the reply can go while the caller must unref the result.
codec::Result<GVariant*> property(GDBusConnection* bus, const char* path, const char* interface, const char* name) {
  auto reply = call(bus, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), 2000);
  if (!reply) return codec::fail(reply.error());
  GVariant* inner = nullptr;
  g_variant_get(*reply, "(v)", &inner);
  g_variant_unref(*reply);
  return inner;
}

// Empty only when the property can't be read; a value of another type counts as 0.
std::optional<double> number(GDBusConnection* bus, const char* path, const char* name) {
  auto v = property(bus, path, "org.freedesktop.GeoClue2.Location", name);
  if (!v) return std::nullopt;
  double d = g_variant_is_of_type(*v, G_VARIANT_TYPE_DOUBLE) ? g_variant_get_double(*v) : 0;
  g_variant_unref(*v);
  return d;
}

class GeoClue final : public LocationService {
 public:
  explicit GeoClue(std::string desktop_id) : desktop_id_(std::move(desktop_id)) {}

  bool available() override {
    auto bus = system_bus();
    if (!bus) return false;
    auto reply =
        call(bus.get(), "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.DBus.Peer", "Ping", nullptr, 2000);
    if (!reply) return false;
    g_variant_unref(*reply);
    return true;
  }

  codec::Result<Position> current_position(bool high_accuracy, std::chrono::milliseconds limit) override {
    auto bus = system_bus();
    if (!bus) return codec::fail(std::string("no system bus"));
    auto client_reply = call(bus.get(), "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.GeoClue2.Manager",
                             "GetClient", nullptr, 5000);
    if (!client_reply) return codec::fail("the location service is not running: " + client_reply.error());
    const char* raw_path = nullptr;
    g_variant_get(*client_reply, "(&o)", &raw_path);
    // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
    std::string client = raw_path;
    g_variant_unref(*client_reply);
    const char* iface = "org.freedesktop.GeoClue2.Client";
    // g_variant_new takes over the floating `value`, so callers of this have nothing to free.
    auto set = [&](const char* name, GVariant* value) {
      auto r = call(bus.get(), client.c_str(), "org.freedesktop.DBus.Properties", "Set",
                    g_variant_new("(ssv)", iface, name, value), 2000);
      if (r) g_variant_unref(*r);
      return r.ok();
    };
    set("DesktopId", g_variant_new_string(desktop_id_.c_str()));
    // GeoClue's accuracy levels: 4 is a city, 8 the most exact it has.
    set("RequestedAccuracyLevel", g_variant_new_uint32(high_accuracy ? 8 : 4));
    // Start comes after both properties, which tell the service who is asking and how exact the
    // fix should be.
    auto started = call(bus.get(), client.c_str(), iface, "Start", nullptr, 5000);
    if (!started) return codec::fail("the location service refused: " + started.error());
    g_variant_unref(*started);

    // The client's Location names the latest fix once there is one; polling it keeps
    // this free of a main loop of its own.
    std::string location;
    // The limit covers the polling alone; the calls before and after it have their own timeouts.
    // With 1000 ms and a pause of 100 ms there are at most ten polls, and with 0 there are none.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto v = property(bus.get(), client.c_str(), iface, "Location")) {
        location = g_variant_get_string(*v, nullptr);
        g_variant_unref(*v);
        // "/" is the object path that stands for no location yet.
        if (location != "/") break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Sent whether or not a fix came, so that the client isn't left running after a timeout.
    if (auto r = call(bus.get(), client.c_str(), iface, "Stop", nullptr, 2000)) g_variant_unref(*r);
    // Empty means that no poll was answered, "/" that the service answered but had no fix.
    if (location.empty() || location == "/") return codec::fail(std::string("no fix in time"));

    Position p;
    auto lat = number(bus.get(), location.c_str(), "Latitude");
    auto lon = number(bus.get(), location.c_str(), "Longitude");
    if (!lat || !lon) return codec::fail(std::string("the fix could not be read"));
    p.latitude = *lat;
    p.longitude = *lon;
    // An accuracy that can't be read becomes 0, while a missing latitude or longitude fails the
    // request.
    p.accuracy = number(bus.get(), location.c_str(), "Accuracy").value_or(0);
    // GeoClue marks unknown values with -G_MAXDOUBLE or negative numbers.
    auto known = [](std::optional<double> v) { return v && *v > -1e300 && *v >= 0 ? v : std::nullopt; };
    // Altitude doesn't go through known(), since a place below sea level is rightly negative: -5
    // stays, and only the huge negative marker is cleared. For speed and heading, -1 is dropped
    // and 0 kept.
    p.altitude = number(bus.get(), location.c_str(), "Altitude");
    if (p.altitude && *p.altitude < -1e300) p.altitude.reset();
    p.speed = known(number(bus.get(), location.c_str(), "Speed"));
    p.heading = known(number(bus.get(), location.c_str(), "Heading"));
    // The time at which the fix was read here, not one taken from GeoClue.
    p.timestamp_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return p;
  }

 private:
  // Null when there is no bus. The connection is shared within the process, so Bus gives back a
  // reference and doesn't close it.
  static Bus system_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
      if (error) g_error_free(error);
      return nullptr;
    }
    return Bus(bus);
  }

  std::string desktop_id_;
};

}  // namespace

std::shared_ptr<LocationService> system_location_service(std::string desktop_id) {
  return std::make_shared<GeoClue>(std::move(desktop_id));
}

}  // namespace qarvo::platform
