#pragma once
// Where the service lives and how push notifications are set up, as built in.

#include "codec/json_document.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app::app_info {

struct PushConfig {
  std::string project_id;
  std::string application_id;
  std::string api_key;
  std::string sender_id;
};

// The four texts trimmed; none when any of them is blank.
std::optional<PushConfig> push_config_from(std::string_view project_id, std::string_view application_id,
                                           std::string_view api_key, std::string_view sender_id);
std::optional<PushConfig> builtin_push_config();

// {"apiBase", "mediaBase", "fcm"} in that order; "fcm" null without a push config.
nlohmann::ordered_json server_config_json(const std::string& api_base, const std::string& media_base,
                                          const std::optional<PushConfig>& push);
nlohmann::ordered_json get_server_config();

// The basemap host the map view takes its styles and tiles from, a third party's: the https
// address in QARVO_TILE_BASE, else the one the build was configured with (CMake setting
// QARVO_TILE_BASE), trimmed as the service bases are; empty when neither is set, and the
// map then says it cannot load. Read once per process.
std::string_view tile_base_str();
// The same rule with the two values given, for tests.
std::string tile_base_from(const char* configured, const char* built);
// The geocoder's host (QARVO_GEOCODER_BASE, else the build setting of that name) and the
// IP-location service's address (QARVO_IP_LOCATION_URL, likewise), third parties' both, by
// the same rule; none is built in, and without one place search and the IP fallback are off.
std::string_view geocoder_base_str();
std::string_view ip_location_url_str();
// A whole https address, trimmed; empty when neither value is one. For tests.
std::string ip_location_url_from(const char* configured, const char* built);
// {"tileBase", "geocoderBase", "ipLocationUrl"}
nlohmann::ordered_json get_map_config();

}  // namespace qarvo::app::app_info
