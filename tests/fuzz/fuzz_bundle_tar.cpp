// Fuzz target: the tar layer of UI bundle extraction. The input is the tar stream itself;
// the target compresses it as a bundle is (gzip), so every mutation lands in the tar
// headers and names rather than breaking the gzip stream first. Nothing may land outside
// the folder.

#include "ui_updater/extract.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// The input as one gzip member, stored at the lowest level to keep each run cheap.
std::string gzip_of(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(size)) + 32, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace qarvo::ui_updater;
  static const fs::path base = [] {
    auto dir = fs::temp_directory_path() / ("fuzz-bundle-tar-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  const fs::path dest = base / "seq-1";
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directories(dest);
  ExtractLimits limits;
  limits.max_total_bytes = 8 << 20;
  limits.max_entries = 2'000;
  (void)extract_bundle(gzip_of(data, size), dest, limits);
  for (const auto& e : fs::directory_iterator(base))
    if (e.path() != dest) std::abort();
  // Only folders and regular files are ever made.
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto kind = it->symlink_status().type();
    if (kind != fs::file_type::directory && kind != fs::file_type::regular) std::abort();
  }
  return 0;
}
