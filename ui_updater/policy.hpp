#pragma once
// The updater's four policy decisions, each bound once at start to its configured value.

#include "ui_updater/store.hpp"
#include "ui_updater/version.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <span>

namespace qarvo::ui_updater {

enum class BinaryCachePolicy { keep_compatible, discard_on_upgrade, never_discard };
enum class RollbackPolicy { latest_confirmed, immediate_previous_confirmed, embedded_only };

struct ConfirmationPolicy {
  enum class Kind { single_launch, grace_period };
  Kind kind = Kind::single_launch;
  std::uint32_t max_unconfirmed_launches = 0;  // grace_period only
  bool operator==(const ConfirmationPolicy&) const = default;
};

// Whether a cached bundle goes after the program itself was upgraded: only
// discard_on_upgrade drops one, when the binary is newer than the version the bundle was
// installed with or, that unknown, newer than the bundle's minimum.
bool binary_cache_discards(BinaryCachePolicy policy, const Version& binary, const HotswapMeta& meta,
                           const std::optional<Version>& installed_with);

// Whether an unconfirmed bundle is rolled back at this start.
bool confirmation_requires_rollback(const ConfirmationPolicy& policy, const HotswapMeta& meta);

// The sequence to return to among `candidates` (newest first), or none for the embedded UI.
std::optional<std::uint64_t> pick_rollback_target(RollbackPolicy policy, std::optional<std::uint64_t> reference,
                                                  std::span<const HotswapMeta> candidates);

// The sequences a clean-up keeps: the current one and the rollback target, then the
// newest others up to the limit (at least 2).
std::set<std::uint64_t> retained_sequences(std::uint32_t max_retained_versions, std::optional<std::uint64_t> current,
                                           std::optional<std::uint64_t> target,
                                           std::span<const VersionDir> newest_first);

}  // namespace qarvo::ui_updater
