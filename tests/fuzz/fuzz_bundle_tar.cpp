// Fuzz target: the tar layer of UI bundle extraction. The input is the tar stream itself;
// the target compresses it as a bundle is (gzip), so every mutation lands in the tar
// headers and names rather than breaking the gzip stream first. Nothing may land outside
// the folder.

#include "tests/fuzz/bundle_extraction.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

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
  qarvo::fuzz::extract_inside_its_folder(gzip_of(data, size), "fuzz-bundle-tar");
  return 0;
}
