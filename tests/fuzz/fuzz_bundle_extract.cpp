// Fuzz target: UI bundle archives (gzip-compressed tar) unpacked as an installation does,
// with small limits so a bomb ends soon. Nothing may land outside the folder.

#include "ui_updater/extract.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace qarvo::ui_updater;
  static const fs::path base = [] {
    auto dir = fs::temp_directory_path() / ("fuzz-bundle-" + std::to_string(::getpid()));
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
  (void)extract_bundle(std::string_view(reinterpret_cast<const char*>(data), size), dest, limits);
  // The folder's own entry is the only one beside it.
  for (const auto& e : fs::directory_iterator(base))
    if (e.path() != dest) std::abort();
  return 0;
}
