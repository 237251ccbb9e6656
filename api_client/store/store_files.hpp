#pragma once
// The store files: one MessagePack record per file, directly in the instance's store folder.
//
// Writes go to a temporary file in the same folder, are flushed to disk and then renamed
// over the old file, so a crash leaves either the old or the new content, never a truncated
// file. The folder is created 0700 and every file 0600: they hold tokens and device keys.
// One lock per `StoreFiles` (the application keeps one per process) serialises the writes
// and any read-modify-write a caller brackets with `lock()`.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/records/device_records.hpp"
#include "api_client/records/session_records.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client::store {

// A failed store operation. Callers report it as an Auth application error with this text.
// No text here ever holds a token or a key.
struct StoreError {
  std::string message;
};

template <class T>
using StoreResult = codec::Result<T, StoreError>;
using StoreStatus = StoreResult<codec::Done>;

inline constexpr std::string_view kSessionStore = "session";
inline constexpr std::string_view kDeviceInfoStore = "device-info";
inline constexpr std::string_view kAccountIndexStore = "account-index";
// Left by earlier versions; never written, removed at start.
inline constexpr std::string_view kLegacyDeviceKeyStore = "device-signing-key";

// A profile id may become part of a file name only if it is 1 to 128 characters of
// [A-Za-z0-9_-]; anything else could name a file outside the store folder.
bool is_valid_profile_id(std::string_view profile_id);

// "device-signing-key-<profileId>" and "session-<profileId>"; refused for an invalid id.
StoreResult<std::string> device_key_store_name(std::string_view profile_id);
StoreResult<std::string> saved_account_store_name(std::string_view profile_id);

// Whole-file operations on a path; they take no lock.
// None when the file does not exist.
StoreResult<std::optional<Bytes>> read_file_if_exists(const std::filesystem::path& path);
// Creates missing parent folders (0700), then replaces the file atomically (0600).
StoreStatus write_file_creating_dirs(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// A missing file is success.
StoreStatus remove_file_if_exists(const std::filesystem::path& path);

class StoreFiles {
 public:
  // `folder` is the instance data root; it need not exist before the first write.
  explicit StoreFiles(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  // The folder joined with "<name>.msgpack".
  std::filesystem::path store_file_path(std::string_view name) const;

  // Store names are the constants above or the names built from a valid profile id; any
  // other name is refused.
  StoreResult<std::optional<Bytes>> read_store_file(std::string_view name) const;
  StoreStatus write_store_file(std::string_view name, std::span<const std::uint8_t> bytes);
  StoreStatus remove_store_file(std::string_view name);

  StoreStatus save_session_file(const StoredSession& session);
  StoreStatus remove_session_file();
  StoreStatus save_device_info(const DeviceInfo& info);
  StoreStatus save_device_key_file(std::string_view profile_id, const DeviceSigningKey& key);
  // Every failure is dropped.
  void remove_device_key_file(std::string_view profile_id);

  // Removes the temporary files of writes that never finished because their process died
  // (a kill between create and rename); with `at_start`, this process's own too, as none of
  // its writes has begun. Removing a store file sweeps them as well, so a half-written copy
  // of a token never outlives its sign-out. Returns how many went.
  std::size_t remove_stale_temp_files(bool at_start = false) const;

  // Holds the store lock, e.g. across the account index's read-modify-write. The operations
  // above may be called by the holder (the lock is re-entrant).
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock<std::recursive_mutex>(mutex_); }

 private:
  std::filesystem::path folder_;
  mutable std::recursive_mutex mutex_;
};

}  // namespace qarvo::api_client::store
