#pragma once
// Abandoning the bundle the pointer names: its pointer and folder go, and the pointer is
// set to an earlier good bundle (confirmed, fitting this binary) or left absent, which
// serves the embedded UI. Works on the store only; callers hold the store lock.

#include "ui_updater/log.hpp"
#include "ui_updater/policy.hpp"
#include "ui_updater/store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace qarvo::ui_updater {

// The metadata of the listed folders rollback may return to, in listing order.
std::vector<HotswapMeta> rollback_candidates(const std::vector<VersionDir>& listing,
                                             const std::optional<Version>& binary);

// The version the pointer names afterwards, or none. Never fails: problems are logged.
std::optional<std::string> rollback_version(const fs::path& base, std::string_view binary_version,
                                            RollbackPolicy policy, const Log& log);

}  // namespace qarvo::ui_updater
