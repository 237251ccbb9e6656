/*
 * Decodes a PNG held in memory into tightly packed RGBA pixels with libpng's simplified API. The
 * signature is tested first, then the header is read and its size checked, and only then is the
 * buffer allocated and filled.
 */
#include "platform/image_decoder.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace qarvo::platform {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// libpng's simplified reader keeps its state in `image`; it must be freed on every path.
struct PngReader {
  png_image image{};
  PngReader() { image.version = PNG_IMAGE_VERSION; }
  ~PngReader() { png_image_free(&image); }
  std::string reason(std::string_view what) const {
    return std::string(what) + ": " + (image.message[0] ? image.message : "unreadable PNG");
  }
};

}  // namespace

codec::Result<RgbaImage> decode_image(std::span<const std::uint8_t> encoded) {
  // The length test comes first, so memcmp doesn't read past a short input.
  if (encoded.size() < sizeof kPngSignature || std::memcmp(encoded.data(), kPngSignature, sizeof kPngSignature) != 0)
    return codec::fail("unsupported image format");
  PngReader reader;
  if (!png_image_begin_read_from_memory(&reader.image, encoded.data(), encoded.size()))
    return codec::fail(reader.reason("invalid PNG"));
  const auto width = reader.image.width, height = reader.image.height;
  // The header's size is checked before a byte of pixels is allocated.
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
      std::uint64_t(width) * height > kMaxImagePixels)
    return codec::fail("image too large: " + std::to_string(width) + " x " + std::to_string(height));
  // Set before PNG_IMAGE_SIZE, which works from the format: 100 x 50 in RGBA needs 100 * 50 * 4 =
  // 20000 bytes.
  reader.image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.rgba.resize(PNG_IMAGE_SIZE(reader.image));
  // A row stride of 0 means rows without padding, which matches the size computed above.
  if (!png_image_finish_read(&reader.image, nullptr, out.rgba.data(), 0, nullptr))
    return codec::fail(reader.reason("invalid PNG"));
  return out;
}

}  // namespace qarvo::platform
