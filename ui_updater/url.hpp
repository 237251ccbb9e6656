#pragma once
// The manifest request's address: the endpoint template with the channel and the current
// sequence filled in, read as a URL the way browsers read one, and the client's identity
// appended as form-encoded query pairs.

#include "codec/result.hpp"
#include "ui_updater/error.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::ui_updater {

// The server keys its feeds by these two values; its bundles were first built for that
// client, and UI bundles do not depend on the host's operating system.
inline constexpr std::string_view kUpdatePlatform = "windows";
inline constexpr std::string_view kUpdateArch = "x86_64";

// One check's copy of what it needs from the state; nothing in it refers back.
struct UpdateCheckRequest {
  std::string binary_version;
  std::optional<std::string> active_channel;  // the channel the served bundle came from
  std::optional<std::string> channel;         // the channel to ask for
  std::optional<std::string> endpoint_override;
  std::map<std::string, std::string> headers;
  std::uint64_t current_sequence = 0;
  std::string platform{kUpdatePlatform};
  std::string arch{kUpdateArch};
};

struct UpdateUrl {
  // The serialised URL, or a Configuration error "invalid endpoint URL: <reason>".
  codec::Result<std::string, HotswapError> url;
  // The configured headers with the request's laid over them (names compared exactly).
  std::map<std::string, std::string> headers;
};

// "{{current_sequence}}" first, then "{{channel}}" ("main" without a channel), both
// inserted as they are; a query the endpoint has stays first and a fragment stays last.
UpdateUrl build_update_url(std::string_view endpoint, const std::map<std::string, std::string>& headers,
                           const UpdateCheckRequest& request);

// application/x-www-form-urlencoded: space as "+", unreserved bytes as they are,
// everything else %XX.
std::string form_urlencode(std::string_view text);

// An address as log records and error texts show it: without its query, which may hold
// tokens (presigned download addresses), and without its fragment.
std::string url_for_log(std::string_view url);

}  // namespace qarvo::ui_updater
