#pragma once
// The updater's settings: the "hotswap" entry of the built-in plugin settings, read once
// at start with its defaults. Nothing comes from files, the environment or arguments.

#include "codec/result.hpp"
#include "shell/ipc.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/policy.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::ui_updater {

// The name the configuration errors give the built-in configuration.
inline constexpr std::string_view kBuiltInConfigName = "qarvo.conf.json";

struct HotswapConfig {
  std::string endpoint;
  std::string pubkey;
  std::uint64_t max_bundle_size = 536'870'912;
  bool require_https = true;
  BinaryCachePolicy binary_cache_policy = BinaryCachePolicy::discard_on_upgrade;
  ConfirmationPolicy confirmation_policy;
  RollbackPolicy rollback_policy = RollbackPolicy::latest_confirmed;
  std::uint32_t max_retained_versions = 2;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> channel;
  std::uint32_t max_retries = 3;
};

// Reads `plugins["hotswap"]` (object, or array of the values in field order) with every
// default applied. Configuration errors only; the https rule is the caller's, applied
// after the rest of the start-up has been prepared.
codec::Result<HotswapConfig, HotswapError> read_hotswap_config(const shell::Json& plugins);

// The endpoint rule while `require_https` holds: "https://" exactly, byte for byte.
codec::Status<HotswapError> check_endpoint(const HotswapConfig& config);

}  // namespace qarvo::ui_updater
