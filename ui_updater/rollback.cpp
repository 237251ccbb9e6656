/*
 * Drops the bundle the pointer names, then points to an earlier one if the policy finds it. The
 * pointer goes before the folder, so that a stop in between does not leave it naming a
 * half-deleted folder. The folders are listed after that deletion, filtered and handed to the
 * policy. The new pointer is written to a temporary file and renamed into place, so readers never
 * meet a partly written one.
 */
#include "ui_updater/rollback.hpp"

#include "codec/text.hpp"
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace qarvo::ui_updater {

std::vector<HotswapMeta> rollback_candidates(const std::vector<VersionDir>& listing,
                                             const std::optional<Version>& binary) {
  std::vector<HotswapMeta> out;
  for (const auto& dir : listing) {
    auto meta = read_meta(dir.path);
    if (!meta) continue;
    // Without a readable binary version the fit cannot be judged, and the confirmed mark alone
    // decides.
    if (binary) {
      auto min = parse_version(meta->min_binary_version);
      if (!min || *binary < *min || superseded_by_binary(meta->version, *binary)) continue;
    }
    if (!meta->confirmed) continue;
    out.push_back(std::move(*meta));
  }
  return out;
}

std::optional<std::string> rollback_version(const fs::path& base, std::string_view binary_version,
                                            RollbackPolicy policy, const Log& log) {
  std::optional<Version> binary;
  if (auto parsed = parse_version(binary_version)) binary = std::move(*parsed);
  auto text = read_pointer(base);
  if (!text) return std::nullopt;
  auto name = validate_pointer_value(*text, log);
  if (!name) return std::nullopt;
  // Dereferenced unchecked: this counts on the validation above passing only names that carry a
  // sequence.
  const std::uint64_t broken = *folder_sequence(*name);

  if (::unlink((base / kPointerFile).c_str()) != 0)
    log.warn("[hotswap] Failed to remove current pointer during rollback: " + platform::os_error_text(errno));
  const auto broken_dir = base / *name;
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link is also removed.
  if (fs::exists(fs::symlink_status(broken_dir, ec))) {
    if (int e = remove_version_dir(broken_dir))
      log.warn("[hotswap] Failed to remove broken version dir " + codec::text::utf8_lossy(broken_dir.native()) + ": " +
               platform::os_error_text(e));
  }

  // Listed only now because `latest_confirmed` ignores the reference and could otherwise pick the
  // bundle being dropped.
  auto candidates = rollback_candidates(list_version_dirs(base), binary);
  auto target = pick_rollback_target(policy, broken, candidates);
  const std::string embedded = "[hotswap] Rolled back to embedded assets (no valid previous version)";
  if (!target) {
    log.info(embedded);
    return std::nullopt;
  }
  const auto target_name = folder_name(*target);
  auto meta = read_meta(base / target_name);
  if (!meta) {
    log.info(embedded);
    return std::nullopt;
  }
  {
    int fd = ::open((base / kPointerTemp).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write counts as a failure, since a cut name must not become the pointer.
    bool ok =
        fd >= 0 && ::write(fd, target_name.data(), target_name.size()) == static_cast<ssize_t>(target_name.size());
    int e = ok ? 0 : errno;
    // A close error is taken only when the write succeeded, so the first error is the one logged.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      ok = false;
      e = errno;
    }
    if (!ok) {
      log.error("[hotswap] Failed to write rollback pointer for " + target_name + ": " + platform::os_error_text(e));
      return std::nullopt;
    }
  }
  // Replaces an old pointer in one step, even one that could not be unlinked above.
  if (::rename((base / kPointerTemp).c_str(), (base / kPointerFile).c_str()) != 0) {
    log.error("[hotswap] Failed to activate rollback pointer for " + target_name + ": " +
              platform::os_error_text(errno));
    return std::nullopt;
  }
  log.info("[hotswap] Rolled back to " + target_name);
  return meta->version;
}

}  // namespace qarvo::ui_updater
