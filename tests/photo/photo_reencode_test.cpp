// Re-encoding: turning upright, fitting 2048 × 2048, flattening onto white, colour
// conversion, the JPEG layout and the quality ladder, and that no metadata survives
// (checked by exiftool).
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "tests/photo/photo_test_support.hpp"

namespace qarvo::media::test {
namespace {

// Uses EXPECT because the fatal ASSERT macros only work in functions returning void. When decoding
// fails, the failure is recorded and an empty Image comes back, so a caller's size checks fail as
// well.
Image decode_jpeg_output(const Bytes& jpeg) {
  auto photo = decode_photo(ImageKind::Jpeg, jpeg);
  EXPECT_TRUE(photo.has_value());
  return photo ? std::move(photo->image) : Image{};
}

// Leaves icc_profile unset, so photos built here carry no profile to convert from; a test that
// needs one sets the field afterwards. Image is taken by value, so passing a named picture copies
// it and the caller can use it again.
DecodedPhoto photo_of(Image image, Orientation orientation = Orientation::Upright) {
  DecodedPhoto p;
  p.image = std::move(image);
  p.orientation = orientation;
  return p;
}

TEST(PhotoReencode, LargePhotosShrinkToFitAndSmallOnesKeepTheirSize) {
  const struct {
    std::uint32_t w, h;
    Orientation orientation;
    std::uint32_t out_w, out_h;
  } cases[] = {
      {4000, 3000, Orientation::Upright, 2048, 1536},
      {3000, 4000, Orientation::Rotate90, 2048, 1536},  // upright it is 4000 wide
      {3000, 4000, Orientation::Upright, 1536, 2048},
      {2048, 100, Orientation::Upright, 2048, 100},
      {2049, 1, Orientation::Upright, 2048, 1},  // never below 1
      {5000, 3, Orientation::Upright, 2048, 1},  // 1.2288 rounds to 1
  };
  // Each case goes through real JPEG bytes and the decoder rather than a hand-built photo. The
  // expected size follows from turning first and fitting second: 3000 × 4000 with Rotate90 is 4000
  // × 3000 upright, and 3000 * 2048 / 4000 gives 1536.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Bytes input = *encode_baseline_jpeg(gradient(c.w, c.h), 80);
    if (c.orientation != Orientation::Upright) {
      // The cast writes the enumerator straight into the EXIF block, so the values of Orientation
      // have to equal the EXIF orientation numbers. The decoder then has to read the tag back for
      // the sides to swap.
      input = with_app1(input, exif_block(static_cast<std::uint16_t>(c.orientation)));
    }
    auto decoded = decode_photo(ImageKind::Jpeg, input);
    ASSERT_TRUE(decoded);
    const auto jpeg = reencode_photo_jpeg(std::move(*decoded));
    ASSERT_TRUE(jpeg);
    const Image out = decode_jpeg_output(*jpeg);
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
  }
  EXPECT_EQ(fit_within(2048, 2048, 2048), (PictureSize{2048, 2048}));
  EXPECT_EQ(fit_within(4096, 3, 2048), (PictureSize{2048, 2}));  // 1.5 rounds away from zero
}

TEST(PhotoReencode, OrientationSixTurnsThePictureClockwise) {
  // Stored 3000 × 4000 with a red block in the stored top-left corner: upright, that
  // corner is the top-right one.
  Image stored = solid(3000, 4000, 255, 255, 255);
  // The block is 600 wide and 800 high as stored. Turned clockwise it is 800 wide and 600 high,
  // covering x 3200 to 3999 and y 0 to 599 of the 4000 × 3000 upright picture. The fit scales by
  // 0.512, so in the output it starts near x 1638 and ends near y 307.
  for (std::uint32_t y = 0; y < 800; ++y) {
    for (std::uint32_t x = 0; x < 600; ++x) {
      std::uint8_t* p = stored.pixels.data() + (std::size_t{y} * 3000 + x) * 3;
      // Red stays at 255 both in the block and on the white ground, so only green and blue tell
      // them apart. That is why the checks below compare channel 1.
      p[1] = p[2] = 0;
    }
  }
  const auto jpeg = reencode_photo_jpeg(photo_of(std::move(stored), Orientation::Rotate90));
  ASSERT_TRUE(jpeg);
  const Image out = decode_jpeg_output(*jpeg);
  ASSERT_EQ(out.width, 2048u);
  ASSERT_EQ(out.height, 1536u);
  // Sample points lie well away from the block's edges, where resampling and JPEG coding blur the
  // colours. A turn the wrong way would put the red at the bottom left, and a missing turn would
  // leave it at the top left.
  const auto top_right = rgb_at(out, 2000, 40);
  const auto top_left = rgb_at(out, 40, 40);
  const auto bottom_right = rgb_at(out, 2000, 1500);
  EXPECT_GT(top_right[0], 240);
  EXPECT_LT(top_right[1], 15);
  EXPECT_GT(top_left[1], 240);
  EXPECT_GT(bottom_right[1], 240);
}

TEST(PhotoReencode, EveryOrientationMapsCornersAsExifDefines) {
  // 3 × 2 stored picture with pixel values 0..5 (row-major): a b c / d e f.
  Image img;
  img.width = 3;
  img.height = 2;
  img.layout = PixelLayout::Grey;
  img.format = SampleFormat::U8;
  img.pixels = {0, 1, 2, 3, 4, 5};
  // All six pixel values differ, so a wrong mapping cannot give the right list by chance. For
  // Rotate90 the stored left column, read from the bottom up, becomes the top row: 3, 0, then 4,
  // 1, then 5, 2. The last four cases exchange width and height.
  const struct {
    Orientation o;
    std::uint32_t w, h;
    std::vector<std::uint8_t> upright;
  } cases[] = {
      {Orientation::Upright, 3, 2, {0, 1, 2, 3, 4, 5}},    {Orientation::FlipHorizontal, 3, 2, {2, 1, 0, 5, 4, 3}},
      {Orientation::Rotate180, 3, 2, {5, 4, 3, 2, 1, 0}},  {Orientation::FlipVertical, 3, 2, {3, 4, 5, 0, 1, 2}},
      {Orientation::Transpose, 2, 3, {0, 3, 1, 4, 2, 5}},  {Orientation::Rotate90, 2, 3, {3, 0, 4, 1, 5, 2}},
      {Orientation::Transverse, 2, 3, {5, 2, 4, 1, 3, 0}}, {Orientation::Rotate270, 2, 3, {2, 5, 1, 4, 0, 3}},
  };
  for (const auto& c : cases) {
    const Image out = apply_orientation(img, c.o);
    EXPECT_EQ(out.width, c.w) << static_cast<int>(c.o);
    EXPECT_EQ(out.height, c.h) << static_cast<int>(c.o);
    EXPECT_EQ(out.pixels, c.upright) << static_cast<int>(c.o);
  }
}

// A PNG written with libpng so that the alpha values are exact.
Bytes write_rgba_png(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports an error by jumping back here. The structures are
  // then released and an empty result is returned, which the caller sees as a PNG that does not
  // decode.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // The lambda captures nothing because libpng takes a plain function pointer; it reaches the
  // output through the io pointer instead. That pointer refers to the local vector, so the vector
  // has to stay in place until png_write_end has run.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are passed without padding, so rgba has to hold at least w * h * 4 bytes.
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, rgba.data() + std::size_t{y} * w * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PhotoReencode, AlphaIsLaidOverWhite) {
  // Left half: red at alpha 128; right half: a dark colour that is fully transparent.
  const std::uint32_t w = 32, h = 16;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = rgba.data() + (std::size_t{y} * w + x) * 4;
      if (x < w / 2) {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 128;
      } else {
        p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 0;
      }
    }
  }
  const Bytes png = write_rgba_png(w, h, rgba);
  auto decoded = decode_photo(ImageKind::Png, png);
  ASSERT_TRUE(decoded);
  // Without this check, a decoder that dropped alpha early would only show up later as a confusing
  // colour mismatch.
  ASSERT_EQ(decoded->image.layout, PixelLayout::Rgba);

  const Image flat = to_rgb8_over_white(decoded->image);
  // Each channel is colour * alpha + 255 * (255 - alpha), divided by 255. At alpha 128, red stays
  // 255 and green and blue become 255 * 127 / 255 = 127.
  EXPECT_EQ(rgb_at(flat, 0, 0), (std::array<int, 3>{255, 127, 127}));
  // Fully transparent pixels have to come out pure white, with nothing left of the hidden colour
  // 10, 20, 30.
  EXPECT_EQ(rgb_at(flat, w - 1, h - 1), (std::array<int, 3>{255, 255, 255}));

  // Through the whole path (a flat JPEG block keeps its colour within rounding).
  const auto jpeg = reencode_photo_jpeg(std::move(*decoded));
  ASSERT_TRUE(jpeg);
  const Image out = decode_jpeg_output(*jpeg);
  // The halves meet at x = 16, a multiple of 8, so no 8 × 8 JPEG block contains both colours. The
  // points (4, 4) and (28, 12) each lie in a block of one flat colour, which justifies the tight
  // tolerance.
  const auto half = rgb_at(out, 4, 4);
  const auto clear = rgb_at(out, w - 4, h - 4);
  EXPECT_NEAR(half[0], 255, 2);
  EXPECT_NEAR(half[1], 127, 2);
  EXPECT_NEAR(half[2], 127, 2);
  for (int c : clear) EXPECT_GE(c, 253);
}

TEST(PhotoReencode, SixteenBitAndGreyAlphaLayoutsBecomeRgb) {
  Image grey_alpha;
  grey_alpha.width = 2;
  grey_alpha.height = 1;
  grey_alpha.layout = PixelLayout::GreyAlpha;
  grey_alpha.format = SampleFormat::U16;
  const std::uint16_t samples[] = {0, 65535, 0, 0};  // black opaque, black transparent
  grey_alpha.pixels.resize(sizeof samples);
  // The pixel buffer is a byte vector, so 16-bit samples are copied in with memcpy, in the
  // machine's own byte order. Grey comes before alpha in each pair.
  std::memcpy(grey_alpha.pixels.data(), samples, sizeof samples);
  const Image flat = to_rgb8_over_white(grey_alpha);
  EXPECT_EQ(flat.pixels, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
}

// The groups exiftool reports for a file, one "[group]" per line.
std::string exiftool_groups(const Bytes& jpeg) {
  char path[] = "/tmp/photo-out-XXXXXX";
  // mkstemp creates the file and replaces the X's in path with a unique name. Only the name is
  // needed, so the descriptor is closed and write_file opens the file again by path.
  const int fd = mkstemp(path);
  // This text contains no "[File:System]", so the caller's check for that group fails and prints
  // it.
  if (fd < 0) return "mkstemp failed";
  close(fd);
  write_file(path, jpeg);
  // -a keeps duplicate tags, and -G0:1 prints the general and the specific group together, as in
  // "[File:System]". Error output is merged in, so if the tool is not installed the shell's
  // message ends up in the test failure.
  const std::string command = std::string("exiftool -a -G0:1 -s ") + path + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  std::remove(path);
  return output;
}

TEST(PhotoReencode, OutputsCarryNoMetadataByExiftool) {
  const std::pair<const char*, ImageKind> files[] = {
      {"orient6_meta.jpg", ImageKind::Jpeg}, {"orient8_icc.png", ImageKind::Png}, {"wide_gamut.png", ImageKind::Png},
      {"rgba.png", ImageKind::Png},          {"rgb48.png", ImageKind::Png},       {"grey.png", ImageKind::Png},
      {"grey_alpha.png", ImageKind::Png},    {"palette.png", ImageKind::Png},     {"lossy.webp", ImageKind::WebP},
      {"alpha.webp", ImageKind::WebP},       {"orient3.webp", ImageKind::WebP},   {"anim.webp", ImageKind::WebP},
      {"anim.gif", ImageKind::Gif},          {"rgb24.bmp", ImageKind::Bmp},       {"bgra.bmp", ImageKind::Bmp},
      {"pal8.bmp", ImageKind::Bmp},          {"rgb565.bmp", ImageKind::Bmp},      {"rgb48.tiff", ImageKind::Tiff},
      {"grey16.tiff", ImageKind::Tiff},      {"rgba.tiff", ImageKind::Tiff},      {"orient5_icc.tiff", ImageKind::Tiff},
  };
  for (const auto& [file, kind] : files) {
    SCOPED_TRACE(file);
    auto decoded = decode_photo(kind, fixture(file));
    ASSERT_TRUE(decoded);
    // Sizes are read before the photo is moved into the re-encoder below. They are compared
    // unscaled, so a fixture added here must fit within 2048 × 2048.
    const bool swap = orientation_swaps_sides(decoded->orientation);
    const std::uint32_t w = swap ? decoded->image.height : decoded->image.width;
    const std::uint32_t h = swap ? decoded->image.width : decoded->image.height;
    const auto jpeg = reencode_photo_jpeg(std::move(*decoded));
    ASSERT_TRUE(jpeg);
    const std::string groups = exiftool_groups(*jpeg);
    // The checks below look for things that are absent, so empty output or an error message would
    // pass them all. The System group proves that the tool really read the file.
    ASSERT_NE(groups.find("[File:System]"), std::string::npos) << "exiftool did not run:\n" << groups;
    // Entries with an opening bracket match the start of a group name. The others match anywhere
    // in the output, so they also catch tag names such as Comment and Orientation.
    for (const char* banned :
         {"[EXIF", "ICC", "[XMP", "GPS", "[IPTC", "[MakerNotes", "[Photoshop", "Comment", "Orientation"}) {
      EXPECT_EQ(groups.find(banned), std::string::npos) << banned << " in\n" << groups;
    }
    const Image out = decode_jpeg_output(*jpeg);
    EXPECT_EQ(out.width, w);
    EXPECT_EQ(out.height, h);
  }
}

// IJG scaling of the ITU-T T.81 Annex K luminance table, in zig-zag order as DQT holds it.
std::array<int, 64> scaled_luminance_zigzag(int quality) {
  static constexpr int kBase[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  // Entry i is the row-major index of the i-th coefficient in zig-zag order, so the lookup below
  // reads the row-major base table in file order.
  static constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  // This form of the scale holds for qualities from 50 to 100; lower ones follow a different
  // formula. Quality 92 gives 16, so the first entry becomes (16 * 16 + 50) / 100 = 3 in integer
  // division. The lower clamp matters near 100, where entries would otherwise reach 0, which is
  // not a valid quantiser step.
  const int scale = 200 - 2 * quality;
  std::array<int, 64> out{};
  for (int i = 0; i < 64; ++i) out[i] = std::clamp((kBase[kZigzag[i]] * scale + 50) / 100, 1, 255);
  return out;
}

TEST(PhotoReencode, JpegLayoutIsBaselineJfif444WithOnlyItsOwnSegments) {
  const auto jpeg = encode_baseline_jpeg(gradient(64, 32), 92);
  ASSERT_TRUE(jpeg);
  const auto segments = jpeg_segments(*jpeg);
  bool saw_sof0 = false, saw_jfif = false, saw_luma_table = false;
  for (const auto& s : segments) {
    // The list admits APP0, DQT, SOF0, DHT and SOS. EXIF and XMP (APP1), ICC profiles (APP2) and
    // comments (COM) would therefore fail here, as would a progressive frame.
    EXPECT_TRUE(s.marker == 0xE0 || s.marker == 0xDB || s.marker == 0xC0 || s.marker == 0xC4 || s.marker == 0xDA)
        << "unexpected marker " << std::hex << int{s.marker};
    if (s.marker == 0xE0) {
      saw_jfif = true;
      ASSERT_GE(s.payload.size(), 12u);
      // The length is given explicitly because the identifier includes its terminating zero, which
      // a plain literal conversion would drop. Two version bytes follow, so the unit is at offset
      // 7 and the two densities are at 8 and 10.
      EXPECT_EQ(std::string(s.payload.begin(), s.payload.begin() + 5), std::string("JFIF\0", 5));
      EXPECT_EQ(s.payload[7], 0);  // no unit
      EXPECT_EQ((s.payload[8] << 8) | s.payload[9], 1);
      EXPECT_EQ((s.payload[10] << 8) | s.payload[11], 1);
    }
    if (s.marker == 0xC0) {
      saw_sof0 = true;
      // The payload is six bytes of precision, height, width and component count, followed by
      // three bytes for each of three components: 6 + 3 * 3 = 15.
      ASSERT_EQ(s.payload.size(), 15u);
      EXPECT_EQ(s.payload[5], 3);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s.payload[6 + 3 * c], c + 1);           // ids 1, 2, 3
        EXPECT_EQ(s.payload[7 + 3 * c], 0x11);            // sampled 1 × 1
        EXPECT_EQ(s.payload[8 + 3 * c], c == 0 ? 0 : 1);  // quantisation table
      }
    }
    // A first byte of 0 means 8-bit entries for table 0, the one the first component refers to
    // above. The 64 entries start right after it.
    if (s.marker == 0xDB && !s.payload.empty() && s.payload[0] == 0x00) {
      saw_luma_table = true;
      const auto expected = scaled_luminance_zigzag(92);
      for (int i = 0; i < 64; ++i) EXPECT_EQ(s.payload[1 + i], expected[i]) << i;
    }
  }
  // The checks in the loop only run for segments that are present, so the flags are needed to
  // catch a missing one.
  EXPECT_TRUE(saw_sof0 && saw_jfif && saw_luma_table);
  EXPECT_FALSE(encode_baseline_jpeg(Image{}, 92).has_value());
  EXPECT_FALSE(reencode_photo_jpeg(photo_of(Image{})).has_value());
}

TEST(PhotoReencode, QualityLadderStopsAtTheFirstEncodingWithinTheGoal) {
  const struct {
    const char* name;
    std::size_t size_at_92;
    // The exact sequence of qualities expected, which also shows that the ladder stops as soon as
    // a result fits.
    std::vector<int> tried;
    std::size_t answer;
  } cases[] = {
      {"exactly 3 MiB is accepted", 3'145'728, {92}, 3'145'728},
      {"one byte more tries 86", 3'145'729, {92, 86}, 3'145'729 - 1000},
      {"nothing fits: quality 72 anyway", 9'000'000, {92, 86, 80, 72}, 9'000'000 - 3000},
  };
  for (const auto& c : cases) {
    std::vector<int> tried;
    ReencodeSettings settings;  // the real goal; the encoder reports sizes around it
    settings.encoder = [&](const Image& rgb, int quality) -> std::optional<Bytes> {
      EXPECT_EQ(rgb.layout, PixelLayout::Rgb);
      tried.push_back(quality);
      // Integer division makes each rung 1000 bytes smaller than the one before: 86 takes off
      // 1000, 80 takes off 2000, and 72 takes off 20 / 6 = 3 times 1000. The size alone thus tells
      // which encoding was returned.
      return Bytes(c.size_at_92 - static_cast<std::size_t>(92 - quality) / 6 * 1000, 0);
    };
    const auto out = reencode_photo_jpeg(photo_of(gradient(8, 8)), settings);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(tried, c.tried) << c.name;
    EXPECT_EQ(out->size(), c.answer) << c.name;
  }
  // An encoder that yields nothing has to make the whole call fail rather than return empty bytes.
  ReencodeSettings failing;
  failing.encoder = [](const Image&, int) -> std::optional<Bytes> { return std::nullopt; };
  EXPECT_FALSE(reencode_photo_jpeg(photo_of(gradient(8, 8)), failing));
}

TEST(PhotoReencode, QualityLadderWithTheRealEncoderAndAnInjectedGoal) {
  const Image picture = gradient(256, 192);
  const Bytes at92 = *encode_baseline_jpeg(picture, 92);
  const Bytes at86 = *encode_baseline_jpeg(picture, 86);
  // The second goal below is one byte under the quality 92 size, so it selects quality 86 only if
  // that encoding is really smaller.
  ASSERT_LT(at86.size(), at92.size());
  ReencodeSettings settings;
  settings.size_goal = at92.size();
  // Byte equality works because the picture is already upright, small enough and without a
  // profile, so the encoder receives the same pixels both times.
  EXPECT_EQ(*reencode_photo_jpeg(photo_of(picture), settings), at92);
  settings.size_goal = at92.size() - 1;
  EXPECT_EQ(*reencode_photo_jpeg(photo_of(picture), settings), at86);
  // No JPEG fits in 10 bytes, so the ladder runs to its end and the last rung is returned although
  // it misses the goal.
  settings.size_goal = 10;
  EXPECT_EQ(*reencode_photo_jpeg(photo_of(picture), settings), *encode_baseline_jpeg(picture, 72));
}

// Adobe RGB (1998) → sRGB by the colour science, independently of lcms: decode the
// gamma, the primaries' matrix to XYZ (D65), XYZ to linear sRGB, clip, sRGB curve.
std::array<double, 3> wide_gamut_to_srgb(std::array<int, 3> rgb) {
  static constexpr double kToXyz[3][3] = {
      {0.5767309, 0.1855540, 0.1881852}, {0.2973769, 0.6273491, 0.0752741}, {0.0270343, 0.0706872, 0.9911085}};
  static constexpr double kToSrgb[3][3] = {
      {3.2404542, -1.5371385, -0.4985314}, {-0.9692660, 1.8760108, 0.0415560}, {0.0556434, -0.2040259, 1.0572252}};
  double lin[3], xyz[3] = {}, out[3] = {};
  for (int i = 0; i < 3; ++i) lin[i] = std::pow(rgb[i] / 255.0, 2.19921875);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) xyz[i] += kToXyz[i][j] * lin[j];
  std::array<double, 3> result{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i] += kToSrgb[i][j] * xyz[j];
    // Colours outside sRGB give components below 0 or above 1. Full green has a linear red of
    // about -0.40, which clips to 0, so its prediction is about (0, 255, 0).
    const double v = std::clamp(out[i], 0.0, 1.0);
    result[i] = 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
  }
  return result;
}

TEST(PhotoReencode, EmbeddedProfileIsConvertedToSrgb) {
  // Left half (0, 255, 0), right half (60, 180, 60), both in a wide-gamut RGB space.
  auto decoded = decode_photo(ImageKind::Png, fixture("wide_gamut.png"));
  ASSERT_TRUE(decoded && decoded->icc_profile);
  const auto jpeg = reencode_photo_jpeg(std::move(*decoded));
  ASSERT_TRUE(jpeg);
  const Image out = decode_jpeg_output(*jpeg);
  // The full green clips back to nearly the same numbers, so it tests the clipping; the mid green
  // is the patch that reveals whether a conversion took place.
  for (const auto& [x, source] :
       {std::pair{8u, std::array<int, 3>{0, 255, 0}}, std::pair{48u, std::array<int, 3>{60, 180, 60}}}) {
    const auto predicted = wide_gamut_to_srgb(source);
    const auto got = rgb_at(out, x, 16);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], predicted[c], 3.0) << "x " << x << " channel " << c;
  }
  // The mid green visibly moved: red 60 → about 0, blue 60 → about 42.
  const auto moved = rgb_at(out, 48, 16);
  // Without a conversion both channels would stay near 60, so these limits fail if the profile is
  // ignored.
  EXPECT_LT(moved[0], 10);
  EXPECT_LT(moved[2], 50);

  // A profile that cannot be used leaves the pixels alone.
  DecodedPhoto junk = photo_of(solid(16, 16, 60, 180, 60));
  junk.icc_profile = Bytes(200, 0x42);
  const Image same = decode_jpeg_output(*reencode_photo_jpeg(std::move(junk)));
  const auto kept = rgb_at(same, 8, 8);
  EXPECT_NEAR(kept[0], 60, 2);
  EXPECT_NEAR(kept[2], 60, 2);
}

TEST(PhotoReencode, ResamplingKeepsFlatColoursAndEveryLayout) {
  for (const SampleFormat format : {SampleFormat::U8, SampleFormat::U16, SampleFormat::F32}) {
    Image img;
    img.width = 3000;
    img.height = 10;
    img.layout = PixelLayout::GreyAlpha;
    img.format = format;
    img.pixels.resize(std::size_t{3000} * 10 * 2 * sample_bytes(format));
    // The index counts samples, not pixels, so grey and alpha both receive the value 100 on the
    // 8-bit scale.
    for (std::size_t i = 0; i < std::size_t{3000} * 10 * 2; ++i) {
      std::uint8_t* p = img.pixels.data() + i * sample_bytes(format);
      if (format == SampleFormat::U8) *p = 100;
      if (format == SampleFormat::U16) {
        // 65535 / 255 is exactly 257, so this is the same level as 100 in 8 bits. The float format
        // uses 0 to 1 for the same range.
        const std::uint16_t v = 100 * 257;
        std::memcpy(p, &v, 2);
      }
      if (format == SampleFormat::F32) {
        const float v = 100.0f / 255.0f;
        std::memcpy(p, &v, 4);
      }
    }
    // Both axes shrink, 3000 to 2048 and 10 to 7. On a flat picture, filter weights that do not
    // sum to one, at the borders too, would shift the values.
    const Image small = resample_lanczos3(img, 2048, 7);
    const Image rgb = to_rgb8_over_white(small);
    ASSERT_EQ(rgb.pixels.size(), std::size_t{2048} * 7 * 3);
    // grey 100 at alpha 100 over white
    const int expected = (100 * 100 + 155 * 255) / 255;
    // ASSERT stops at the first wrong value, as 43008 of them are compared for each format.
    for (std::uint8_t v : rgb.pixels) ASSERT_NEAR(v, expected, 1) << static_cast<int>(format);
  }
}

}  // namespace
}  // namespace qarvo::media::test
