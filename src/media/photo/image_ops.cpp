/*
 * Pixel operations on interleaved images: turning to an orientation, computing a shrunken size,
 * and flattening to 8-bit RGB. The channel count and sample width together give the bytes per
 * pixel, from which offsets into the unpadded rows are worked out. Results go to a new image and
 * the input stays untouched. Nothing here checks that a pixel buffer matches its stated
 * dimensions, so callers must ensure that.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/media/photo/image_ops.hpp"
#include "src/media/photo/pixel_memory.hpp"

namespace qarvo::media {

std::size_t channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::Grey: return 1;
    case PixelLayout::GreyAlpha: return 2;
    case PixelLayout::Rgb: return 3;
    case PixelLayout::Rgba: return 4;
  }
  return 0;
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return 1;
    case SampleFormat::U16: return 2;
    case SampleFormat::F32: return 4;
  }
  return 0;
}

bool has_alpha(PixelLayout layout) { return layout == PixelLayout::GreyAlpha || layout == PixelLayout::Rgba; }

bool orientation_swaps_sides(Orientation orientation) {
  return orientation == Orientation::Transpose || orientation == Orientation::Rotate90 ||
         orientation == Orientation::Transverse || orientation == Orientation::Rotate270;
}

// Goes through the output pixels and looks up the source pixel for each, so the output is filled
// in row order without gaps. Pixels are copied whole as bytes, so layout and sample format matter
// only through bpp.
Image apply_orientation(const Image& image, Orientation orientation) {
  if (orientation == Orientation::Upright) return image;
  const std::size_t bpp = channel_count(image.layout) * sample_bytes(image.format);
  const std::size_t w = image.width;
  const std::size_t h = image.height;
  Image out;
  out.layout = image.layout;
  out.format = image.format;
  const bool swap = orientation_swaps_sides(orientation);
  out.width = swap ? image.height : image.width;
  out.height = swap ? image.width : image.height;
  detail::size_pixels(out.pixels, w * h * bpp);
  const std::size_t ow = out.width;
  const std::size_t oh = out.height;
  for (std::size_t y = 0; y < oh; ++y) {
    for (std::size_t x = 0; x < ow; ++x) {
      std::size_t sx = x;
      std::size_t sy = y;
      switch (orientation) {
        case Orientation::Upright: break;
        case Orientation::FlipHorizontal: sx = w - 1 - x; break;
        case Orientation::Rotate180:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case Orientation::FlipVertical: sy = h - 1 - y; break;
        case Orientation::Transpose:
          sx = y;
          sy = x;
          break;
        // For a 3 × 2 source the output is 2 × 3, and its top-left pixel reads sx = 0, sy = 1: the
        // bottom-left corner moves to the top left, a clockwise turn.
        case Orientation::Rotate90:
          sx = y;
          sy = h - 1 - x;
          break;
        case Orientation::Transverse:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case Orientation::Rotate270:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      std::memcpy(out.pixels.data() + (y * ow + x) * bpp, image.pixels.data() + (sy * w + sx) * bpp, bpp);
    }
  }
  return out;
}

PictureSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
  if (width <= box && height <= box) return {width, height};
  // The tighter side decides: 4000 × 3000 in a box of 2048 gives min(0.512, 0.683) = 0.512, so
  // 2048 × 1536.
  const double scale = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
  auto side = [&](std::uint32_t v) {
    const long long r = std::llround(static_cast<double>(v) * scale);
    // A very thin picture could round to nothing: 10000 × 1 in a box of 2048 scales the short side
    // to 0.2, which becomes 1 instead of 0.
    return static_cast<std::uint32_t>(std::max<long long>(r, 1));
  };
  return {side(width), side(height)};
}

namespace {

std::uint8_t to_u8(const std::uint8_t* p, SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return *p;
    case SampleFormat::U16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      // 65535 / 255 = 257, and adding 128 rounds to nearest: 128 gives 0, 129 gives 1 and 65535
      // gives 255.
      return static_cast<std::uint8_t>((v + 128u) / 257u);
    }
    case SampleFormat::F32: {
      float v;
      std::memcpy(&v, p, 4);
      // The negation matters: v <= 0.0f would be false for NaN and let it reach the cast.
      if (!(v > 0.0f)) return 0;  // also NaN
      if (v >= 1.0f) return 255;
      return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
    }
  }
  return 0;
}

}  // namespace

Image to_rgb8_over_white(const Image& image) {
  const std::size_t channels = channel_count(image.layout);
  const std::size_t sb = sample_bytes(image.format);
  const std::size_t count = std::size_t{image.width} * image.height;
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.layout = PixelLayout::Rgb;
  out.format = SampleFormat::U8;
  if (image.layout == PixelLayout::Rgb && image.format == SampleFormat::U8) {
    out.pixels = image.pixels;
    return out;
  }
  detail::size_pixels(out.pixels, count * 3);
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i, src += channels * sb, dst += 3) {
    unsigned rgb[3];
    unsigned alpha = 255;
    if (channels <= 2) {
      rgb[0] = rgb[1] = rgb[2] = to_u8(src, image.format);
      if (channels == 2) alpha = to_u8(src + sb, image.format);
    } else {
      for (int c = 0; c < 3; ++c) rgb[c] = to_u8(src + c * sb, image.format);
      if (channels == 4) alpha = to_u8(src + 3 * sb, image.format);
    }
    for (int c = 0; c < 3; ++c) {
      // A sample of 100 at alpha 128 gives (12800 + 127 · 255) / 255 = 177 after truncation. The
      // sum never exceeds 255 · 255, so the result fits a byte.
      dst[c] = static_cast<std::uint8_t>((rgb[c] * alpha + (255 - alpha) * 255) / 255);
    }
  }
  return out;
}

}  // namespace qarvo::media
