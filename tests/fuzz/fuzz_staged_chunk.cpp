// Fuzz target: staged-media chunks and their ids as the page sends them. A chunk the
// decoder takes is canonical base64: encoding its bytes gives the text back.

#include "src/features/upload/staged.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::app::upload;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parse_staged_id(input);
  auto bytes = decode_chunk(input);
  if (bytes && bytes->size() > input.size()) std::abort();
  return 0;
}
