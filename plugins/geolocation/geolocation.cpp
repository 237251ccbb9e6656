/*
 * Answers the page's permission and position calls from a shared platform location service. The
 * handler reads the arguments, then gives the responder and a closure to answer_blocking; the
 * closure queries the service and returns the finished response.
 */
#include "plugins/geolocation/geolocation.hpp"

#include "plugins/support/support.hpp"

namespace qarvo::plugins::geolocation {

namespace {

using shell::InvokeResponse;

// An absent value becomes JSON null, so its key still appears in the answer.
Json optional_number(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

// Availability is checked first, so a missing service gets its own message, while a failed fix
// carries the service's error text.
InvokeResponse position(platform::LocationService& service, bool high, std::chrono::milliseconds limit) {
  if (!service.available()) return refused("Position unavailable: no location service on this system");
  auto fix = service.current_position(high, limit);
  if (!fix) return refused("Position unavailable: " + fix.error());
  return InvokeResponse::ok(Json{{"timestamp", fix->timestamp_ms},
                                 {"coords",
                                  {{"latitude", fix->latitude},
                                   {"longitude", fix->longitude},
                                   {"accuracy", fix->accuracy},
                                   {"altitude", optional_number(fix->altitude)},
                                   {"altitudeAccuracy", nullptr},
                                   {"speed", optional_number(fix->speed)},
                                   {"heading", optional_number(fix->heading)}}}});
}

class GeolocationPlugin final : public shell::Plugin {
 public:
  explicit GeolocationPlugin(std::shared_ptr<platform::LocationService> service) : service_(std::move(service)) {}
  std::string name() const override { return "geolocation"; }

  bool handle(shell::App& app, shell::Invoke& call) override {
    const auto& cmd = call.command;
    if (cmd == "check_permissions" || cmd == "request_permissions") {
      // The closure holds its own shared pointer to the service, so it does not depend on the
      // plugin object staying alive.
      answer_blocking(app, std::move(call.responder), [service = service_] {
        const char* state = service->available() ? "granted" : "denied";
        return InvokeResponse::ok(Json{{"location", state}, {"coarseLocation", state}});
      });
      return true;
    }
    if (cmd != "get_current_position") return false;
    Args args(call);
    const auto& options = args.value("options");
    bool high = options.is_object() && options.value("enableHighAccuracy", false);
    std::chrono::milliseconds limit{10'000};
    // Negative, fractional or text timeouts are ignored and keep the ten seconds. The cap is
    // applied while the value is still unsigned 64-bit, so a huge number cannot overflow the
    // milliseconds: 120000 becomes 60000, and 5000 stays.
    if (options.is_object() && options.contains("timeout") && options["timeout"].is_number_unsigned())
      limit = std::chrono::milliseconds(std::min<std::uint64_t>(options["timeout"].get<std::uint64_t>(), 60'000));
    answer_blocking(app, std::move(call.responder),
                    [service = service_, high, limit] { return position(*service, high, limit); });
    return true;
  }

 private:
  std::shared_ptr<platform::LocationService> service_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_geolocation_plugin(std::shared_ptr<platform::LocationService> service) {
  return std::make_unique<GeolocationPlugin>(std::move(service));
}

}  // namespace qarvo::plugins::geolocation
