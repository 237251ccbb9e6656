#pragma once
// Which UI a start serves: the active bundle of the store when it fits this binary and
// is confirmed (or still within its grace), else the embedded UI. Unfit bundles are
// skipped, outgrown ones discarded, unconfirmed ones rolled back. Callers hold the store
// lock, since every instance of the user shares the store.

#include "ui_updater/log.hpp"
#include "ui_updater/policy.hpp"
#include "ui_updater/store.hpp"

#include <optional>
#include <string_view>

namespace qarvo::ui_updater {

struct StartupPolicies {
  BinaryCachePolicy binary_cache = BinaryCachePolicy::discard_on_upgrade;
  ConfirmationPolicy confirmation;
  RollbackPolicy rollback = RollbackPolicy::latest_confirmed;
};

// The bundle folder to serve, or none for the embedded UI. Never fails.
std::optional<fs::path> select_startup_version(const fs::path& base, std::string_view binary_version,
                                               const StartupPolicies& policies, const Log& log);

}  // namespace qarvo::ui_updater
