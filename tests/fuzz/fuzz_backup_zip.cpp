// Fuzz target: the backup archive reader alone, fast enough for its inputs to count (a
// whole import per input, as fuzz_backup_archive runs it, manages a few dozen a second):
// the ZIP directory over a file in memory, the manifest, and every entry an import would
// open (the table entries by catalogue name, the favorites, the first media entries)
// read to its end, each never yielding more than its directory states.

#include "src/features/backup/archive.hpp"
#include "src/features/backup/catalogue.hpp"
#include "src/features/backup/zip_reader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace qarvo::app::backup;

// Every name an import may look up, worked out once.
const std::vector<std::string>& zip_entry_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& spec : backup_catalogue()) {
      out.push_back(backup_entry_name(spec));
      if (spec.subset) out.push_back(backup_table_entry_name(spec));
    }
    out.emplace_back(kFavoritesEntry);
    for (std::uint64_t n = 0; n < 4; ++n) out.push_back(media_entry_name(n));
    return out;
  }();
  return names;
}

// Reads one entry through, capped so a stated size of terabytes ends soon.
void read_through(ZipReader& reader, const ZipEntryInfo& info) {
  auto stream = reader.open_entry(info);
  if (!stream) return;
  static char buffer[65'536];
  std::uint64_t total = 0;
  while (total < (8u << 20)) {
    auto n = (*stream)->read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    total += *n;
  }
  if ((*stream)->bytes_read() > info.size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One memory-backed file for the whole run; each reader gets its own descriptor of it.
  static const int file = ::memfd_create("fuzz-backup-zip", MFD_CLOEXEC);
  if (file < 0) std::abort();
  if (::ftruncate(file, 0) != 0) std::abort();
  for (std::size_t at = 0; at < size;) {
    const auto n = ::pwrite(file, data + at, size - at, static_cast<off_t>(at));
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  const int own = ::dup(file);
  if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0) std::abort();
  auto reader = ZipReader::open(UniqueFd(own));
  if (!reader) return 0;
  (void)read_backup_manifest(**reader);
  for (const auto& name : zip_entry_names())
    if (auto info = (*reader)->find(name)) read_through(**reader, *info);
  return 0;
}
