#pragma once
// Making a downloaded bundle the served one: the pointer, the clean-up of the store and
// the commit into the running state. Callers hold the store's lock around the store work
// (activation and clean-up) so no download, rollback or other instance changes it midway.

#include "codec/result.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/log.hpp"
#include "ui_updater/policy.hpp"
#include "ui_updater/state.hpp"
#include "ui_updater/store.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace qarvo::ui_updater {

// A download's hold on its staging folder while it fills it: a clean-up, in this process
// or another, leaves a held folder alone. Released when the object goes (or the process
// dies).
class StagingClaim {
 public:
  // None when the folder cannot be opened or another claim holds it.
  static std::optional<StagingClaim> take(const fs::path& folder);
  StagingClaim(StagingClaim&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  StagingClaim& operator=(StagingClaim&&) = delete;
  ~StagingClaim();

 private:
  explicit StagingClaim(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether a download holds this staging folder now.
bool staging_claimed(const fs::path& folder);

// The sequence the pointer file names, read leniently (trimmed, "seq-" and a 64-bit
// number); none for anything else.
std::optional<std::uint64_t> pointer_sequence(const fs::path& base);

// Deletes the numbered folders outside the retained set (the current bundle, the rollback
// target and the newest others up to the limit, counted by the sequences their metadata
// records) and every staging folder no download holds. Never fails: each problem is a
// record and the work goes on.
void cleanup_versions(const fs::path& base, RollbackPolicy rollback_policy, std::uint32_t max_retained_versions,
                      const Log& log);

// Sweeps what a kill left in the store: half-removed ".trash-" folders and staging
// folders ".tmp-seq-<N>" no download holds (in this process or another instance). Run at
// start and after each activation; never fails.
void remove_leftovers(const fs::path& base, const Log& log);

// Makes `installed` the store's folder "seq-<sequence>" and points "current" at it. A
// bundle staged beside a folder of the same number (a re-download of the served
// sequence) is exchanged with it in one step, so the served folder changes only here and
// a failed exchange leaves it whole. The folder's path, or the error with the pointer
// unchanged.
codec::Result<fs::path, HotswapError> activate_installed(const fs::path& base, const fs::path& installed,
                                                         std::uint64_t sequence, const Log& log);

// The running state takes the applied bundle: its sequence, the channel in force now,
// its version, no pending offer, and the folder later UI requests are served from.
// Fails only on a poisoned field lock, keeping the steps done before it; a poisoned
// live-folder lock leaves the previous folder served until the next start.
codec::Status<HotswapError> commit_applied_update(HotswapState& state, const std::string& version,
                                                  std::uint64_t sequence);

}  // namespace qarvo::ui_updater
