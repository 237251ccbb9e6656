/*
 * Assembles the server and map configuration from build settings and, for the map addresses, from
 * environment variables that take precedence. The *_from functions hold the selection rules and
 * work on the values given to them, while the *_str functions apply them once and keep the result
 * in a static string. A map setting that yields no address is reported as empty text rather than
 * as an error.
 */
#include "src/features/app_info/server.hpp"

#include "api_client/client.hpp"
#include "plugins/acl/acl.hpp"
#include "src/features/app_info/build_config.hpp"

#include <cstdlib>

namespace qarvo::app::app_info {

namespace {

// Strips ASCII white space only and returns a view into the argument, so the text behind it must
// outlive the result.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// All or nothing: three filled values and one of blanks give no configuration, so a PushConfig
// returned from here has no empty field.
std::optional<PushConfig> push_config_from(std::string_view project_id, std::string_view application_id,
                                           std::string_view api_key, std::string_view sender_id) {
  PushConfig c{std::string(trim(project_id)), std::string(trim(application_id)), std::string(trim(api_key)),
               std::string(trim(sender_id))};
  if (c.project_id.empty() || c.application_id.empty() || c.api_key.empty() || c.sender_id.empty()) return std::nullopt;
  return c;
}

std::optional<PushConfig> builtin_push_config() {
  return push_config_from(build_config::kPushProjectId, build_config::kPushApplicationId, build_config::kPushApiKey,
                          build_config::kPushSenderId);
}

// The "fcm" key is present in both cases, so a reader can test it for null instead of for absence.
nlohmann::ordered_json server_config_json(const std::string& api_base, const std::string& media_base,
                                          const std::optional<PushConfig>& push) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["apiBase"] = api_base;
  out["mediaBase"] = media_base;
  if (push) {
    nlohmann::ordered_json fcm = nlohmann::ordered_json::object();
    fcm["projectId"] = push->project_id;
    fcm["applicationId"] = push->application_id;
    fcm["apiKey"] = push->api_key;
    fcm["senderId"] = push->sender_id;
    out["fcm"] = std::move(fcm);
  } else {
    out["fcm"] = nullptr;
  }
  return out;
}

nlohmann::ordered_json get_server_config() {
  // The same addresses the API client sends to.
  return server_config_json(std::string(api_client::api_base_str()), std::string(api_client::media_base_str()),
                            builtin_push_config());
}

std::string tile_base_from(const char* configured, const char* built) {
  for (const char* base : {configured, built})
    if (base && std::string_view(trim(base)).starts_with("https://")) return api_client::clean_base(base);
  return {};
}

// The static is initialised on the first call, so later changes to the environment have no effect.
// It also owns the text, which keeps the returned view valid for later callers. The temporary
// string around the build setting lives until tile_base_from has returned.
std::string_view tile_base_str() {
  static const std::string base =
      tile_base_from(std::getenv("QARVO_TILE_BASE"), std::string(build_config::kTileBase).c_str());
  return base;
}

std::string_view geocoder_base_str() {
  static const std::string base =
      tile_base_from(std::getenv("QARVO_GEOCODER_BASE"), std::string(build_config::kGeocoderBase).c_str());
  return base;
}

std::string ip_location_url_from(const char* configured, const char* built) {
  for (const char* url : {configured, built})
    if (url && trim(url).starts_with("https://") && trim(url).size() > std::string_view("https://").size())
      return std::string(trim(url));
  return {};
}

std::string_view ip_location_url_str() {
  static const std::string url =
      ip_location_url_from(std::getenv("QARVO_IP_LOCATION_URL"), std::string(build_config::kIpLocationUrl).c_str());
  return url;
}

// Copies the views into strings owned by the JSON object.
nlohmann::ordered_json get_map_config() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["tileBase"] = std::string(tile_base_str());
  out["geocoderBase"] = std::string(geocoder_base_str());
  out["ipLocationUrl"] = std::string(ip_location_url_str());
  return out;
}

}  // namespace qarvo::app::app_info
