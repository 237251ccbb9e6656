#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "src/media/photo/decoders.hpp"

namespace qarvo::media::detail {
namespace {

struct DecodeErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool hit_end_of_data;
};

[[noreturn]] void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->jump, 1); }

// libjpeg pads missing picture data with grey and only warns, both when the file ends
// early and when the scan data stops at a marker; such a photo must fail.
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* errors = reinterpret_cast<DecodeErrors*>(cinfo->err);
  errors->mgr.num_warnings++;
  if (errors->mgr.msg_code == JWRN_JPEG_EOF || errors->mgr.msg_code == JWRN_HIT_MARKER) {
    errors->hit_end_of_data = true;
  }
}

void silence(j_common_ptr) {}

// State that must outlive a jump out of libjpeg is owned here, outside the function
// that calls setjmp.
struct Job {
  std::span<const std::uint8_t> bytes;
  DecodedPhoto photo;
  std::vector<std::uint8_t> cmyk_row;
};

bool is_exif(const jpeg_saved_marker_ptr m) {
  return m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0;
}

std::uint64_t coefficient_bytes(const jpeg_decompress_struct& c) {
  std::uint64_t total = 0;
  for (int i = 0; i < c.num_components; ++i) {
    total += std::uint64_t{c.comp_info[i].width_in_blocks} * c.comp_info[i].height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
  }
  return total;
}

// Kept out of run() so that no object with a destructor lives in the frame libjpeg may
// jump back into.
bool allocate_into(Image& target, std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  auto image = allocate_image(width, height, layout, SampleFormat::U8);
  if (!image) return false;
  target = std::move(*image);
  return true;
}

bool run(Job& job) {
  jpeg_decompress_struct c{};
  DecodeErrors errors{};
  c.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = on_error;
  errors.mgr.emit_message = on_message;
  errors.mgr.output_message = silence;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
  c.mem->max_memory_to_use = static_cast<long>(kDecoderMemoryLimit);
  jpeg_save_markers(&c, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&c, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&c);
    return false;
  }

  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  const PixelLayout layout = c.jpeg_color_space == JCS_GRAYSCALE ? PixelLayout::Grey : PixelLayout::Rgb;
  // Progressive pictures keep every coefficient in memory until the last scan.
  const std::uint64_t working = c.progressive_mode || c.buffered_image ? coefficient_bytes(c) : 0;
  if (!within_limits(c.image_width, c.image_height, layout, SampleFormat::U8, working)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  const std::uint64_t pixel_bytes = std::uint64_t{c.image_width} * c.image_height * channel_count(layout);
  c.mem->max_memory_to_use = static_cast<long>(kDecoderMemoryLimit - pixel_bytes);

  for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next) {
    if (!is_exif(m)) continue;
    const auto orientation = read_exif_orientation({m->data, m->data_length});
    if (!orientation) {
      jpeg_destroy_decompress(&c);
      return false;
    }
    job.photo.orientation = *orientation;
    break;
  }

  JOCTET* icc = nullptr;
  unsigned int icc_length = 0;
  if (jpeg_read_icc_profile(&c, &icc, &icc_length) && icc != nullptr) {
    job.photo.icc_profile.emplace(icc, icc + icc_length);
  }
  std::free(icc);

  c.out_color_space = cmyk ? JCS_CMYK : layout == PixelLayout::Grey ? JCS_GRAYSCALE : JCS_RGB;
  if (!allocate_into(job.photo.image, c.image_width, c.image_height, layout)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_start_decompress(&c);
  const std::size_t components = channel_count(layout);
  if (c.output_width != c.image_width || c.output_height != c.image_height ||
      c.output_components != static_cast<int>(cmyk ? 4 : components)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  const std::size_t stride = std::size_t{c.output_width} * components;
  if (cmyk) job.cmyk_row.resize(std::size_t{c.output_width} * 4);
  while (c.output_scanline < c.output_height) {
    std::uint8_t* dst = job.photo.image.pixels.data() + c.output_scanline * stride;
    JSAMPROW row = cmyk ? job.cmyk_row.data() : dst;
    if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    if (cmyk) {
      // Adobe writes CMYK inverted; others store ink amounts.
      const bool inverted = c.saw_Adobe_marker;
      for (std::size_t x = 0; x < c.output_width; ++x) {
        const std::uint8_t* s = job.cmyk_row.data() + x * 4;
        const unsigned k = inverted ? s[3] : 255u - s[3];
        for (int ch = 0; ch < 3; ++ch) {
          const unsigned v = inverted ? s[ch] : 255u - s[ch];
          dst[x * 3 + ch] = static_cast<std::uint8_t>(v * k / 255u);
        }
      }
    }
    if (errors.hit_end_of_data) break;
  }
  // Whatever follows the last row (a missing EOI, trailing bytes) does not matter.
  const bool complete = c.output_scanline == c.output_height && !errors.hit_end_of_data;
  jpeg_destroy_decompress(&c);
  return complete;
}

}  // namespace

std::optional<DecodedPhoto> decode_jpeg(std::span<const std::uint8_t> bytes) {
  Job job;
  job.bytes = bytes;
  if (!run(job)) return std::nullopt;
  return std::move(job.photo);
}

}  // namespace qarvo::media::detail
