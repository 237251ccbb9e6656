#pragma once
// The staged-media store: one folder of files that the page fills piece by piece and
// that the upload and editing commands then read by id. The folder is the whole
// state: an id is staged exactly when its file exists. Ids are UUIDs, and only their
// canonical text is ever joined to the folder, so no id can name another path.

#include "codec/result.hpp"
#include "src/media/video/io.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app::upload {

using media::IoError;
using media::IoKind;
template <class T>
using IoResult = media::Result<T>;

using Uuid = std::array<std::uint8_t, 16>;

inline constexpr const char* kNeverStagedText = "That file was never staged by this app";
inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

// Simple (32 digits), hyphenated (36), braced (38) or "urn:uuid:" (45); digits of either
// case. Anything else is no id.
std::optional<Uuid> parse_staged_id(std::string_view text);
// Lower-case 8-4-4-4-12.
std::string format_staged_id(const Uuid& id);
// Version 4, from the system's secure random source.
Uuid new_staged_uuid();

// A chunk of standard base64 with canonical padding, or the decoder's text for the
// first fault ("Invalid symbol 45, offset 2.", "Invalid padding", ...).
codec::Result<std::vector<std::uint8_t>, std::string> decode_chunk(std::string_view text);

// Where this instance's staged folder is; asked again on every use. A failure carries
// the path resolver's text.
using StagedDir = std::function<IoResult<std::filesystem::path>()>;

IoResult<std::filesystem::path> resolve_staged_path(const std::filesystem::path& dir, std::string_view id);
// Creates the folder when missing, then a new empty file under a fresh id (never an
// existing file: a name collision fails).
IoResult<std::string> create_staged_file(const std::filesystem::path& dir);
IoResult<void> append_staged_file(const std::filesystem::path& dir, std::string_view id,
                                  std::span<const std::uint8_t> bytes);
IoResult<void> write_staged_file_at(const std::filesystem::path& dir, std::string_view id, std::uint64_t offset,
                                    std::span<const std::uint8_t> bytes);
IoResult<void> resize_staged_file(const std::filesystem::path& dir, std::string_view id, std::uint64_t size);
// A file or folder that is already gone counts as removed.
IoResult<void> discard_staged_file(const std::filesystem::path& dir, std::string_view id);

// Removes one staged file when it goes out of scope, on every path out of the work that
// used it (errors and a dropped task included). A failure is only logged to standard
// error: there is nobody left to answer.
class StagedMediaGuard {
 public:
  StagedMediaGuard(StagedDir dir, std::string id) : dir_(std::move(dir)), id_(std::move(id)) {}
  StagedMediaGuard(StagedMediaGuard&& o) noexcept : dir_(std::move(o.dir_)), id_(std::move(o.id_)), armed_(o.armed_) {
    o.armed_ = false;
  }
  StagedMediaGuard& operator=(StagedMediaGuard&&) = delete;
  StagedMediaGuard(const StagedMediaGuard&) = delete;
  ~StagedMediaGuard();
  const std::string& id() const { return id_; }

 private:
  StagedDir dir_;
  std::string id_;
  bool armed_ = true;
};

}  // namespace qarvo::app::upload
