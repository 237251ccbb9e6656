/*
 * Decodes a PNG held in memory into 8- or 16-bit grey or RGB samples, with alpha where the file
 * has it. The header is read first and fixes the layout, the limits are checked, and only then are
 * libpng's transforms set up to produce exactly that layout. libpng reports errors by jumping back
 * into run_png_decode, so the input position and the photo live in an object owned by decode_png,
 * outside the function that calls setjmp.
 */
#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "src/media/photo/decoders.hpp"

namespace qarvo::media::detail {
namespace {

struct PngInput {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

// libpng expects the full length or an error, so a short buffer ends in png_error, which does not
// return. Comparing with the bytes left avoids an overflow in position + length.
void read_png_input(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<PngInput*>(png_get_io_ptr(png));
  if (r->bytes.size() - r->position < length) png_error(png, "truncated");
  if (length == 0) return;
  std::memcpy(out, r->bytes.data() + r->position, length);
  r->position += length;
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

struct PngDecode {
  PngInput reader;
  DecodedPhoto photo;
};

// The optional image is destroyed before this returns, so no object with a destructor sits in
// run_png_decode's frame when libpng jumps.
bool allocate_png_image(Image& target, std::uint32_t width, std::uint32_t height, PixelLayout layout,
                        SampleFormat format) {
  auto image = allocate_image(width, height, layout, format);
  if (!image) return false;
  target = std::move(*image);
  return true;
}

bool copy_icc(PngDecode& job, png_structp png, png_infop info) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr && length > 0) {
    job.photo.icc_profile.emplace(profile, profile + length);
  }
  return true;
}

// Returns false when the EXIF block exists but cannot be read.
bool read_orientation(PngDecode& job, png_structp png, png_infop info) {
  png_uint_32 length = 0;
  png_bytep exif = nullptr;
  // Having no EXIF block is not a failure; the photo keeps its initial orientation.
  if (png_get_eXIf_1(png, info, &length, &exif) == 0 || exif == nullptr) return true;
  const auto orientation = read_exif_orientation({exif, length});
  if (!orientation) return false;
  job.photo.orientation = *orientation;
  return true;
}

bool run_png_decode(PngDecode& job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // From here on an error inside libpng resumes at this test with a nonzero value, and the
  // structures are released here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &job.reader, read_png_input);
  // The pixel count is the only size limit; libpng's own default caps width and height.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(kDecoderMemoryLimit));
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool colour = (color_type & PNG_COLOR_MASK_COLOR) != 0;
  // A tRNS chunk counts as alpha because png_set_tRNS_to_alpha later expands it into a full
  // channel; the limit check must see that wider layout.
  const bool alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
  const PixelLayout layout =
      colour ? (alpha ? PixelLayout::Rgba : PixelLayout::Rgb) : (alpha ? PixelLayout::GreyAlpha : PixelLayout::Grey);
  const SampleFormat format = depth == 16 ? SampleFormat::U16 : SampleFormat::U8;
  if (!within_limits(width, height, layout, format)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (!read_orientation(job, png, info)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  copy_icc(job, png, info);

  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  // PNG stores 16-bit samples with the high byte first.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  // Must follow all the transforms, since png_get_rowbytes reports the expanded row only after
  // this update.
  png_read_update_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  // The row size must match the allocated layout, or png_read_row would write past a row. Five RGB
  // pixels of 16 bits need 5 * 3 * 2 = 30 bytes.
  if (!allocate_png_image(job.photo.image, width, height, layout, format) ||
      row_bytes != std::size_t{width} * channel_count(layout) * sample_bytes(format)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // An interlaced picture takes several passes over all rows, each filling in more pixels, so
  // every pass must get the same buffer with the earlier results intact.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, job.photo.image.pixels.data() + y * row_bytes, nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<DecodedPhoto> decode_png(std::span<const std::uint8_t> bytes) {
  PngDecode job;
  job.reader.bytes = bytes;
  if (!run_png_decode(job)) return std::nullopt;
  return std::move(job.photo);
}

}  // namespace qarvo::media::detail
