/*
 * Follows the pointer to a bundle folder and puts it through checks in turn: readable metadata,
 * complete bundle, version fit, discard after an upgrade, confirmation. Failing one of the first
 * three returns none and deletes nothing here. A discard removes pointer and folder, while a
 * missing confirmation either starts a rollback or raises the stored launch count. Discarding
 * comes before confirmation, so an outgrown bundle goes even when it was confirmed.
 */
#include "ui_updater/selection.hpp"

#include "codec/text.hpp"
#include "platform/private_files.hpp"
#include "ui_updater/rollback.hpp"

#include <unistd.h>
#include <cerrno>

namespace qarvo::ui_updater {

std::optional<fs::path> select_startup_version(const fs::path& base, std::string_view binary_version,
                                               const StartupPolicies& policies, const Log& log) {
  auto dir = resolve_current_version_dir(base, log);
  if (!dir) return std::nullopt;
  const auto shown = codec::text::utf8_lossy(dir->native());
  auto meta = read_meta(*dir);
  if (meta && !holds_bundle(*dir)) {
    log.warn("[hotswap] The bundle in " + shown + " is incomplete. Falling back to embedded.");
    return std::nullopt;
  }
  if (!meta) {
    log.warn("[hotswap] Failed to read metadata from " + shown + ". Falling back to embedded.");
    return std::nullopt;
  }
  auto min = parse_version(meta->min_binary_version);
  if (!min) {
    log.warn("[hotswap] Invalid semver in min_binary_version '" + meta->min_binary_version + "': " + min.error() +
             ". Falling back to embedded.");
    return std::nullopt;
  }
  auto binary = parse_version(binary_version);
  if (!binary) {
    log.warn("[hotswap] Invalid semver in binary_version '" + std::string(binary_version) + "': " + binary.error() +
             ". Falling back to embedded.");
    return std::nullopt;
  }
  // Pointer and folder stay, so a newer binary can still take the bundle up.
  if (*binary < *min) {
    log.warn("[hotswap] Cached v" + meta->version + " requires binary >= " + meta->min_binary_version +
             ", current is " + std::string(binary_version) + ". Falling back to embedded.");
    return std::nullopt;
  }
  // Stays empty when the recorded version is absent or unreadable; the policy then compares with
  // the bundle's minimum.
  std::optional<Version> installed_with;
  if (meta->installed_with_binary)
    if (auto parsed = parse_version(*meta->installed_with_binary)) installed_with = std::move(*parsed);
  // The first test applies under each cache policy, `never_discard` included.
  bool discard = superseded_by_binary(meta->version, *binary) ||
                 binary_cache_discards(policies.binary_cache, *binary, *meta, installed_with);
  if (discard) {
    log.info("[hotswap] Binary cache policy discards cached v" + meta->version +
             " (binary=" + std::string(binary_version) + ", min=" + meta->min_binary_version + ").");
    if (::unlink((base / kPointerFile).c_str()) != 0)
      log.warn("[hotswap] Failed to remove current pointer: " + platform::os_error_text(errno));
    if (int e = remove_version_dir(*dir))
      log.warn("[hotswap] Failed to remove version dir " + shown + ": " + platform::os_error_text(e));
    return std::nullopt;
  }
  if (meta->confirmed) return dir;
  // The count is tested before it is raised: with a limit of 2, a bundle at count 0 is served on
  // two starts and rolled back on the third.
  if (confirmation_requires_rollback(policies.confirmation, *meta)) {
    log.warn("[hotswap] v" + meta->version + " was not confirmed (notifyReady not called). Rolling back.");
    rollback_version(base, binary_version, policies.rollback, log);
    auto target = resolve_current_version_dir(base, log);
    if (!target) return std::nullopt;
    auto target_meta = read_meta(*target);
    // If the old pointer could not be removed, it may still name the rejected bundle; asking for
    // the confirmed mark keeps that one from being served.
    if (target_meta && target_meta->confirmed) return target;
    return std::nullopt;
  }
  // Widened to 64 bits so that adding 1 to a count at the top of its range does not wrap to 0 in
  // the message.
  const std::uint64_t launch = static_cast<std::uint64_t>(meta->unconfirmed_launch_count) + 1;
  log.info("[hotswap] v" + meta->version + " unconfirmed (launch " + std::to_string(launch) + "), keeping for now.");
  // A count at the top of its range stays there rather than wrapping to a fresh grace.
  if (meta->unconfirmed_launch_count < UINT32_MAX) ++meta->unconfirmed_launch_count;
  // A failed write is only logged: the bundle is still served on this start.
  if (auto written = write_meta(*dir, *meta); !written)
    log.error("[hotswap] Failed to persist unconfirmed launch count for " + shown + ": " + written.error().text());
  return dir;
}

}  // namespace qarvo::ui_updater
