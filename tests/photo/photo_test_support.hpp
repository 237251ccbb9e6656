#pragma once
// Helpers shared by the photo tests: fixtures, generated pictures and byte surgery.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "src/media/photo/image_ops.hpp"
#include "src/media/photo/photo.hpp"
#include "tests/support/files.hpp"

namespace qarvo::media::test {

using Bytes = std::vector<std::uint8_t>;

inline std::string fixture_path(const std::string& name) {
  return (qarvo::testing::source_root() / "tests/photo/fixtures" / name).string();
}

using qarvo::testing::read_file;
using qarvo::testing::write_file;

inline Bytes fixture(const std::string& name) { return read_file(fixture_path(name)); }

// An 8-bit RGB picture whose colour depends on the position, so that turning and
// scaling can be told apart.
inline Image gradient(std::uint32_t w, std::uint32_t h) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = PixelLayout::Rgb;
  img.format = SampleFormat::U8;
  img.pixels.resize(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = 64;
    }
  }
  return img;
}

inline Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image img;
  img.width = w;
  img.height = h;
  img.pixels.resize(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
  }
  return img;
}

// A TIFF-structured EXIF block ("Exif\0\0" prefix, little-endian) whose IFD0 holds one
// orientation entry.
inline Bytes exif_block(std::uint16_t orientation) {
  Bytes b = {'E',
             'x',
             'i',
             'f',
             0,
             0,
             'I',
             'I',
             42,
             0,
             8,
             0,
             0,
             0,  // header, IFD0 at 8
             1,
             0,  // one entry
             0x12,
             0x01,
             3,
             0,
             1,
             0,
             0,
             0,  // Orientation, SHORT, 1
             static_cast<std::uint8_t>(orientation),
             static_cast<std::uint8_t>(orientation >> 8),
             0,
             0,
             0,
             0,
             0,
             0};  // no next IFD
  return b;
}

// Inserts an APP1 segment right after SOI.
inline Bytes with_app1(const Bytes& jpeg, const Bytes& payload) {
  const std::size_t length = payload.size() + 2;
  Bytes out;
  out.reserve(jpeg.size() + length + 2);
  for (const std::uint8_t b : {jpeg[0], jpeg[1], std::uint8_t{0xFF}, std::uint8_t{0xE1},
                               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}) {
    out.push_back(b);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

inline std::array<int, 3> rgb_at(const Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 3;
  return {p[0], p[1], p[2]};
}

struct Segment {
  std::uint8_t marker;
  Bytes payload;  // without the length field
};

// The marker segments of a JPEG up to and including SOS (the entropy data is not walked).
inline std::vector<Segment> jpeg_segments(const Bytes& jpeg) {
  std::vector<Segment> out;
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const std::uint8_t marker = jpeg[i + 1];
    const std::size_t length = (std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
    if (length < 2 || i + 2 + length > jpeg.size()) break;
    out.push_back({marker, Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                 jpeg.begin() + static_cast<std::ptrdiff_t>(i + 2 + length))});
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return out;
}

}  // namespace qarvo::media::test
