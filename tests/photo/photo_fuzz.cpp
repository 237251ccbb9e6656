// Any bytes: sniff them, decode what sniffs as a photo, and re-encode small results
// (large ones only cost time; their decoding is what matters here).
#include <cstddef>
#include <cstdint>

#include "src/media/photo/photo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::media;
  const std::span<const std::uint8_t> bytes(data, size);
  const auto kind = sniff_image_format(bytes);
  if (!kind) return 0;
  auto photo = decode_photo(*kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!photo) return 0;
  if (std::uint64_t{photo->image.width} * photo->image.height <= 512 * 512) {
    (void)reencode_photo_jpeg(std::move(*photo));
  }
  return 0;
}
