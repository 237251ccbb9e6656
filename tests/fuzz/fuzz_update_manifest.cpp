// Fuzz target: the update manifest reader. What it takes keeps its fields within their caps.

#include "ui_updater/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::ui_updater;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto manifest = parse_manifest(input);
  if (!manifest) return 0;
  if (manifest->notes && manifest->notes->size() > kMaxManifestNotes) std::abort();
  if (manifest->url.size() > kMaxManifestUrl || manifest->signature.size() > kMaxManifestShortField) std::abort();
  return 0;
}
