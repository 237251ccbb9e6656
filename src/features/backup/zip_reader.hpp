#pragma once
// Reading backup archives, on libzip: the central directory once, then entries by name,
// each streamed through inflate; the file itself is read through a 1 MiB buffer. Two
// readers may be open on one file.
//
// An entry never yields more bytes than its central directory states, so a size given
// too small (or a deflate stream that inflates beyond it) is an error rather than an
// allocation or a disk fill; a stated size that is too large is only ever a limit.

#include "src/features/backup/files.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app::backup {

struct ZipEntryInfo {
  std::uint64_t index = 0;
  std::string name;
  std::uint64_t size = 0;  // uncompressed, as the central directory states it
  bool symlink = false;    // a Unix symbolic link entry
};

class ZipEntryStream;

class ZipReader {
 public:
  // A file that cannot be opened fails with the system's text; a file that is no ZIP
  // archive with the ZIP reader's text.
  static BackupResult<std::unique_ptr<ZipReader>> open(const std::filesystem::path& path);
  // The same over a file already open for reading; every failure is the ZIP reader's.
  static BackupResult<std::unique_ptr<ZipReader>> open(UniqueFd file);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  std::optional<ZipEntryInfo> find(std::string_view name) const;
  BackupResult<std::unique_ptr<ZipEntryStream>> open_entry(const ZipEntryInfo& entry);
  std::uint64_t file_size() const { return file_size_; }

  struct Impl;

 private:
  ZipReader() = default;
  std::unique_ptr<Impl> impl_;
  std::uint64_t file_size_ = 0;
};

class ZipEntryStream {
 public:
  ~ZipEntryStream();
  // Up to `size` bytes; 0 at the end of the entry.
  BackupResult<std::size_t> read(char* out, std::size_t size);
  std::uint64_t bytes_read() const { return read_; }

 private:
  friend class ZipReader;
  ZipEntryStream(void* file, std::string name, std::uint64_t stated)
      : file_(file), name_(std::move(name)), stated_(stated) {}
  void* file_;
  std::string name_;
  std::uint64_t stated_;
  std::uint64_t read_ = 0;
};

// Reads the whole of an entry that must stay small: none when it states more than `cap`
// bytes (a stream never yields more than it states).
BackupResult<std::optional<std::string>> read_capped_entry(ZipEntryStream& stream, std::uint64_t stated,
                                                           std::uint64_t cap);

}  // namespace qarvo::app::backup
