#pragma once
// A streaming ZIP writer for backup archives, on zlib's minizip: entries are started,
// written piece by piece and closed, so no entry is ever held whole in memory, and the
// output goes through a 1 MiB buffer.
//
// Every entry carries the DOS stamp 1980-01-01 00:00. Deflated entries are written in
// the large-file form (ZIP64 extra field and "version needed" 4.5 in their local
// header) whatever their size; stored entries only when their size, known before
// writing, is 4,294,967,295 bytes or more. The central directory carries ZIP64 fields
// only for values that overflow 32 bits, as minizip writes it. (libzip cannot force the
// large-file form on a small entry, which is why minizip writes and libzip reads.)

#include "src/features/backup/files.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace qarvo::app::backup {

inline constexpr std::uint64_t kZip64StoredThreshold = 4'294'967'295;

class ZipWriter {
 public:
  enum class Form { deflated, stored };

  // Writes into `file`, an empty file open for writing; the writer owns it from now on.
  static BackupResult<std::unique_ptr<ZipWriter>> create(UniqueFd file);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // `size` is what a stored entry will hold; it decides the large-file form.
  BackupStatus begin_entry(std::string_view name, Form form, std::uint64_t size = 0);
  BackupStatus write(std::string_view bytes);
  BackupStatus end_entry();
  // The central directory, the buffered rest, then the file to stable storage; closes it.
  BackupStatus finish();

  struct Impl;

 private:
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvo::app::backup
