#pragma once
// Plugin settings built into the app. Only the UI bundle updater has a section
// ("hotswap"); its reading of that section is `HotswapConfig`.

#include "codec/result.hpp"
#include "shell/ipc.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::context {

// {"hotswap": {"endpoint": …, "pubkey": …}}
shell::Json plugin_config();

enum class BinaryCachePolicy { keep_compatible, discard_on_upgrade };
enum class RollbackPolicy { latest_confirmed, immediate_previous_confirmed, embedded_only };

struct ConfirmationPolicy {
  enum class Kind { single_launch, grace_period };
  Kind kind = Kind::single_launch;
  std::uint32_t max_unconfirmed_launches = 0;  // grace_period only
};

struct HotswapConfig {
  std::string endpoint;  // may hold "{{channel}}"
  std::string pubkey;    // minisign public key, standard text form
  std::optional<std::string> channel;
  std::optional<std::map<std::string, std::string>> headers;
  std::uint32_t max_retries = 3;
  bool require_https = true;
  std::uint64_t max_bundle_size = 512ull * 1024 * 1024;
  BinaryCachePolicy binary_cache_policy = BinaryCachePolicy::discard_on_upgrade;
  ConfirmationPolicy confirmation_policy;
  RollbackPolicy rollback_policy = RollbackPolicy::latest_confirmed;
  std::uint32_t max_retained_versions = 2;
};

// The updater's section of a plugin configuration. Fails when the section is missing
// or malformed, has no endpoint, or its pubkey is not a minisign public key; unknown
// keys are ignored and absent fields keep their defaults.
codec::Result<HotswapConfig> hotswap_config(const shell::Json& plugins);

// The update manifest address: "{{channel}}" replaced by the channel ("main" when none).
std::string manifest_address(const HotswapConfig& config);

// The 8-byte key id inside a minisign public key (the two algorithm bytes "Ed", the
// key id, then the 32-byte Ed25519 key); none when the text is not such a key.
std::optional<std::uint64_t> minisign_key_id(std::string_view pubkey);

}  // namespace qarvo::context
