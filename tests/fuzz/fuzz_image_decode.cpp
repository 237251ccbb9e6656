// Fuzz target: pictures the page hands over (a tray or menu icon, from bytes or a file).
// Whatever the bytes, decoding ends with pixels of the size the header claims, within
// the limits, or with a refusal.

#include "platform/image_decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = qarvo::platform::decode_image({data, size});
  if (image) {
    const std::uint64_t pixels = std::uint64_t(image->width) * image->height;
    if (pixels == 0 || pixels > qarvo::platform::kMaxImagePixels || image->rgba.size() != pixels * 4) std::abort();
  }
  return 0;
}
