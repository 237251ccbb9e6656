/*
 * Turns the bytes of one photo into decoded pixels by handing them to the decoder for their kind,
 * and supplies the size check and pixel allocation that the decoders share. The decoders shown
 * call within_limits with the dimensions a file declares before allocating, and allocate_image
 * repeats the check itself. A refused size, a std::bad_alloc while sizing the pixels and an
 * unsupported kind all come back as an empty optional.
 */
#include "src/media/photo/decoders.hpp"
#include "src/media/photo/pixel_memory.hpp"

namespace qarvo::media {
namespace detail {

bool within_limits(std::uint64_t width, std::uint64_t height, PixelLayout layout, SampleFormat format,
                   std::uint64_t extra) {
  if (width == 0 || height == 0) return false;
  if (width > kLargestPicturePixels || height > kLargestPicturePixels) return false;
  const std::uint64_t pixels = width * height;
  if (pixels > kLargestPicturePixels) return false;
  const std::uint64_t bytes = pixels * channel_count(layout) * sample_bytes(format);
  // Subtracting from the limit, rather than adding extra to bytes, keeps a huge extra from
  // wrapping round and passing.
  return bytes <= kDecoderMemoryLimit && extra <= kDecoderMemoryLimit - bytes;
}

std::optional<Image> allocate_image(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                                    SampleFormat format) {
  if (!within_limits(width, height, layout, format)) return std::nullopt;
  Image image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.format = format;
  try {
    size_pixels(image.pixels, std::size_t{width} * height * channel_count(layout) * sample_bytes(format));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return image;
}

}  // namespace detail

std::optional<DecodedPhoto> decode_photo(ImageKind kind, std::vector<std::uint8_t> bytes) {
  // The bytes are released when this returns, before any re-encoding starts.
  const std::span<const std::uint8_t> data(bytes);
  switch (kind) {
    case ImageKind::Jpeg: return detail::decode_jpeg(data);
    case ImageKind::Png: return detail::decode_png(data);
    case ImageKind::WebP: return detail::decode_webp(data);
    case ImageKind::Gif: return detail::decode_gif(data);
    case ImageKind::Bmp: return detail::decode_bmp(data);
    case ImageKind::Tiff: return detail::decode_tiff(data);
    case ImageKind::Heif: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qarvo::media
