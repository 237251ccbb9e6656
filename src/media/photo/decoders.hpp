#pragma once
// Per-format decoders behind decode_photo. Each follows the same order: open the
// format's decoder, set its limits, refuse oversized pictures from the header, read the
// orientation, then the ICC profile, and only then decode pixels.

#include <new>

#include "src/media/photo/image_ops.hpp"
#include "src/media/photo/photo.hpp"

namespace qarvo::media::detail {

// True when a picture of this size and layout may be decoded: at most
// kLargestPicturePixels pixels, and its pixels plus `extra` bytes of the decoder's own
// working memory within kDecoderMemoryLimit.
bool within_limits(std::uint64_t width, std::uint64_t height, PixelLayout layout, SampleFormat format,
                   std::uint64_t extra = 0);

// Allocates the pixel buffer of a picture that passed within_limits.
std::optional<Image> allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, SampleFormat format);

std::optional<DecodedPhoto> decode_jpeg(std::span<const std::uint8_t> bytes);
std::optional<DecodedPhoto> decode_png(std::span<const std::uint8_t> bytes);
std::optional<DecodedPhoto> decode_webp(std::span<const std::uint8_t> bytes);
std::optional<DecodedPhoto> decode_gif(std::span<const std::uint8_t> bytes);
std::optional<DecodedPhoto> decode_bmp(std::span<const std::uint8_t> bytes);
std::optional<DecodedPhoto> decode_tiff(std::span<const std::uint8_t> bytes);

}  // namespace qarvo::media::detail
