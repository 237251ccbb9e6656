// Profile photos, drawn when the service starts: no picture files are kept in the tree.

#include "tests/support/world/world.hpp"

#include <jpeglib.h>
#include <cstdio>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qarvo::testing::world {

// Draws simple portrait pictures in memory and serves them as JPEG. Drawing fills an RGB buffer
// pixel by pixel, then libjpeg compresses it into a string. Installing does this for five fixed
// profile ids and stores each result in the world's photo map under the account's photo hash. The
// GET route reads that same map at request time, so pictures added to it later are served too.
std::string draw_photo(int width, int height, std::uint32_t background, std::uint32_t foreground) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  const double cx = width / 2.0, cy = height * 0.45, r = std::min(width, height) * 0.28;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - cx, dy = y - cy;
      // A disc for a head over a wider half-disc for shoulders.
      const bool head = dx * dx + dy * dy <= r * r;
      // The shoulder circle is centred below the picture. At 320 by 320 its centre is y = 336 and
      // its radius 134.4, so it starts near y = 202, overlapping the head, which ends near 234.
      const double sy = y - height * 1.05, sr = width * 0.42;
      const bool shoulders = dx * dx + sy * sy <= sr * sr;
      const std::uint32_t c = head || shoulders ? foreground : background;
      auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      // Colours are packed as 0xRRGGBB and each cast keeps the low byte: 0x2E6F95 gives 2E, 6F,
      // 95.
      p[0] = static_cast<unsigned char>(c >> 16);
      p[1] = static_cast<unsigned char>(c >> 8);
      p[2] = static_cast<unsigned char>(c);
    }
  }
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  // libjpeg allocates this buffer itself and may replace it while it grows, so pointer and size
  // are final only after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set before; they also reset the
  // quality, so that is set after.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, which moves the row and ends the loop.
    JSAMPROW row = &pixels[static_cast<std::size_t>(cinfo.next_scanline) * width * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The buffer comes from malloc and belongs to the caller; this frees it once the string has
  // copied the bytes.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
  return std::string(reinterpret_cast<char*>(out), out_size);
}

void install_media(World& world) {
  World* w = &world;
  // One colour pair per seeded profile, fixed so every run draws the same pictures.
  static const std::pair<std::uint32_t, std::uint32_t> palette[] = {
      {0x2E6F95, 0xF2C14E}, {0x7A4EAB, 0xF4E3B2}, {0x3C8D5A, 0xFFD6A5}, {0x8E3B46, 0xE0C9A6}, {0x4A5568, 0xF6AD55},
  };
  int i = 0;
  for (const char* id : {"1001", "1002", "1003", "1004", "1005"}) {
    if (const Account* a = w->account_by_profile(id)) {
      const auto [bg, fg] = palette[i % std::size(palette)];
      w->photos[a->photo_hash] = draw_photo(320, 320, bg, fg);
    }
    // Moves on even when a profile is missing, so each id keeps its own colours.
    ++i;
  }

  w->on_raw_prefix("GET", "/media/profiles/", [w](Call& c) {
    std::string name = c.request.path.substr(std::string_view("/media/profiles/").size());
    if (name.ends_with(".jpg")) name.resize(name.size() - 4);
    auto it = w->photos.find(name);
    if (it == w->photos.end()) return problem(404, "not_found", "No such photo");
    Reply r = Reply::text(200, it->second, "image/jpeg");
    r.headers.push_back({"cache-control", "max-age=86400"});
    return r;
  });
}

}  // namespace qarvo::testing::world
