// Fuzz target: the video edit records the page sends with an upload, read from any JSON.

#include "src/features/upload/edit.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto value = qarvo::shell::Json::parse(input, nullptr, false);
  if (value.is_discarded()) return 0;
  (void)qarvo::app::upload::read_video_edit(&value);
  return 0;
}
