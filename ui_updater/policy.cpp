/*
 * Answers from the arguments alone and leaves deleting, moving the pointer and counting launches
 * to the callers. The rollback choice and the clean-up choice rely on lists sorted newest first,
 * and neither sorts them nor checks the order. An empty rollback answer means that no stored
 * bundle is chosen.
 */
#include "ui_updater/policy.hpp"

namespace qarvo::ui_updater {

bool binary_cache_discards(BinaryCachePolicy policy, const Version& binary, const HotswapMeta& meta,
                           const std::optional<Version>& installed_with) {
  if (policy != BinaryCachePolicy::discard_on_upgrade) return false;
  if (installed_with) return binary > *installed_with;
  auto min = parse_version(meta.min_binary_version);
  // An unreadable minimum keeps the bundle.
  return min && binary > *min;
}

bool confirmation_requires_rollback(const ConfirmationPolicy& policy, const HotswapMeta& meta) {
  if (policy.kind == ConfirmationPolicy::Kind::single_launch) return true;
  // With a limit of 3, counts 0, 1 and 2 keep the bundle and 3 rolls it back.
  return policy.max_unconfirmed_launches == 0 || meta.unconfirmed_launch_count >= policy.max_unconfirmed_launches;
}

std::optional<std::uint64_t> pick_rollback_target(RollbackPolicy policy, std::optional<std::uint64_t> reference,
                                                  std::span<const HotswapMeta> candidates) {
  switch (policy) {
    case RollbackPolicy::latest_confirmed:
      if (candidates.empty()) return std::nullopt;
      return candidates.front().sequence;
    case RollbackPolicy::immediate_previous_confirmed:
      if (!reference) return std::nullopt;
      // The first lower sequence is the nearest one: for reference 7 among 9, 5, 3 it is 5.
      for (const auto& c : candidates)
        if (c.sequence < *reference) return c.sequence;
      return std::nullopt;
    case RollbackPolicy::embedded_only: return std::nullopt;
  }
  return std::nullopt;
}

std::set<std::uint64_t> retained_sequences(std::uint32_t max_retained_versions, std::optional<std::uint64_t> current,
                                           std::optional<std::uint64_t> target,
                                           std::span<const VersionDir> newest_first) {
  // Two places are the least that hold both the current sequence and the target. With a limit of
  // 3, current 9, target 7 and folders 9, 8, 7, 6, the set becomes 7, 8, 9.
  const std::size_t limit = max_retained_versions < 3 ? 2 : max_retained_versions;
  std::set<std::uint64_t> keep;
  if (current) keep.insert(*current);
  if (target) keep.insert(*target);
  for (const auto& dir : newest_first) {
    if (keep.size() >= limit) break;
    keep.insert(dir.sequence);
  }
  return keep;
}

}  // namespace qarvo::ui_updater
