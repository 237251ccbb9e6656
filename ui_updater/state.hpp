#pragma once
// The updater's run-time state, one per process, shared by its commands. Read-only
// fields are set at start; each changeable field has its own lock, held only to copy,
// replace or edit it, never two at once and never across network or file work.

#include "ui_updater/config.hpp"
#include "ui_updater/guarded.hpp"
#include "ui_updater/log.hpp"
#include "ui_updater/manifest.hpp"
#include "ui_updater/policy.hpp"
#include "ui_updater/store.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qarvo::ui_updater {

struct HotswapState {
  // Read-only after start.
  std::string endpoint;
  std::string pubkey;
  std::string binary_version;
  // None while the updater is off (no private per-user store): the embedded UI is served
  // and nothing is written.
  std::optional<fs::path> base_dir;
  std::shared_ptr<StoreLock> store_lock;
  std::shared_ptr<LiveDir> live_dir;
  RollbackPolicy rollback_policy = RollbackPolicy::latest_confirmed;
  std::uint32_t max_retained_versions = 2;
  std::uint64_t max_bundle_size = 0;
  std::uint32_t max_retries = 0;
  bool require_https = true;
  Log log;
  // The HTTP clients of checks and downloads.
  std::shared_ptr<HotswapHttp> http = std::make_shared<HotswapHttp>();
  // Where checks get manifests; none: the manifest endpoint over `http`.
  std::shared_ptr<UpdateResolver> resolver;

  // Changed by the commands.
  Guarded<std::map<std::string, std::string>> headers;
  Guarded<std::optional<std::string>> channel;
  Guarded<std::optional<std::string>> endpoint_override;
  Guarded<std::uint64_t> current_sequence;
  Guarded<std::optional<std::string>> active_channel;
  Guarded<std::optional<std::string>> current_version;
  // The last check's offer, taken up by download, activate and apply.
  Guarded<std::optional<HotswapManifest>> pending_manifest;
};

}  // namespace qarvo::ui_updater
