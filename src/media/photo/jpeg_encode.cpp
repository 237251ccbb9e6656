/*
 * Writes an 8-bit RGB image as a JPEG in memory through libjpeg. The public function checks the
 * image first, then compress sets up the library and feeds it one row at a time. Libjpeg reports
 * fatal errors through a callback that must not return, so that callback jumps back into compress,
 * which then returns false.
 */
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>

#include <jpeglib.h>

#include "src/media/photo/image_ops.hpp"

namespace qarvo::media {
namespace {

// mgr has to stay the first member: on_encode_error casts the library's pointer to it back to the
// whole struct.
struct EncodeErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void on_encode_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<EncodeErrors*>(cinfo->err)->jump, 1);
}
void silence(j_common_ptr) {}

// Everything libjpeg can jump out of lives here, with only plain locals, so the jump
// skips no destructors.
bool compress(const Image& rgb8, int quality, unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct c{};
  EncodeErrors errors{};
  c.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = on_encode_error;
  errors.mgr.output_message = silence;
  // The jump target must be set before the first call that can fail. c starts zeroed, so
  // destroying it works even if creation itself failed.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, out, out_size);
  c.image_width = rgb8.width;
  c.image_height = rgb8.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Picks the defaults from in_color_space, so that must be set first, and the settings below must
  // come after.
  jpeg_set_defaults(&c);  // YCbCr with component ids 1, 2, 3 and tables 0 / 1
  jpeg_set_quality(&c, quality, TRUE);
  c.optimize_coding = FALSE;  // the standard Huffman tables
  c.arith_code = FALSE;
  c.dct_method = JDCT_ISLOW;
  // One sample per pixel for each component keeps colour at full resolution.
  for (int i = 0; i < c.num_components; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  c.write_JFIF_header = TRUE;
  c.density_unit = 0;
  c.X_density = 1;
  c.Y_density = 1;
  c.write_Adobe_marker = FALSE;
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = std::size_t{rgb8.width} * 3;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb8.pixels.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_baseline_jpeg(const Image& rgb8, int quality) {
  if (rgb8.layout != PixelLayout::Rgb || rgb8.format != SampleFormat::U8) return std::nullopt;
  if (rgb8.width == 0 || rgb8.height == 0 || rgb8.width > 65535 || rgb8.height > 65535) return std::nullopt;
  // compress finds rows by offset without further checks, so a 2 × 2 image must hold exactly 12
  // bytes.
  if (rgb8.pixels.size() != std::size_t{rgb8.width} * rgb8.height * 3) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const bool ok = compress(rgb8, quality, &out, &out_size);
  std::optional<std::vector<std::uint8_t>> result;
  if (ok && out != nullptr) result.emplace(out, out + out_size);
  std::free(out);
  return result;
}

}  // namespace qarvo::media
