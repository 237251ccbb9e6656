// A small reader of uncompressed Windows bitmaps: 1, 4 and 8 bits with a palette,
// 16 and 32 bits with or without bit fields, and 24 bits, bottom-up or top-down.
// Run-length and embedded JPEG/PNG bitmaps are refused: phones and cameras do not
// produce them, and every extra decoder is more surface for hostile files.
#include <bit>
#include <cstring>

#include "src/media/photo/decoders.hpp"

namespace qarvo::media::detail {
namespace {

// Neither u16 nor u32 checks its index, so decode_bmp must compare the buffer size with the last
// byte it needs before calling them.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

// One colour channel inside a packed 16- or 32-bit pixel. A mask of 0 means the channel is absent
// and reads as 0; that test also keeps get() from dividing by the default max of 0.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;
  std::uint8_t get(std::uint32_t v) const {
    if (mask == 0) return 0;
    return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / max);
  }
  // Derives the shift and the largest value from the mask. For 0x7C00 the shift is 10 and five set
  // bits give a max of 31, so get() turns a stored 31 into 255 and a stored 16 into 131. A mask
  // such as 0x5 shifts to 5 while its two bits give 3, so it is dropped.
  static Field of(std::uint32_t mask) {
    Field f;
    if (mask == 0) return f;
    f.mask = mask;
    f.shift = std::countr_zero(mask);
    f.max = (std::uint64_t{1} << std::popcount(mask)) - 1;
    if ((mask >> f.shift) != f.max) f.mask = 0;  // fields with holes are not colours
    return f;
  }
};

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

}  // namespace

// Works in a fixed order: header fields, channel masks, size limits, pixel data bounds, palette,
// then the rows. Each stage relies on the checks before it, and the row loop does no bounds checks
// of its own.
std::optional<DecodedPhoto> decode_bmp(std::span<const std::uint8_t> b) {
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const std::uint32_t data_offset = u32(b, 10);
  const std::uint32_t header = u32(b, 14);
  const bool core = header == 12;
  if (!core && header != 40 && header != 52 && header != 56 && header != 108 && header != 124) return std::nullopt;
  if (b.size() < 14 + std::size_t{header}) return std::nullopt;

  std::int64_t width, height;
  std::uint32_t bpp, compression = kRgb, colours_used = 0;
  // The 12-byte header stores unsigned 16-bit dimensions and has no compression or colour count,
  // so the defaults stand: uncompressed with a full palette.
  if (core) {
    width = u16(b, 18);
    height = u16(b, 20);
    if (u16(b, 22) != 1) return std::nullopt;
    bpp = u16(b, 24);
  } else {
    width = static_cast<std::int32_t>(u32(b, 18));
    height = static_cast<std::int32_t>(u32(b, 22));
    if (u16(b, 26) != 1) return std::nullopt;
    bpp = u16(b, 28);
    compression = u32(b, 30);
    colours_used = u32(b, 46);
  }
  const bool top_down = height < 0;
  // A negative height marks rows stored from the top. The 64-bit type matters here, since negating
  // the lowest 32-bit value would overflow in 32 bits.
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;

  std::size_t after_header = 14 + std::size_t{header};
  Field red, green, blue, alpha;
  if (bpp == 16) {
    red = Field::of(0x7C00);
    green = Field::of(0x03E0);
    blue = Field::of(0x001F);
  } else if (bpp == 32) {
    red = Field::of(0xFF0000);
    green = Field::of(0x00FF00);
    blue = Field::of(0x0000FF);
  }
  if (compression == kBitFields || compression == kAlphaBitFields) {
    if (bpp != 16 && bpp != 32) return std::nullopt;
    // Offset 54 is 14 + 40, which serves both cases: just behind a 40-byte header, or inside a
    // header of 52 bytes or more.
    std::size_t masks_at = 54;
    const std::size_t mask_count = compression == kAlphaBitFields ? 4 : 3;
    if (header == 40) {  // the masks follow the header
      after_header += mask_count * 4;
    } else if (header < 52) {
      return std::nullopt;
    }
    if (b.size() < masks_at + mask_count * 4) return std::nullopt;
    red = Field::of(u32(b, masks_at));
    green = Field::of(u32(b, masks_at + 4));
    blue = Field::of(u32(b, masks_at + 8));
    // With only three masks counted, the fourth is still in bounds: a header of at least 56 bytes
    // means at least 70 bytes in the buffer, and this read ends at 54 + 16 = 70.
    if (mask_count == 4 || header >= 56) alpha = Field::of(u32(b, masks_at + 12));
  } else if (compression != kRgb) {
    return std::nullopt;
  }

  if (!within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), PixelLayout::Rgba,
                     SampleFormat::U8)) {
    return std::nullopt;
  }
  // Rows are padded to a multiple of four bytes. Three pixels at 24 bits make 72 bits, (72 + 31) /
  // 32 = 3 words, so 12 bytes are stored for 9 used.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bpp + 31) / 32 * 4;
  const std::uint64_t needed = stride * static_cast<std::uint64_t>(height);
  // The offset is compared first so that the subtraction cannot wrap.
  if (data_offset > b.size() || b.size() - data_offset < needed) return std::nullopt;
  if (bpp == 32 && compression == kRgb) {
    // The fourth byte is "unused" by the format, yet many writers put alpha there; it
    // counts as alpha unless it is zero everywhere (the classic unused form).
    for (std::uint64_t i = 3; i < needed; i += 4) {
      if (b[data_offset + i] != 0) {
        alpha = Field::of(0xFF000000);
        break;
      }
    }
  }
  const PixelLayout layout = alpha.mask != 0 ? PixelLayout::Rgba : PixelLayout::Rgb;

  std::vector<std::uint8_t> palette;  // RGB triples
  if (bpp <= 8) {
    const std::uint32_t limit = 1u << bpp;
    const std::uint32_t count = colours_used == 0 ? limit : colours_used;
    if (count > limit) return std::nullopt;
    const std::size_t entry = core ? 3 : 4;
    if (after_header > b.size() || (b.size() - after_header) / entry < count) return std::nullopt;
    // The table is filled to the full 2^bpp entries even when the file lists fewer, so every index
    // a pixel can hold stays inside it; the unlisted ones are black.
    palette.assign(std::size_t{limit} * 3, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = b.data() + after_header + i * entry;
      palette[i * 3] = e[2];
      palette[i * 3 + 1] = e[1];
      palette[i * 3 + 2] = e[0];
    }
  }

  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  auto image = allocate_image(w, h, layout, SampleFormat::U8);
  if (!image) return std::nullopt;
  const std::size_t ch = channel_count(layout);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = b.data() + data_offset + (top_down ? y : h - 1 - y) * stride;
    std::uint8_t* dst = image->pixels.data() + std::size_t{y} * w * ch;
    for (std::uint32_t x = 0; x < w; ++x, dst += ch) {
      if (bpp <= 8) {
        const std::size_t bit = std::size_t{x} * bpp;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12, so byte
        // 1 is shifted by 8 - 4 - 4 = 0 and its low half is the index.
        const unsigned index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        std::memcpy(dst, &palette[index * 3], 3);
      } else if (bpp == 24) {
        dst[0] = src[x * 3 + 2];
        dst[1] = src[x * 3 + 1];
        dst[2] = src[x * 3];
      } else {
        const std::uint32_t v = bpp == 16 ? u16({src, stride}, x * 2) : u32({src, stride}, x * 4);
        dst[0] = red.get(v);
        dst[1] = green.get(v);
        dst[2] = blue.get(v);
        if (ch == 4) dst[3] = alpha.get(v);
      }
    }
  }
  DecodedPhoto photo;
  photo.image = std::move(*image);
  return photo;
}

}  // namespace qarvo::media::detail
