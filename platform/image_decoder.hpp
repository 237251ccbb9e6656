#pragma once
// Turning an encoded picture (an icon the page hands over, or a file) into straight RGBA
// pixels, within size limits, so that a hostile file can neither overrun memory nor make
// the process allocate more than a large icon needs.

#include "codec/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qarvo::platform {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Neither side above this many pixels, and no picture above kMaxImagePixels in all.
inline constexpr std::uint32_t kMaxImageSide = 8192;
inline constexpr std::uint64_t kMaxImagePixels = 16ull << 20;

// PNG (any colour type, interlaced or not, 8 or 16 bits) decoded to 8-bit RGBA. Fails
// with "unsupported image format" for anything else, or with the decoder's reason.
codec::Result<RgbaImage> decode_image(std::span<const std::uint8_t> encoded);

}  // namespace qarvo::platform
