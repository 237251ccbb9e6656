// sanitize_upload_media as the page calls it: photos written anew as JPEG without
// metadata, MP4 videos patched in memory, and the refusals with their codes. exiftool
// checks that nothing of the original metadata is left.

#include "src/media/photo/photo.hpp"
#include "tests/upload/upload_harness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qarvo::app::upload_testing {
namespace {

// Sends photos and videos through the sanitize_upload_media command and examines what comes back.
// A refusal carries its code as JSON in the result's value, a success a MessagePack map that
// parse_answer takes apart by hand into body and content type. The body is then decoded again or
// given to exiftool, which must find metadata in the source before its absence in the answer
// counts. The tests need exiftool and ffmpeg on the path and keep their work files under the
// fixture's root.
struct Answer {
  Bytes body;
  std::string content_type;
};

// The answer map: 0x82, "body" as bin 8/16/32, "contentType" as str.
std::optional<Answer> parse_answer(const Bytes& b) {
  // 0x82 opens a map of two entries and 0xA4 a string of four bytes. The size is tested first, so
  // the reads after it stay inside the buffer.
  if (b.size() < 6 || b[0] != 0x82 || b[1] != 0xA4 || std::string(b.begin() + 2, b.begin() + 6) != "body")
    return std::nullopt;
  std::size_t at = 6, len = 0;
  // Lengths are big-endian: C5 01 02 means 258 bytes. The comma runs left to right, so len is read
  // before at moves past the header.
  if (b[at] == 0xC4) len = b[at + 1], at += 2;
  else if (b[at] == 0xC5) len = std::size_t(b[at + 1]) << 8 | b[at + 2], at += 3;
  else if (b[at] == 0xC6)
    len = std::size_t(b[at + 1]) << 24 | std::size_t(b[at + 2]) << 16 | std::size_t(b[at + 3]) << 8 | b[at + 4],
    at += 5;
  else return std::nullopt;
  Answer a;
  a.body.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len));
  at += len;
  // 0xAB opens a string of 11 bytes, the length of "contentType". The keys must come in this
  // order.
  if (b[at] != 0xAB ||
      std::string(b.begin() + static_cast<long>(at + 1), b.begin() + static_cast<long>(at + 12)) != "contentType")
    return std::nullopt;
  at += 12;
  // The low five bits of a short string's first byte are its length: 0xAA gives 10, as for
  // "image/jpeg".
  const std::size_t n = b[at] & 0x1F;
  a.content_type.assign(b.begin() + static_cast<long>(at + 1), b.begin() + static_cast<long>(at + 1 + n));
  // The answer must end with the content type; bytes left over make it invalid.
  if (at + 1 + n != b.size()) return std::nullopt;
  return a;
}

std::string exif_tags(const Bytes& bytes, const fs::path& where) {
  qarvo::testing::write_file(where, bytes);
  std::string out;
  // -a keeps duplicate tags and -G1 prints the group in brackets, which is why the tests can
  // search for "[IFD0]".
  FILE* p = ::popen(("exiftool -a -G1 -s '" + where.string() + "' 2>&1").c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class MediaSanitise : public UploadApp {
 protected:
  // Takes the bytes by value and moves them on, so callers can hand over the very large buffers
  // without another copy.
  shell::TestInvokeResult sanitise(Bytes bytes) {
    return call("sanitize_upload_media", shell::InvokePayload(std::move(bytes)));
  }
};

TEST_F(MediaSanitise, RefusalsAndTheirCodes) {
  // One byte over the limit, with just the first bytes of a JPEG. The answer must be too_large and
  // not unreadable, so the size is judged before the picture is decoded.
  Bytes big_jpeg(media::kPhotoUploadLimit + 1, 0);
  big_jpeg[0] = 0xFF, big_jpeg[1] = 0xD8, big_jpeg[2] = 0xFF;
  // Under the limit the same bytes are read, and found to be no picture.
  Bytes under_limit(70'000'000, 0);
  under_limit[0] = 0xFF, under_limit[1] = 0xD8, under_limit[2] = 0xFF;
  // Resizing pads with zeros behind the ftyp box, so the type is still recognised while the size
  // is too large. HEIC within the limit has a code of its own.
  Bytes big_heic = ftyp("heic");
  big_heic.resize(media::kPhotoUploadLimit + 1);
  Bytes no_moov = ftyp("isom");
  // An empty "free" box: four bytes of big-endian size, 8, then the type. The box structure is
  // valid, and only moov is absent.
  no_moov.insert(no_moov.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  struct Case {
    std::string name;
    Bytes bytes;
    std::string code;
  } cases[] = {
      {"empty", {}, "not_media"},
      {"text", {'h', 'i', '!', '\n'}, "not_media"},
      {"matroska", qarvo::testing::read_file(fixture("matroska/fixtures/h264.mkv")), "not_media"},
      {"heif", ftyp("mif1"), "heic_unsupported"},
      {"large jpeg", std::move(big_jpeg), "too_large"},
      {"jpeg under the limit", std::move(under_limit), "unreadable"},
      {"large heic", std::move(big_heic), "too_large"},
      {"garbage jpeg", {0xFF, 0xD8, 0xFF, 1, 2, 3, 4, 5, 6, 7}, "unreadable"},
      {"mp4 without moov", no_moov, "video_unstrippable"},
  };
  for (auto& c : cases) {
    // Moving empties the row's bytes, so each row can be sent only once; that is why the loop
    // variable is not const.
    auto r = sanitise(std::move(c.bytes));
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value, media_error_json(c.code)) << c.name;
  }
  // An object, a string and arrays with a number outside 0 to 255 are no bytes at all, and get the
  // same code as bytes of an unknown type.
  for (Json bad : {Json::object(), Json("AAAA"), Json::array({1, 256}), Json::array({-1})}) {
    auto r = call("sanitize_upload_media", shell::InvokePayload(bad));
    EXPECT_EQ(r.value, media_error_json("not_media")) << bad;
  }
}

TEST_F(MediaSanitise, PhotosComeBackUprightAsJpegWithoutMetadata) {
  const Bytes source = qarvo::testing::read_file(fixture("photo/fixtures/orient6_meta.jpg"));
  // Shows that exiftool runs and finds GPS data in the source. Otherwise the searches further down
  // could pass without proving anything.
  ASSERT_NE(exif_tags(source, root.path / "in.jpg").find("GPS"), std::string::npos);
  auto original = media::decode_photo(media::ImageKind::Jpeg, source);
  ASSERT_TRUE(original);
  auto r = sanitise(source);
  ASSERT_TRUE(r.ok) << r.value;
  auto answer = parse_answer(r.bytes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->content_type, "image/jpeg");
  auto photo = media::decode_photo(media::ImageKind::Jpeg, answer->body);
  ASSERT_TRUE(photo);
  // decode_photo gives the size as stored, with the orientation beside it. The source is stored
  // turned by a quarter, so writing it upright swaps width and height, and the orientation must
  // then be neutral or viewers would turn it again.
  EXPECT_EQ(photo->image.width, original->image.height);
  EXPECT_EQ(photo->image.height, original->image.width);
  EXPECT_EQ(photo->orientation, media::Orientation::Upright);
  EXPECT_FALSE(photo->icc_profile);
  const std::string tags = exif_tags(answer->body, root.path / "out.jpg");
  for (std::string gone : {"GPS", "[IFD0]", "[ExifIFD]", "ICC", "XMP", "Comment"})
    EXPECT_EQ(tags.find(gone), std::string::npos) << gone << "\n" << tags;

  // A JSON array of byte values is the same payload.
  const Bytes png = qarvo::testing::read_file(fixture("photo/fixtures/grey.png"));
  auto raw = sanitise(png);
  Json array = Json::array();
  // Each byte becomes one JSON number, and both forms must give the same answer to the last byte.
  for (auto b : png) array.push_back(b);
  auto json = call("sanitize_upload_media", shell::InvokePayload(array));
  ASSERT_TRUE(raw.ok && json.ok) << raw.text << json.text << raw.bytes.size() << " " << json.bytes.size();
  EXPECT_EQ(raw.bytes, json.bytes);
}

// Every chroma layout a camera or an editor writes, at a size that is only re-encoded
// and at one that is shrunk as well, written by ffmpeg.
TEST_F(MediaSanitise, EveryChromaLayoutIsAnswered) {
  struct Case {
    const char* pix_fmt;
    int width, height;
  } cases[] = {
      {"yuvj444p", 640, 480}, {"yuvj444p", 2600, 1200}, {"yuvj422p", 640, 480},
      {"yuvj420p", 640, 480}, {"yuvj440p", 640, 480},   {"gray", 333, 211},
  };
  for (const auto& c : cases) {
    // The width is part of the name because yuvj444p occurs at two sizes.
    const std::string name = std::string(c.pix_fmt) + "-" + std::to_string(c.width);
    const fs::path in = root.path / (name + ".jpg");
    // One frame of ffmpeg's test picture, stored with the chroma layout of the row.
    const std::string made = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + " -frames:v 1 -pix_fmt " + c.pix_fmt + " '" + in.string() +
                             "' 2>&1";
    ASSERT_EQ(std::system(made.c_str()), 0) << made;
    auto r = sanitise(qarvo::testing::read_file(in));
    ASSERT_TRUE(r.ok) << name << ": " << r.value;
    auto answer = parse_answer(r.bytes);
    ASSERT_TRUE(answer) << name;
    auto photo = media::decode_photo(media::ImageKind::Jpeg, answer->body);
    ASSERT_TRUE(photo) << name;
    // The longer side is limited to 2048 and nothing is enlarged. For 2600 the scale is about
    // 0.788 and the width becomes 2048; 640 and 333 keep a scale of 1.
    const double scale = std::min(1.0, 2048.0 / std::max(c.width, c.height));
    EXPECT_EQ(photo->image.width, static_cast<std::uint32_t>(std::lround(c.width * scale))) << name;
  }
}

TEST_F(MediaSanitise, VideosKeepTheirLengthAndLoseTheirMetadata) {
  const Bytes source = qarvo::testing::read_file(fixture("mp4/fixtures/avc_meta_gps.mp4"));
  const std::string before = exif_tags(source, root.path / "in.mp4");
  ASSERT_NE(before.find("Secret"), std::string::npos);
  auto r = sanitise(source);
  ASSERT_TRUE(r.ok) << r.value;
  auto answer = parse_answer(r.bytes);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->content_type, "video/mp4");
  // Metadata is overwritten in place and not cut out. MP4 sample tables hold absolute file
  // offsets, which stay right only while nothing before the samples moves.
  EXPECT_EQ(answer->body.size(), source.size());
  const std::string after = exif_tags(answer->body, root.path / "out.mp4");
  // The list mixes tag names with values, so data that survives under another tag is found as
  // well.
  for (std::string gone : {"Secret", "GPS", "48.85", "2024:05:01"})
    EXPECT_EQ(after.find(gone), std::string::npos) << gone << "\n" << after;
}

}  // namespace
}  // namespace qarvo::app::upload_testing
