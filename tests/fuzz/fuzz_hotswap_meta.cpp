// Fuzz target: the metadata file of an installed bundle, read as the store reads it.

#include "ui_updater/store.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::ui_updater;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto meta = parse_meta(input);
  if (!meta) return 0;
  auto text = meta_text(*meta);
  if (!text) return 0;
  auto again = parse_meta(*text);
  if (!again || !(*again == *meta)) std::abort();
  return 0;
}
