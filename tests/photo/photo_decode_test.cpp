// Sniffing and decoding: the magic-number table, every fixture's size and layout,
// orientation and profile discovery, and hostile input (oversized headers, truncation,
// corruption, malformed EXIF).
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include <unistd.h>

#include "tests/photo/photo_test_support.hpp"

namespace qarvo::media::test {
namespace {

using namespace std::string_view_literals;

// Callers pass literals with the `sv` suffix so that zero bytes inside them count. Made from a
// plain literal, the RIFF header for WebP would end at its first zero, after 5 bytes instead of
// 16.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Writes the low n bytes of v, lowest first, and drops the rest. There is no bounds check: b must
// already reach at + n, and n may be at most 4, the width of v.
void put_le_any(Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Matches stand beside near misses, so the table pins how many bytes each format needs: two are
// enough for BMP, JPEG wants three, and PNG wants its whole eight-byte signature.
TEST(PhotoSniff, MagicNumberTable) {
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // With a four-letter brand this gives 16 bytes, although the size field in front says 24. The
  // brand is thus recognised without the rest of the box being there.
  auto ftyp = [](std::string_view brand) {
    Bytes b = {0, 0, 0, 24};
    auto t = text("ftyp"sv);
    b.insert(b.end(), t.begin(), t.end());
    b.insert(b.end(), brand.begin(), brand.end());
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
  };
  const struct {
    const char* name;
    Bytes bytes;
    std::optional<ImageKind> kind;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"one byte B", text("B"sv), std::nullopt},
      {"exactly BM", text("BM"sv), ImageKind::Bmp},
      {"two bytes FF D8", {0xFF, 0xD8}, std::nullopt},
      {"three bytes FF D8 FF", {0xFF, 0xD8, 0xFF}, ImageKind::Jpeg},
      {"three bytes BMx", text("BMx"sv), ImageKind::Bmp},
      {"three bytes GIF", text("GIF"sv), std::nullopt},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, ImageKind::Jpeg},
      {"png signature", png, ImageKind::Png},
      {"png signature cut short", Bytes(png.begin(), png.begin() + 7), std::nullopt},
      {"gif87a", text("GIF87a"sv), ImageKind::Gif},
      {"gif89a", text("GIF89a\x01"sv), ImageKind::Gif},
      {"bmp", text("BM\x36\x00\x00\x00"sv), ImageKind::Bmp},
      {"tiff little-endian", {0x49, 0x49, 0x2A, 0x00}, ImageKind::Tiff},
      {"tiff big-endian", {0x4D, 0x4D, 0x00, 0x2A}, ImageKind::Tiff},
      {"tiff wrong magic", {0x49, 0x49, 0x2B, 0x00, 0, 0, 0, 0}, std::nullopt},
      {"webp", text("RIFF\x10\x00\x00\x00WEBPVP8 "sv), ImageKind::WebP},
      {"riff wave", text("RIFF\x10\x00\x00\x00WAVEfmt "sv), std::nullopt},
      {"riff too short for webp", text("RIFF\x10\x00\x00\x00WEB"sv), std::nullopt},
      {"heic", ftyp("heic"), ImageKind::Heif},
      {"mif1", ftyp("mif1"), ImageKind::Heif},
      {"msf1", ftyp("msf1"), ImageKind::Heif},
      {"avif is not heif", ftyp("avif"), std::nullopt},
      {"isom video is not a photo", ftyp("isom"), std::nullopt},
      {"ftyp without a whole brand",
       [&] {
         // Ten bytes are the size (4), "ftyp" (4) and "he", half a brand.
         auto b = ftyp("heic");
         b.resize(10);
         return b;
       }(),
       std::nullopt},
      {"text", text("hello world, not a photo"sv), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_image_format(c.bytes), c.kind) << c.name;
  }
}

// What decode_photo should report for one fixture. The width and height are those of the decoded
// pixels, and the orientation is reported beside them.
struct FixtureCase {
  const char* file;
  ImageKind kind;
  std::uint32_t width, height;
  PixelLayout layout;
  SampleFormat format;
  Orientation orientation;
  bool icc;
};

TEST(PhotoDecode, FixturesDecodeToTheirSizeLayoutOrientationAndProfile) {
  using enum PixelLayout;
  using enum SampleFormat;
  using O = Orientation;
  // Palette images come back as RGB, and 5- and 6-bit samples are widened to 8 bits. 16-bit
  // samples stay 16-bit. The two animations differ: the WebP has an alpha channel, the GIF does
  // not.
  const FixtureCase cases[] = {
      {"orient6_meta.jpg", ImageKind::Jpeg, 300, 400, Rgb, U8, O::Rotate90, true},
      {"rgba.png", ImageKind::Png, 64, 48, Rgba, U8, O::Upright, false},
      {"rgb48.png", ImageKind::Png, 64, 48, Rgb, U16, O::Upright, false},
      {"grey.png", ImageKind::Png, 64, 48, Grey, U8, O::Upright, false},
      {"grey_alpha.png", ImageKind::Png, 64, 48, GreyAlpha, U8, O::Upright, false},
      {"palette.png", ImageKind::Png, 64, 48, Rgb, U8, O::Upright, false},
      {"orient8_icc.png", ImageKind::Png, 40, 30, Rgb, U8, O::Rotate270, true},
      {"wide_gamut.png", ImageKind::Png, 64, 32, Rgb, U8, O::Upright, true},
      {"lossy.webp", ImageKind::WebP, 64, 48, Rgb, U8, O::Upright, false},
      {"alpha.webp", ImageKind::WebP, 64, 48, Rgba, U8, O::Upright, false},
      {"orient3.webp", ImageKind::WebP, 40, 30, Rgb, U8, O::Rotate180, false},
      {"anim.webp", ImageKind::WebP, 64, 48, Rgba, U8, O::Upright, false},
      {"anim.gif", ImageKind::Gif, 64, 48, Rgb, U8, O::Upright, false},
      {"rgb24.bmp", ImageKind::Bmp, 64, 48, Rgb, U8, O::Upright, false},
      {"bgra.bmp", ImageKind::Bmp, 64, 48, Rgba, U8, O::Upright, false},
      {"pal8.bmp", ImageKind::Bmp, 64, 48, Rgb, U8, O::Upright, false},
      {"rgb565.bmp", ImageKind::Bmp, 64, 48, Rgb, U8, O::Upright, false},
      {"rgb48.tiff", ImageKind::Tiff, 64, 48, Rgb, U16, O::Upright, false},
      {"grey16.tiff", ImageKind::Tiff, 64, 48, Grey, U16, O::Upright, false},
      {"rgba.tiff", ImageKind::Tiff, 64, 48, Rgba, U8, O::Upright, false},
      {"orient5_icc.tiff", ImageKind::Tiff, 40, 30, Rgb, U8, O::Transpose, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = fixture(c.file);
    // Stops at an empty fixture, which would otherwise look like a decoder failure.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(sniff_image_format(bytes), c.kind);
    const auto photo = decode_photo(c.kind, bytes);
    ASSERT_TRUE(photo.has_value());
    EXPECT_EQ(photo->image.width, c.width);
    EXPECT_EQ(photo->image.height, c.height);
    EXPECT_EQ(photo->image.layout, c.layout);
    EXPECT_EQ(photo->image.format, c.format);
    // Rows are packed without padding. For rgb48.png that is 64 × 48 × 3 channels × 2 bytes =
    // 18,432. The braces around the width make the product run in size_t and not in 32 bits.
    EXPECT_EQ(photo->image.pixels.size(),
              std::size_t{c.width} * c.height * channel_count(c.layout) * sample_bytes(c.format));
    EXPECT_EQ(photo->orientation, c.orientation);
    EXPECT_EQ(photo->icc_profile.has_value(), c.icc);
  }
}

// BMP stores blue first and the others red first, so the same red in each result shows that the
// channels were put in one common order.
TEST(PhotoDecode, PixelsMatchAcrossFormatsOfTheSameSource) {
  // The same red at half opacity was written as PNG, BMP and TIFF.
  for (const auto& [file, kind] : {std::pair{"rgba.png", ImageKind::Png}, std::pair{"bgra.bmp", ImageKind::Bmp},
                                   std::pair{"rgba.tiff", ImageKind::Tiff}}) {
    SCOPED_TRACE(file);
    const auto photo = decode_photo(kind, fixture(file));
    ASSERT_TRUE(photo);
    // The pixel at x = 10, y = 10: ten rows of 64 and ten more, four bytes each, which is 2,600
    // bytes in.
    const std::uint8_t* p = photo->image.pixels.data() + 4 * (10 * 64 + 10);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    // Half of 255 is 127.5, so 127 and 128 are both fair roundings.
    EXPECT_NEAR(p[3], 128, 1);
  }
  // 16-bit samples come back in the machine's order: the PNG and the TIFF agree.
  const auto png = decode_photo(ImageKind::Png, fixture("rgb48.png"));
  // PNG stores 16-bit samples high byte first, so on a little-endian machine the two buffers agree
  // only if the PNG's samples were swapped.
  const auto tiff = decode_photo(ImageKind::Tiff, fixture("rgb48.tiff"));
  ASSERT_TRUE(png && tiff);
  EXPECT_EQ(png->image.pixels, tiff->image.pixels);
}

// The file is written here with libtiff: 8 × 4 pixels, each row a single grey of y / 4, so the
// rows hold 0, 0.25, 0.5 and 0.75.
TEST(PhotoDecode, FloatTiffKeepsFloatSamples) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal. It also creates and opens the file; the descriptor is closed because
  // libtiff opens the path itself.
  char path[] = "/tmp/photo-float-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  // Without this tag the 32-bit samples would count as unsigned integers, which is TIFF's default.
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::vector<float> row(8 * 3);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(y) / 4.0f;
    ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
  }
  // Closing writes out the directory, so the file is complete, and may be read back, only from
  // here on.
  TIFFClose(tif);
  const Bytes bytes = read_file(path);
  std::remove(path);
  const auto photo = decode_photo(ImageKind::Tiff, bytes);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->image.layout, PixelLayout::Rgb);
  EXPECT_EQ(photo->image.format, SampleFormat::F32);
  float last;
  // The pixels are kept as bytes, so the float is copied out instead of being read through a cast
  // pointer. The last sample lies in row 3 and is therefore 3 / 4.
  std::memcpy(&last, photo->image.pixels.data() + photo->image.pixels.size() - 4, 4);
  EXPECT_FLOAT_EQ(last, 0.75f);
  // and it re-encodes: grey levels 0, 64, 128, 191 from the floats
  const auto jpeg = reencode_photo_jpeg(*photo);
  ASSERT_TRUE(jpeg);
  const auto back = decode_photo(ImageKind::Jpeg, *jpeg);
  ASSERT_TRUE(back);
  // The index is the first sample of row 3: 24 pixels of three bytes. 0.75 × 255 is 191.25, and
  // the tolerance allows for JPEG's losses.
  EXPECT_NEAR(back->image.pixels[(3 * 8) * 3], 191, 3);
}

// A 40 × 20 picture takes three tiles across and two down. The right-hand tiles have 8 of their 16
// columns inside the picture, the bottom ones 4 of their 16 rows, and the decoder has to drop the
// rest.
TEST(PhotoDecode, TiledTiffWithPartialEdgeTiles) {
  char path[] = "/tmp/photo-tiled-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::uint32_t w = 40, h = 20;  // tiles of 16 × 16 overhang both edges
  TIFF* tif = TIFFOpen(path, "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
  std::vector<std::uint8_t> tile(16 * 16 * 3);
  for (std::uint32_t ty = 0; ty < h; ty += 16) {
    for (std::uint32_t tx = 0; tx < w; tx += 16) {
      for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
          // Each pixel carries its own position, red for x and green for y, so a misplaced tile or
          // row shows up. The overhang is filled too, with positions outside the picture (x from
          // 40, y from 20), so copying it in would be noticed.
          std::uint8_t* p = tile.data() + (y * 16 + x) * 3;
          p[0] = static_cast<std::uint8_t>(tx + x);
          p[1] = static_cast<std::uint8_t>(ty + y);
          p[2] = 7;
        }
      }
      // TIFFWriteTile returns the number of bytes written, or -1 on failure.
      ASSERT_GT(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
    }
  }
  TIFFClose(tif);
  const Bytes bytes = read_file(path);
  std::remove(path);
  const auto photo = decode_photo(ImageKind::Tiff, bytes);
  ASSERT_TRUE(photo);
  ASSERT_EQ(photo->image.width, w);
  ASSERT_EQ(photo->image.height, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      ASSERT_EQ(rgb_at(photo->image, x, y), (std::array<int, 3>{static_cast<int>(x), static_cast<int>(y), 7}))
          << x << "," << y;
    }
  }
}

// A bitmap file: 14-byte file header, an info header of `header` bytes (its fields
// after the first 16 given in `extra`), then palette or masks, then the rows.
Bytes bmp_file(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t compression, std::uint32_t header,
               const Bytes& between, const Bytes& rows) {
  // Zero-filled, so header fields not set below read as 0; callers patch the ones they need
  // afterwards. The info header must have at least 20 bytes, since the last write here ends at
  // offset 34.
  Bytes b(14 + header, 0);
  b[0] = 'B';
  b[1] = 'M';
  put_le_any(b, 2, static_cast<std::uint32_t>(14 + header + between.size() + rows.size()), 4);
  // Where the rows start: after both headers and whatever lies between. With a 40-byte header and
  // two palette colours that is 14 + 40 + 8 = 62.
  put_le_any(b, 10, static_cast<std::uint32_t>(14 + header + between.size()), 4);
  put_le_any(b, 14, header, 4);
  put_le_any(b, 18, static_cast<std::uint32_t>(w), 4);
  // A negative height means the rows are stored top-down. The cast keeps its bits, so -2 is
  // written as 0xFFFFFFFE.
  put_le_any(b, 22, static_cast<std::uint32_t>(h), 4);
  put_le_any(b, 26, 1, 2);
  put_le_any(b, 28, bpp, 2);
  put_le_any(b, 30, compression, 4);
  b.insert(b.end(), between.begin(), between.end());
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

TEST(PhotoDecode, BitmapVariants) {
  const Bytes two_colours = {0, 0, 255, 0, 255, 0, 0, 0};  // index 0 red, 1 blue (BGRX)
  // 3 × 2, 1 bit, bottom-up: the first stored row is the bottom one.
  const Bytes one_bit = bmp_file(3, 2, 1, 0, 40, two_colours, {0b10100000, 0, 0, 0, 0b01000000, 0, 0, 0});
  // Rows are padded to four bytes, so three 1-bit pixels take one byte and three zeros. The
  // header's colour count is 0, which stands for the full palette, two entries at this depth.
  auto p = decode_photo(ImageKind::Bmp, one_bit);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->image.layout, PixelLayout::Rgb);
  EXPECT_EQ(rgb_at(p->image, 0, 0), (std::array<int, 3>{255, 0, 0}));  // top row: 0 1 0
  EXPECT_EQ(rgb_at(p->image, 1, 0), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(rgb_at(p->image, 0, 1), (std::array<int, 3>{0, 0, 255}));  // bottom row: 1 0 1
  EXPECT_EQ(rgb_at(p->image, 2, 1), (std::array<int, 3>{0, 0, 255}));

  // 3 × 2, 4 bits, top-down (negative height).
  Bytes four_bit = bmp_file(3, -2, 4, 0, 40, two_colours, {0x01, 0x00, 0, 0, 0x10, 0x10, 0, 0});
  put_le_any(four_bit, 46, 2, 4);  // two colours used, so the palette holds only two
  p = decode_photo(ImageKind::Bmp, four_bit);
  ASSERT_TRUE(p);
  // Two pixels share a byte, high half first. The first stored row, 01 00, gives 0 1 0 and is the
  // top one here; the second, 10 10, gives 1 0 1.
  EXPECT_EQ(rgb_at(p->image, 1, 0), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(rgb_at(p->image, 0, 1), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(rgb_at(p->image, 2, 1), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(rgb_at(p->image, 0, 0), (std::array<int, 3>{255, 0, 0}));

  // 1 × 1, 32 bits with bit fields and an alpha mask in a 124-byte header.
  Bytes v5 = bmp_file(1, 1, 32, 3, 124, {}, {0x11, 0x22, 0x33, 0x80});
  // A header this long holds the four masks itself, so nothing lies between it and the rows. The
  // pixel reads as 0x80332211: the red mask picks 0x33, green 0x22, blue 0x11 and alpha 0x80.
  put_le_any(v5, 54, 0x00FF0000, 4);
  put_le_any(v5, 58, 0x0000FF00, 4);
  put_le_any(v5, 62, 0x000000FF, 4);
  put_le_any(v5, 66, 0xFF000000, 4);
  p = decode_photo(ImageKind::Bmp, v5);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->image.layout, PixelLayout::Rgba);
  EXPECT_EQ(p->image.pixels, (Bytes{0x33, 0x22, 0x11, 0x80}));

  // 32 bits without fields and a zero fourth byte everywhere: opaque RGB.
  p = decode_photo(ImageKind::Bmp, bmp_file(1, 1, 32, 0, 40, {}, {0x11, 0x22, 0x33, 0x00}));
  // Were the zero byte taken for alpha, the picture would come out fully transparent.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->image.layout, PixelLayout::Rgb);

  // Refused: run-length coding, a palette index table cut short, rows missing.
  EXPECT_FALSE(decode_photo(ImageKind::Bmp, bmp_file(3, 2, 8, 1, 40, two_colours, Bytes(8, 0))));
  // 200 colours of four bytes would need 800 bytes, and the whole file has 62.
  Bytes short_palette = bmp_file(3, 2, 8, 0, 40, {}, Bytes(8, 0));
  put_le_any(short_palette, 46, 200, 4);  // claims 200 colours that are not there
  EXPECT_FALSE(decode_photo(ImageKind::Bmp, short_palette));
  // Three 24-bit pixels are 9 bytes, padded to 12, so two rows need 24 bytes and 15 are given.
  EXPECT_FALSE(decode_photo(ImageKind::Bmp, bmp_file(3, 2, 24, 0, 40, {}, Bytes(15, 0))));
  // The smallest 32-bit integer has no positive counterpart, so negating it to get a top-down
  // height would overflow. Such a height has to be refused.
  EXPECT_FALSE(
      decode_photo(ImageKind::Bmp, bmp_file(3, std::numeric_limits<std::int32_t>::min(), 24, 0, 40, {}, Bytes(16, 0))));
}

// Peak resident memory since the last reset, from the kernel's own accounting.
long peak_rss_kib() {
  // The line reads "VmHWM:", blanks, a number and "kB". substr skips the six-character label; stol
  // skips the blanks and stops at the unit.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
// Writing 5 makes the kernel set the process's peak back to its present size. The flush sends the
// write out now, so that a refusal shows in the stream's state before it is returned.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// A real small JPEG whose frame header is rewritten to claim another size; its scan
// data is then far too short for the claimed picture.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  Bytes jpeg = *encode_baseline_jpeg(gradient(16, 16), 90);
  // The search starts behind the two-byte start marker. After FF C0 come a two-byte length and one
  // byte of precision, so the height is at +5 and the width at +7, both high byte first. The
  // loop's bound keeps these writes inside the buffer.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded and the unchanged JPEG handed back.
  ADD_FAILURE() << "no SOF0";
  return jpeg;
}

// Decoded as RGB the claimed picture would take 210,000,000 bytes, far above the 16 MiB allowed
// here, so growth below that shows that no pixel buffer was filled.
TEST(PhotoDecode, HugeJpegHeaderIsRefusedBeforeAnyPixelMemory) {
  if (!reset_peak_rss()) GTEST_SKIP() << "cannot reset the peak resident size here";
  const Bytes bomb = jpeg_claiming(10000, 7000);  // 70,000,000 pixels
  const long before = peak_rss_kib();
  EXPECT_FALSE(decode_photo(ImageKind::Jpeg, bomb).has_value());
  const long bomb_growth = peak_rss_kib() - before;
  EXPECT_LT(bomb_growth, 16 * 1024) << "KiB";

  // The measurement itself works: 8000 × 8000 is within the pixel limit, so its
  // 192,000,000-byte buffer is taken before the short scan data gives up.
  ASSERT_TRUE(reset_peak_rss());
  const Bytes allowed = jpeg_claiming(8000, 8000);
  const long before_allowed = peak_rss_kib();
  EXPECT_FALSE(decode_photo(ImageKind::Jpeg, allowed).has_value());
  // 192,000,000 bytes are 187,500 KiB, and the bound is 153,600, which leaves room for memory the
  // process already held and can use again.
  EXPECT_GT(peak_rss_kib() - before_allowed, 150 * 1024) << "KiB";
}

void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}
void put_le(Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Patches the header chunk of a real PNG. Its data follows the 8-byte signature, a 4-byte length
// and a 4-byte type, so the width is at 16, the height at 20, then depth and colour type.
Bytes png_claiming(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour_type) {
  Bytes png = fixture("grey.png");
  put_be32(png, 16, w);
  put_be32(png, 20, h);
  png[24] = depth;
  png[25] = colour_type;
  // The checksum covers the chunk's type and its 13 data bytes, 17 from offset 12. Left stale, it
  // could get the file refused for its checksum and not for the size under test.
  put_be32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

// A minimal uncompressed RGB TIFF header of any claimed size with one short strip.
Bytes tiff_claiming(std::uint32_t w, std::uint32_t h) {
  // Header, entry count, nine 12-byte entries, link to a next directory, three sample depths and
  // 16 bytes of pixels: 144 bytes. The 9 occurs again in the entry count and the offsets below, so
  // a new entry means changing each of them.
  Bytes b(8 + 2 + 9 * 12 + 4 + 6 + 16, 0);
  b[0] = 'I';
  b[1] = 'I';
  b[2] = 42;
  put_le(b, 4, 8, 4);
  put_le(b, 8, 9, 2);
  // The three 16-bit depths do not fit an entry's four-byte value field, so the entry holds their
  // offset, 122. The pixels follow at 128.
  const std::uint32_t bps_at = 8 + 2 + 9 * 12 + 4;
  const std::uint32_t data_at = bps_at + 6;
  // TIFF wants the entries in ascending order of tag. Rows per strip equals the height, which
  // makes the picture a single strip.
  const struct {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  } entries[] = {{256, 4, 1, w},       {257, 4, 1, h}, {258, 3, 3, bps_at}, {259, 3, 1, 1}, {262, 3, 1, 2},
                 {273, 4, 1, data_at}, {277, 3, 1, 3}, {278, 4, 1, h},      {279, 4, 1, 16}};
  std::size_t at = 10;
  for (const auto& e : entries) {
    put_le(b, at, e.tag, 2);
    put_le(b, at + 2, e.type, 2);
    put_le(b, at + 4, e.count, 4);
    // A 16-bit value belongs in the first two bytes of the field. Written low byte first, four
    // bytes at once put it there and leave zeros behind it.
    put_le(b, at + 8, e.value, 4);
    at += 12;
  }
  put_le(b, bps_at, 8, 2);
  put_le(b, bps_at + 2, 8, 2);
  put_le(b, bps_at + 4, 8, 2);
  return b;
}

// The files stay small and just their headers claim a huge picture, so a refusal has to come from
// the claimed size. GIF, BMP and WebP are patched in place, while the PNG and the TIFF come from
// the helpers above.
TEST(PhotoDecode, OversizedHeadersOfEveryFormatAreRefused) {
  Bytes gif = fixture("anim.gif");
  put_le(gif, 6, 10000, 2);
  put_le(gif, 8, 7000, 2);
  Bytes bmp = fixture("rgb24.bmp");
  put_le(bmp, 18, 10000, 4);
  put_le(bmp, 22, 7000, 4);
  Bytes webp = fixture("lossy.webp");
  put_le(webp, 26, 16383, 2);
  put_le(webp, 28, 16383, 2);
  const struct {
    const char* name;
    ImageKind kind;
    Bytes bytes;
  } cases[] = {
      {"png 10000x7000", ImageKind::Png, png_claiming(10000, 7000, 8, 0)},
      // within the pixel limit, but 16-bit RGBA needs 512,000,000 bytes
      {"png 8000x8000 16-bit rgba", ImageKind::Png, png_claiming(8000, 8000, 16, 6)},
      {"png 1x70000000", ImageKind::Png, png_claiming(1, 70'000'000, 8, 0)},
      {"gif screen 10000x7000", ImageKind::Gif, gif},
      {"bmp 10000x7000", ImageKind::Bmp, bmp},
      {"tiff 10000x7000", ImageKind::Tiff, tiff_claiming(10000, 7000)},
      {"webp 16383x16383", ImageKind::WebP, webp},
  };
  for (const auto& c : cases) {
    // Brings the peak down to the present size, so that an earlier case's high mark does not hide
    // growth in this one.
    reset_peak_rss();
    const long before = peak_rss_kib();
    EXPECT_FALSE(decode_photo(c.kind, c.bytes).has_value()) << c.name;
    EXPECT_LT(peak_rss_kib() - before, 16 * 1024) << c.name;
  }
  // The crafted TIFF is well formed: at a small size it decodes (its one strip is short
  // for bigger claims, which is a failure of its own).
  const auto small = decode_photo(ImageKind::Tiff, tiff_claiming(2, 2));
  // Two by two RGB pixels need 12 bytes, and the strip has 16.
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->image.width, 2u);
}

TEST(PhotoDecode, TruncatedAndCorruptFilesGiveNoPhotoAndNeverCrash) {
  const std::pair<const char*, ImageKind> files[] = {
      {"orient6_meta.jpg", ImageKind::Jpeg}, {"rgba.png", ImageKind::Png},    {"rgb48.png", ImageKind::Png},
      {"palette.png", ImageKind::Png},       {"lossy.webp", ImageKind::WebP}, {"alpha.webp", ImageKind::WebP},
      {"anim.webp", ImageKind::WebP},        {"anim.gif", ImageKind::Gif},    {"rgb24.bmp", ImageKind::Bmp},
      {"pal8.bmp", ImageKind::Bmp},          {"rgb48.tiff", ImageKind::Tiff}, {"orient5_icc.tiff", ImageKind::Tiff},
  };
  for (const auto& [file, kind] : files) {
    SCOPED_TRACE(file);
    const Bytes whole = fixture(file);
    // The cuts leave nothing, part of a signature, a bare beginning and half the file.
    std::vector<std::size_t> cuts = {0, 2, 16, whole.size() / 2};
    // The GIF's later frames take the last tenth; its first frame is whole without them.
    if (kind != ImageKind::Gif) cuts.push_back(whole.size() * 9 / 10);
    for (const std::size_t keep : cuts) {
      EXPECT_FALSE(decode_photo(kind, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep))))
          << "kept " << keep << " bytes";
    }
    // Corruption may or may not be detected, but must be survived.
    for (std::size_t at = 8; at < whole.size(); at += whole.size() / 7 + 1) {
      // Up to 24 bytes are changed at a time, at no more than seven places spread over the file; a
      // 700-byte file is hit at 8, 109, 210 and so on up to 614. Starting at 8 leaves the leading
      // bytes whole, so that the damage reaches further into the decoder. XOR with a non-zero
      // value changes each byte it touches.
      Bytes broken = whole;
      for (std::size_t i = at; i < std::min(at + 24, broken.size()); ++i) broken[i] ^= 0x5A;
      (void)decode_photo(kind, broken);
    }
  }
  // The hint is obeyed: a PNG handed over as a JPEG is not decoded.
  EXPECT_FALSE(decode_photo(ImageKind::Jpeg, fixture("rgba.png")));
  // The HEIF decoder refuses the PNG too, so a wrong hint is not made good by sniffing the bytes.
  EXPECT_FALSE(decode_photo(ImageKind::Heif, fixture("rgba.png")));
}

// Two outcomes are kept apart: a sound block without the tag gives Upright, while a malformed one
// gives no value at all.
TEST(PhotoDecode, ExifOrientationBlocks) {
  EXPECT_EQ(read_exif_orientation(exif_block(6)), Orientation::Rotate90);
  Bytes without_prefix = exif_block(3);
  // Removes the six-byte prefix, so the block starts at its byte-order mark. The reader takes both
  // forms.
  without_prefix.erase(without_prefix.begin(), without_prefix.begin() + 6);
  EXPECT_EQ(read_exif_orientation(without_prefix), Orientation::Rotate180);
  // One directory entry, high byte first: tag 0x0112, type 3, count 1. The 16-bit value 8 sits in
  // the first two of the four value bytes.
  Bytes big_endian = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(read_exif_orientation(big_endian), Orientation::Rotate270);
  Bytes other_tag = exif_block(6);
  other_tag[14 + 2] = 0x0F;  // Make instead of Orientation
  EXPECT_EQ(read_exif_orientation(other_tag), Orientation::Upright);

  // Positions in these blocks count the prefix: the byte order is at 6, the directory's offset at
  // 10, the directory at 14 and its first entry at 16, with the tag, type and count at +0, +2 and
  // +4. Each variant breaks one thing in an otherwise good block.
  Bytes ifd_outside = exif_block(6);
  ifd_outside[10] = 200;
  Bytes entries_cut = exif_block(6);
  // Keeps the prefix, the header, the entry count and four of the entry's twelve bytes.
  entries_cut.resize(20);
  Bytes wrong_type = exif_block(6);
  wrong_type[14 + 2 + 2] = 2;  // ASCII
  Bytes two_values = exif_block(6);
  two_values[14 + 2 + 4] = 2;
  Bytes bad_order = exif_block(6);
  bad_order[6] = 'X';
  for (const auto& [name, block] :
       {std::pair{"value 0", exif_block(0)}, std::pair{"value 9", exif_block(9)}, std::pair{"IFD outside", ifd_outside},
        std::pair{"entries cut", entries_cut}, std::pair{"wrong type", wrong_type}, std::pair{"two values", two_values},
        std::pair{"bad byte order", bad_order}, std::pair{"too short", Bytes{'I', 'I'}}}) {
    // Valid orientations run from 1 to 8, so 0 and 9 are the nearest values outside.
    EXPECT_FALSE(read_exif_orientation(block).has_value()) << name;
  }
}

// A broken EXIF block fails the whole decode; the picture is not returned upright with the block
// ignored. The same JPEG is used throughout, so the inserted segment is the sole difference
// between the cases.
TEST(PhotoDecode, MalformedExifInAJpegGivesNoPhoto) {
  const Bytes jpeg = *encode_baseline_jpeg(gradient(32, 24), 90);
  const auto good = decode_photo(ImageKind::Jpeg, with_app1(jpeg, exif_block(8)));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->orientation, Orientation::Rotate270);
  Bytes broken = exif_block(6);
  broken[10] = 0xF0;  // IFD0 far outside the block
  EXPECT_FALSE(decode_photo(ImageKind::Jpeg, with_app1(jpeg, broken)));
  EXPECT_FALSE(decode_photo(ImageKind::Jpeg, with_app1(jpeg, exif_block(42))));
  // An APP1 that is not EXIF (XMP, say) is not an orientation source.
  const auto xmp = decode_photo(ImageKind::Jpeg, with_app1(jpeg, text("http://ns.adobe.com/xap/1.0/\0<x/>"sv)));
  // The segment is of the same kind as an EXIF one and differs in its leading text, so the reader
  // has to look at that text before it treats the content as EXIF.
  ASSERT_TRUE(xmp);
  EXPECT_EQ(xmp->orientation, Orientation::Upright);
}

}  // namespace
}  // namespace qarvo::media::test
