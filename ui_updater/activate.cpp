/*
 * Turns a bundle folder already on disk into the one the app serves. activate_installed gives the
 * folder its numbered name and moves the pointer, cleanup_versions reads that pointer to decide
 * which folders may go, and commit_applied_update brings the running state into line. The order
 * matters: a clean-up run before the pointer moved would protect the old bundle as the current
 * one. StagingClaim ties a download to its staging folder through a file lock, which the sweep of
 * leftovers tests before it deletes.
 */
#include "ui_updater/activate.hpp"

#include "codec/text.hpp"
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace qarvo::ui_updater {

namespace {

std::string display_name(const fs::path& p) { return codec::text::utf8_lossy(p.filename().native()); }

int open_for_claim(const fs::path& folder) {
  // No link is followed: a claim is on the staging folder itself or nothing.
  return ::open(folder.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// The folder's own number, from its name.
std::uint64_t own_number(const VersionDir& dir) { return dir.sequence; }

}  // namespace

std::optional<StagingClaim> StagingClaim::take(const fs::path& folder) {
  int fd = open_for_claim(folder);
  if (fd < 0) return std::nullopt;
  // flock belongs to the open file description, so two opens of one folder conflict even inside
  // one process. LOCK_NB turns a held folder into an immediate refusal instead of a wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return StagingClaim(fd);
}

StagingClaim::~StagingClaim() {
  if (fd_ >= 0) ::close(fd_);
}

// Probes by trying to take the lock. Only EWOULDBLOCK counts as held, so a missing folder or a
// link answers false; closing the descriptor drops a lock the probe won.
bool staging_claimed(const fs::path& folder) {
  int fd = open_for_claim(folder);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::optional<std::uint64_t> pointer_sequence(const fs::path& base) {
  auto text = read_pointer(base);
  if (!text) return std::nullopt;
  // Only the lenient number matters here; a refused value is simply no current bundle.
  auto name = validate_pointer_value(*text, Log());
  if (!name) return std::nullopt;
  return folder_sequence(*name);
}

void cleanup_versions(const fs::path& base, RollbackPolicy rollback_policy, std::uint32_t max_retained_versions,
                      const Log& log) {
  const auto current = pointer_sequence(base);
  const auto installed = list_version_dirs(base);
  std::vector<HotswapMeta> metas;
  for (const auto& dir : installed)
    if (auto meta = read_meta(dir.path)) metas.push_back(std::move(*meta));
  std::vector<HotswapMeta> confirmed;
  for (const auto& m : metas)
    if (m.confirmed) confirmed.push_back(m);
  const auto target = pick_rollback_target(rollback_policy, current, confirmed);

  // Retention counts what each folder's metadata records; removal goes by folder name.
  std::vector<VersionDir> recorded;
  for (const auto& m : metas) recorded.push_back({m.sequence, {}});
  auto keep = retained_sequences(max_retained_versions, current, target, recorded);
  // Added whatever retained_sequences returned, so a small limit cannot drop them. With keep {5,
  // 8, 9} and folders seq-5 to seq-9, the loop below removes seq-6 and seq-7.
  if (current) keep.insert(*current);
  if (target) keep.insert(*target);

  for (const auto& dir : installed) {
    if (keep.contains(own_number(dir))) continue;
    const auto name = display_name(dir.path);
    log.info("[hotswap] Cleaning up old version: " + name);
    if (int e = remove_version_dir(dir.path))
      log.warn("[hotswap] Failed to remove old version " + name + ": " + platform::os_error_text(e));
  }

  remove_leftovers(base, log);
}

void remove_leftovers(const fs::path& base, const Log& log) {
  // Removals a kill cut short.
  remove_trash(base);
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return;
  // Gathered first, because deleting entries during the walk leaves it unspecified what the
  // iterator still returns.
  std::vector<fs::path> staging;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (display_name(it->path()).starts_with(".tmp-seq-")) staging.push_back(it->path());
  }
  for (const auto& path : staging) {
    const auto name = display_name(path);
    // Held for the removal, so a download cannot start filling the folder meanwhile.
    auto claim = StagingClaim::take(path);
    // take also fails when the path cannot be opened, as with a link; the second test singles out
    // a held lock, the one case that keeps the folder.
    if (!claim && staging_claimed(path)) {
      log.info("[hotswap] Keeping temp dir in use by a download: " + name);
      continue;
    }
    log.info("[hotswap] Cleaning up temp dir: " + name);
    if (int e = remove_version_dir(path))
      log.warn("[hotswap] Failed to remove temp dir " + name + ": " + platform::os_error_text(e));
  }
}

codec::Result<fs::path, HotswapError> activate_installed(const fs::path& base, const fs::path& installed,
                                                         std::uint64_t sequence, const Log& log) {
  const auto target = base / folder_name(sequence);
  if (installed.lexically_normal() != target.lexically_normal()) {
    // Staged beside the store's folder of that number: it takes the number's place here,
    // not before.
    if (installed.parent_path().lexically_normal() != base.lexically_normal())
      return codec::fail(HotswapError::extraction("invalid version dir"));
    struct stat st {};
    // lstat, so a link to a folder counts as a link and is unlinked below rather than followed.
    const bool present = ::lstat(target.c_str(), &st) == 0;
    if (present && S_ISDIR(st.st_mode)) {
      // A plain rename cannot replace a folder that has files in it; the exchange does, and at no
      // moment is the name missing.
      if (::renameat2(AT_FDCWD, installed.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        const int e = errno;
        log.error("[hotswap] Failed to swap in " + display_name(target) + ": " + platform::os_error_text(e));
        return codec::fail(HotswapError::io(e));
      }
      // The staged name now holds the previous bundle, no longer served by anyone.
      if (int e = remove_version_dir(installed))
        log.warn("[hotswap] Failed to remove temp dir " + display_name(installed) + ": " + platform::os_error_text(e));
    } else {
      // A file or a link in the folder's place is not a bundle; the staged folder replaces it.
      if (present && ::unlink(target.c_str()) != 0) return codec::fail(HotswapError::io(errno));
      if (::rename(installed.c_str(), target.c_str()) != 0) return codec::fail(HotswapError::io(errno));
    }
  }
  // The pointer moves last, once the folder it will name is in place.
  if (auto pointed = activate_version(base, target, log); !pointed) return codec::fail(pointed.error());
  return target;
}

codec::Status<HotswapError> commit_applied_update(HotswapState& state, const std::string& version,
                                                  std::uint64_t sequence) {
  std::optional<fs::path> live;
  if (state.base_dir) live = *state.base_dir / folder_name(sequence);
  if (auto set = state.current_sequence.set(sequence); !set) return set;
  auto channel = state.channel.get();
  if (!channel) return codec::fail(channel.error());
  // Recording the channel ends the switch: the next check on the same channel compares sequence
  // numbers again.
  if (auto set = state.active_channel.set(std::move(*channel)); !set) return set;
  if (auto set = state.current_version.set(version); !set) return set;
  if (auto set = state.pending_manifest.set(std::nullopt); !set) return set;
  if (state.live_dir->replace(live))
    state.log.info("[hotswap] Live asset directory swapped to seq-" + std::to_string(sequence) + ".");
  state.log.info("[hotswap] Applied v" + version + " (seq " + std::to_string(sequence) +
                 "). Reload to serve new assets.");
  return codec::Done{};
}

}  // namespace qarvo::ui_updater
