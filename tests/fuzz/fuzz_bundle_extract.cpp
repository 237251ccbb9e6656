// Fuzz target: UI bundle archives (gzip-compressed tar) unpacked as an installation does,
// with small limits so a bomb ends soon. Nothing may land outside the folder.

#include "tests/fuzz/bundle_extraction.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qarvo::fuzz::extract_inside_its_folder(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz-bundle");
  return 0;
}
