#pragma once
// The bundle store on disk: under the base folder, one folder "seq-<N>" per installed
// bundle with its "hotswap-meta.json", staging folders ".tmp-seq-<N>" and the pointer
// file "current" naming the active bundle's folder. Nothing is kept in memory; every
// operation works on the files. Callers that change the store hold its `StoreLock`.

#include "codec/json.hpp"
#include "codec/result.hpp"
#include "platform/environment.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/log.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarvo::ui_updater {

namespace fs = std::filesystem;

inline constexpr std::string_view kMetaFile = "hotswap-meta.json";
inline constexpr std::string_view kPointerFile = "current";
inline constexpr std::string_view kPointerTemp = "current.tmp";
inline constexpr std::string_view kLockFile = ".lock";

struct HotswapMeta {
  std::string version;
  std::uint64_t sequence = 0;
  std::string min_binary_version;
  bool confirmed = false;
  std::uint32_t unconfirmed_launch_count = 0;
  std::optional<std::string> channel;
  std::optional<std::string> installed_with_binary;

  bool operator==(const HotswapMeta&) const = default;
};

// The sequence a folder name denotes: "seq-", an optional "+", then decimal digits that
// fit 64 bits (leading zeros allowed, nothing after them).
std::optional<std::uint64_t> folder_sequence(std::string_view name);
// "seq-<N>" in plain decimal, the only form the updater writes.
std::string folder_name(std::uint64_t sequence);

// The pretty form of the file (two-space indent, fields in order, absent texts as null,
// no line break at the end); fails only on a text that is not UTF-8.
codec::Result<std::string, HotswapError> meta_text(const HotswapMeta& meta);
// The strict reading: duplicate keys, trailing text, null counts, negative or fractional
// numbers refused; other keys skipped.
std::optional<HotswapMeta> parse_meta(std::string_view text);

codec::Status<HotswapError> write_meta(const fs::path& folder, const HotswapMeta& meta);
// None when the file is missing, unreadable or not a valid record; never logs.
std::optional<HotswapMeta> read_meta(const fs::path& folder);

// <roaming app data>/<identifier>/hotswap; none without a per-user roaming folder (the
// updater is then off: a shared folder such as /tmp would let another user plant a UI).
std::optional<fs::path> hotswap_base_dir(std::string_view identifier, const platform::EnvLookup& env);

// Creates the base folder (0700, missing parents too) and checks that it is a real
// folder, not a link, owned by this user and writable by nobody else (one others can
// only read is closed to them). The reason otherwise.
codec::Status<> prepare_store_dir(const fs::path& base);

// Points "current" at `folder` (its last component) through "current.tmp" and a rename.
codec::Status<HotswapError> activate_version(const fs::path& base, const fs::path& folder, const Log& log);

// The accepted folder name (trimmed), or none with a warn record for an unsafe or
// malformed value (none without a record for an empty one).
std::optional<std::string> validate_pointer_value(std::string_view text, const Log& log);
// The pointer's content when "current" exists and is UTF-8 text; none otherwise.
std::optional<std::string> read_pointer(const fs::path& base);
// The active bundle's folder, or none (with a record when the pointer is refused or names
// no real folder: a link in its place counts as missing).
std::optional<fs::path> resolve_current_version_dir(const fs::path& base, const Log& log);

struct VersionDir {
  std::uint64_t sequence = 0;
  fs::path path;
};
// Bundle folders (real folders, not links) by sequence, highest first; equal sequences in
// listing order. Empty when the base folder cannot be listed.
std::vector<VersionDir> list_version_dirs(const fs::path& base);

// Removes a bundle folder and its contents: 0 or the error number. A path that is not a
// real folder (a file, a link) is refused with ENOTDIR and left alone. The folder is first
// renamed aside to a ".trash-" name, so a removal cut short never leaves a half-emptied
// folder under a bundle's name; `remove_trash` sweeps what such a cut left.
int remove_version_dir(const fs::path& folder);
inline constexpr std::string_view kTrashPrefix = ".trash-";
void remove_trash(const fs::path& base);

// Whether a bundle folder holds a whole bundle (its metadata and its "index.html" as
// regular files): checked before one is served.
bool holds_bundle(const fs::path& folder);

// Serialises the store's changes: one mutex for this process's threads and an advisory
// lock on the store's lock file for the other instances of the same user.
class StoreLock {
 public:
  explicit StoreLock(fs::path base) : base_(std::move(base)) {}
  class Held;
  // Blocks until both are held. Without the lock file (a read-only folder) only the
  // mutex is held; the store is then used by nobody else who could write it either.
  Held hold() const;
  const fs::path& base() const { return base_; }

 private:
  fs::path base_;
  mutable std::mutex mu_;
};

class StoreLock::Held {
 public:
  Held(Held&&) noexcept;
  ~Held();

 private:
  friend class StoreLock;
  struct Impl;
  explicit Held(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvo::ui_updater

template <>
struct qarvo::codec::Record<qarvo::ui_updater::HotswapMeta> {
  using M = qarvo::ui_updater::HotswapMeta;
  static constexpr std::string_view name = "HotswapMeta";
  static constexpr auto fields =
      std::tuple{field("version", &M::version, Presence::required),
                 field("sequence", &M::sequence, Presence::required),
                 field("min_binary_version", &M::min_binary_version, Presence::required),
                 field("confirmed", &M::confirmed, Presence::required),
                 field("unconfirmed_launch_count", &M::unconfirmed_launch_count, Presence::defaulted),
                 field("channel", &M::channel, Presence::optional),
                 field("installed_with_binary", &M::installed_with_binary, Presence::optional)};
};
