// WebCodecs codec strings and descriptions from MP4 sample entries and Matroska tracks,
// on built entries and on files made by ffmpeg (strings derived from ffprobe's profile
// and level).

#include <gtest/gtest.h>

#include "codec/json_document.hpp"
#include "src/media/video/codec_string.hpp"
#include "src/media/video/mp4_movie.hpp"
#include "tests/matroska/ebml_builder.hpp"
#include "tests/mp4/mp4_test_util.hpp"

namespace {

using namespace qarvo::media;
using namespace ebmltest;

Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// The size field counts its own 8-byte header: a payload of 6 bytes gives a box of 14.
Bytes box(const std::string& type, const Bytes& payload) {
  return cat({be32(uint32_t(payload.size() + 8)), str(type), payload});
}
// An stsd box holding one sample entry of `type` (visual layout, 86-byte header).
Bytes visual_stsd(const std::string& type, const Bytes& children, uint16_t w = 1920, uint16_t h = 1080) {
  // The fields before `children` add up to 78 bytes, and `box` puts 8 in front, which makes the
  // 86. Width and height must stay at their offsets, since the tests read them back.
  Bytes entry = cat({Bytes(6, 0), be16(1), Bytes(16, 0), be16(w), be16(h), be32(0x480000), be32(0x480000), be32(0),
                     be16(1), Bytes(32, 0), be16(0x18), be16(0xFFFF), children});
  // Version and flags, then an entry count of 1. With the box header that puts the entry's size
  // field at offset 16, which the size boundary test overwrites.
  return box("stsd", cat({be32(0), be32(1), box(type, entry)}));
}
// Bytes 1 to 3 of the payload become the six hex digits of the codec string: 0x64, 0x00, 0x1F
// gives `avc1.64001F`.
Bytes avcc(uint8_t profile, uint8_t compat, uint8_t level) {
  return box("avcC", {1, profile, compat, level, 0xFF, 0xE0});
}
// `first` packs three fields: 0xA2 is binary 10 1 00010, so space 2 (`B`), high tier (`H`) and
// profile 2. The compatibility flags are printed in reversed bit order, which turns the leading
// byte 0x60 into `6`. The constraint bytes go to offsets 6 to 11, so at most six may be passed,
// and the level follows at 12.
Bytes hvcc(std::initializer_list<uint8_t> constraint, uint8_t first = 0x01) {
  Bytes p(23, 0);
  p[0] = 1;
  p[1] = first;
  p[2] = 0x60;
  size_t at = 6;
  for (uint8_t c : constraint) p[at++] = c;
  p[12] = 93;
  return p;
}

TEST(CodecStringMp4, SampleEntries) {
  struct Case {
    const char* name;
    Bytes stsd;
    std::optional<std::string> codec;
  };
  // After four bytes of version and flags come profile 2, level 31, and a byte whose upper four
  // bits are the bit depth: 0xA0 gives 10.
  Bytes vpcc = box("vpcC", {1, 0, 0, 0, 2, 31, 0xA0, 0, 0, 0, 0, 0});
  // Constraint bytes are printed up to the last one that isn't zero: one leading 0x90 gives `.90`,
  // all zeros give nothing, and a final 1 keeps the five zeros before it. For AV1 the second byte
  // holds profile and level, 0x28 being 001 01000, so 1 and 8. The top bits of the third are tier,
  // high bit depth and twelve bit: 0x40 gives `M.10`, 0xE0 gives `H.12`.
  const Case cases[] = {
      {"avc1", visual_stsd("avc1", avcc(0x64, 0x00, 0x1F)), "avc1.64001F"},
      {"avc3 is written avc1", visual_stsd("avc3", avcc(0x4D, 0x40, 0x1E)), "avc1.4D401E"},
      {"avcC of 11 bytes, later boxes not searched",
       visual_stsd("avc1", cat({box("avcC", {1, 0x64, 0}), avcc(0x64, 0, 0x1F)})), std::nullopt},
      {"hvc1", visual_stsd("hvc1", box("hvcC", hvcc({0x90, 0, 0, 0, 0, 0}))), "hvc1.1.6.L93.90"},
      {"hev1 keeps its prefix", visual_stsd("hev1", box("hvcC", hvcc({0x90, 0, 0, 0, 0, 0}))), "hev1.1.6.L93.90"},
      {"hvcC constraints all zero", visual_stsd("hvc1", box("hvcC", hvcc({0, 0, 0, 0, 0, 0}))), "hvc1.1.6.L93"},
      {"hvcC last constraint only", visual_stsd("hvc1", box("hvcC", hvcc({0, 0, 0, 0, 0, 1}))),
       "hvc1.1.6.L93.0.0.0.0.0.1"},
      {"hvcC space B, high tier", visual_stsd("hvc1", box("hvcC", hvcc({0x90, 0, 0, 0, 0, 0}, 0xA2))),
       "hvc1.B2.6.H93.90"},
      {"vp09", visual_stsd("vp09", vpcc), "vp09.02.31.10"},
      {"vpcC of 14 bytes", visual_stsd("vp09", box("vpcC", {1, 0, 0, 0, 2, 31})), std::nullopt},
      {"av01", visual_stsd("av01", box("av1C", {0x81, 0x08, 0x40, 0})), "av01.0.08M.10"},
      {"av01 twelve bit", visual_stsd("av01", box("av1C", {0x81, 0x28, 0xE0, 0})), "av01.1.08H.12"},
      {"no configuration box", visual_stsd("avc1", box("btrt", Bytes(12, 0))), std::nullopt},
      {"other entry type", visual_stsd("mp4v", avcc(0x64, 0, 0x1F)), std::nullopt},
      {"too short", Bytes(19, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = mp4_codec_string(c.stsd);
    ASSERT_EQ(cfg.has_value(), c.codec.has_value());
    // Both sides are empty here, which is the expected result, and there is nothing more to
    // compare.
    if (!cfg) continue;
    EXPECT_EQ(cfg->codec, *c.codec);
    EXPECT_EQ(cfg->coded_width, 1920u);
    EXPECT_EQ(cfg->coded_height, 1080u);
  }
  auto avc = mp4_codec_string(visual_stsd("avc1", avcc(0x64, 0x00, 0x1F)));
  // The description is the payload of the `avcC` box without its 8-byte header.
  EXPECT_EQ(avc->description, Bytes({1, 0x64, 0x00, 0x1F, 0xFF, 0xE0}));
  // This box of 15 bytes is one longer than the refused one in the table, just enough to reach the
  // bit depth. VP9 gets a codec string but no description.
  EXPECT_TRUE(mp4_codec_string(visual_stsd("vp09", box("vpcC", {1, 0, 0, 0, 2, 31, 0xA0})))->description.empty());
}

TEST(CodecStringMp4, EntrySizeBoundaries) {
  // An entry of 93 bytes holds no child header; at 94 its children are searched.
  auto with_entry_size = [](uint32_t entry_size) {
    // The entry is 86 bytes plus an `avcC` box of 12, so its true size is 98. Only the entry's
    // size field is changed; the bytes and the size of the outer box stay the same.
    Bytes stsd = visual_stsd("avc1", box("avcC", {1, 0x64, 0, 0x1F}));
    stsd[16] = uint8_t(entry_size >> 24);
    stsd[17] = uint8_t(entry_size >> 16);
    stsd[18] = uint8_t(entry_size >> 8);
    stsd[19] = uint8_t(entry_size);
    return mp4_codec_string(stsd);
  };
  // 93 leaves 7 bytes after the entry's fixed part, one too few for a child's size and type.
  EXPECT_FALSE(with_entry_size(93));
  EXPECT_FALSE(with_entry_size(94));  // 8 bytes of an avcC box of 12: the child runs past the entry
  EXPECT_EQ(with_entry_size(98)->codec, "avc1.64001F");
  EXPECT_FALSE(with_entry_size(99));  // beyond the box
}

TEST(CodecStringMatroska, Table) {
  struct Case {
    std::string id;
    Bytes priv;
    std::optional<std::string> codec;
    // Whether the track's CodecPrivate is expected back as the description; if false, the
    // description must be empty.
    bool description;
  };
  Bytes hevc = hvcc({0x90, 0, 0, 0, 0, 0});
  // The refused cases stop just short of a byte the string needs: AV1 lacks the third byte with
  // the bit depth, AVC the level at offset 3, and HEVC, with 12 bytes, the level at offset 12. VP8
  // ignores its private data, and VP9 without any gets a fixed string.
  const Case cases[] = {
      {"V_VP8", {1, 2, 3}, "vp8", false},
      {"V_VP9", {}, "vp09.00.10.08", false},
      {"V_AV1", {0x81, 0x08, 0x40, 0}, "av01.0.08M.10", true},
      {"V_AV1", {0x81, 0x08}, std::nullopt, false},
      {"V_MPEG4/ISO/AVC", {1, 0x64, 0, 0x28, 0xFF}, "avc1.640028", true},
      {"V_MPEG4/ISO/AVC", {1, 0x64, 0}, std::nullopt, false},
      {"V_MPEGH/ISO/HEVC", hevc, "hvc1.1.6.L93.90", true},
      {"V_MPEGH/ISO/HEVC", Bytes(12, 1), std::nullopt, false},
      {"V_THEORA", {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    MatroskaVideoTrack t{
        .track_number = 1, .pixel_width = 2, .pixel_height = 2, .codec_id = c.id, .codec_private = c.priv};
    auto cfg = matroska_codec_string(t);
    ASSERT_EQ(cfg.has_value(), c.codec.has_value());
    if (!cfg) continue;
    EXPECT_EQ(cfg->codec, *c.codec);
    EXPECT_EQ(cfg->description, c.description ? c.priv : Bytes{});
  }
}

// A VP9 track's CodecPrivate names profile (1), level (2) and bit depth (3) as ID,
// length, value; what it leaves out keeps the fixed string's value.
TEST(CodecStringMatroska, Vp9FromCodecPrivate) {
  // In the first case, ID 1 with length 1 sets profile 2, ID 3 sets depth 10, and ID 4 is ignored;
  // with no ID 2 the level stays 10. In the last, ID 3 claims 5 bytes where one is left, so the
  // depth stays 08 while the profile already read is kept.
  const std::pair<Bytes, std::string> cases[] = {
      {{1, 1, 2, 3, 1, 10, 4, 1, 1}, "vp09.02.10.10"},  // as mkvmerge writes a 10-bit stream: no level
      {{1, 1, 0, 2, 1, 31, 3, 1, 8}, "vp09.00.31.08"}, {{2, 1, 41, 3, 1, 12, 1, 1, 3}, "vp09.03.41.12"},  // any order
      {{9, 2, 0, 0, 1, 1, 1}, "vp09.01.10.08"},  // an unknown feature is passed over
      {{1, 1, 2, 3, 5, 10}, "vp09.02.10.08"},    // a feature that runs past the end ends the list
  };
  for (const auto& [priv, codec] : cases) {
    SCOPED_TRACE(codec);
    MatroskaVideoTrack t{
        .track_number = 1, .pixel_width = 2, .pixel_height = 2, .codec_id = "V_VP9", .codec_private = priv};
    auto cfg = matroska_codec_string(t);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->codec, codec);
    EXPECT_TRUE(cfg->description.empty());
  }
}

// A 10-bit profile 2 stream as mkvmerge stores it: the page's decoder must be told so.
TEST(CodecStringMatroska, TenBitVp9FileNamesItsProfileAndDepth) {
  MP4_REQUIRE_TOOL("ffmpeg");
  MP4_REQUIRE_TOOL("ffprobe");
  MP4_REQUIRE_TOOL("mkvmerge");
  mp4test::TempDir d;
  // Two files, because it is mkvmerge's CodecPrivate that is under test: ffmpeg encodes the stream
  // and mkvmerge then writes it anew.
  const auto raw = d.file("raw.webm"), muxed = d.file("vp9_10.webm");
  int status = 0;
  mp4test::run(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=30 -t 0.5 -c:v libvpx-vp9 "
      "-deadline realtime -cpu-used 8 -pix_fmt yuv420p10le -profile:v 2 -b:v 100k " +
          mp4test::quote(raw) + " 2>&1",
      &status);
  // An ffmpeg built without this encoder or pixel format says nothing about the code under test,
  // so the test is skipped and does not fail.
  if (status != 0) GTEST_SKIP() << "ffmpeg cannot encode 10-bit VP9 here";
  mp4test::run("mkvmerge -q -o " + mp4test::quote(muxed) + " " + mp4test::quote(raw), &status);
  ASSERT_EQ(status, 0);
  // Makes sure the stream really is 10-bit profile 2 before the codec string is judged by it.
  ASSERT_EQ(mp4test::run("ffprobe -v error -show_entries stream=profile,pix_fmt -of csv=p=0 " + mp4test::quote(muxed)),
            "Profile 2,yuv420p10le\n");
  auto seg = read_matroska_headers(read_file(muxed));
  ASSERT_TRUE(seg.ok() && *seg && (*seg)->video);
  // With an empty CodecPrivate the codec string would be the fixed one, and the checks below would
  // fail without showing why.
  ASSERT_FALSE((*seg)->video->codec_private.empty());
  auto cfg = matroska_codec_string(*(*seg)->video);
  ASSERT_TRUE(cfg);
  // The level in the middle is left open, as it depends on the encoder and muxer. Profile and
  // depth are what the decoder must be told.
  EXPECT_EQ(cfg->codec.substr(0, 8), "vp09.02.");
  EXPECT_EQ(cfg->codec.substr(cfg->codec.size() - 3), ".10");
}

// Each of the top three bits of `es_flags` announces an optional field ahead of the decoder
// descriptor: 0x80 and 0x20 add two bytes each, 0x40 a length byte and three characters.
Bytes mp4a_stsd(uint8_t oti, bool long_size, uint8_t es_flags = 0) {
  // Tag 4, a length of 17, then 17 bytes that begin with the object type, 19 bytes in all.
  Bytes dec = {4, 0x11, oti, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes es_body = cat({be16(1), Bytes{es_flags}});
  if (es_flags & 0x80) es_body = cat({es_body, be16(0)});
  if (es_flags & 0x40) es_body = cat({es_body, Bytes{3, 'a', 'b', 'c'}});
  if (es_flags & 0x20) es_body = cat({es_body, be16(0)});
  es_body = cat({es_body, dec});
  // Descriptor sizes carry 7 bits per byte, with the top bit meaning that more follow. Three 0x80
  // bytes add nothing but length, so both forms state the same size. The body has 22 to 30 bytes
  // here, which fits one size byte.
  Bytes es = long_size ? cat({Bytes{3, 0x80, 0x80, 0x80, uint8_t(es_body.size())}, es_body})
                       : cat({Bytes{3, uint8_t(es_body.size())}, es_body});
  // The audio layout is shorter than the visual one: 28 bytes of fields before the first child.
  // The sample rate is 16.16 fixed point, and the unsigned literal is needed because 48000 shifted
  // by 16 exceeds a signed 32-bit int.
  Bytes entry = cat({Bytes(6, 0), be16(1), Bytes(8, 0), be16(2), be16(16), be32(0), be32(48000u << 16),
                     box("esds", cat({be32(0), es}))});
  return box("stsd", cat({be32(0), be32(1), box("mp4a", entry)}));
}

TEST(CodecStringMp4, AvcAndAacTests) {
  EXPECT_TRUE(is_avc_sample_entry(visual_stsd("avc1", {})));
  EXPECT_TRUE(is_avc_sample_entry(visual_stsd("avc3", {})));
  EXPECT_FALSE(is_avc_sample_entry(visual_stsd("hvc1", {})));
  // The entry's type ends at offset 24, so 23 bytes cannot hold it.
  EXPECT_FALSE(is_avc_sample_entry(Bytes(23, 0)));
  EXPECT_TRUE(is_aac_sample_entry(mp4a_stsd(0x40, false)));
  EXPECT_TRUE(is_aac_sample_entry(mp4a_stsd(0x67, false)));
  EXPECT_TRUE(is_aac_sample_entry(mp4a_stsd(0x40, true)));  // 80 80 80 xx size
  // With all three optional fields present, 8 more bytes must be stepped over to find the object
  // type.
  EXPECT_TRUE(is_aac_sample_entry(mp4a_stsd(0x40, false, 0xE0)));
  // The entry type is `mp4a` here too, so it is the object type inside `esds` that decides.
  EXPECT_FALSE(is_aac_sample_entry(mp4a_stsd(0x69, false)));
  EXPECT_FALSE(is_aac_sample_entry(mp4a_stsd(0x6B, false)));
  // The 17 bytes cut off are the whole body of the decoder descriptor; its tag and length remain.
  // The box sizes still state the old length, so the reader has to check against the bytes it
  // really has.
  Bytes cut = mp4a_stsd(0x40, false);
  cut.resize(cut.size() - 17);  // ends before objectTypeIndication
  EXPECT_FALSE(is_aac_sample_entry(cut));
  EXPECT_FALSE(is_aac_sample_entry(visual_stsd("avc1", {})));
}

std::string hex2(int v) {
  // Room for two digits and the terminating zero, which is enough for values from 0 to 255.
  char s[3];
  std::snprintf(s, sizeof s, "%02X", v);
  return s;
}

// The codec string a file's ffprobe description implies (profile names as ffprobe
// prints them), checked on the parts ffprobe reports.
void expect_matches_ffprobe(const std::string& codec, const nlohmann::json& stream) {
  const std::string name = stream["codec_name"], profile = stream["profile"];
  const int level = stream["level"];
  if (name == "h264") {
    // Profile names other than High and Main are expected as 42. The two digits after the profile
    // are not compared, because ffprobe's output has no field for them.
    const std::string idc = profile == "High" ? "64" : profile == "Main" ? "4D" : "42";
    EXPECT_EQ(codec.substr(0, 7), "avc1." + idc);
    // The level starts at offset 9, after `avc1.`, the profile and the compatibility digits: level
    // 31 must appear as `1F`.
    EXPECT_EQ(codec.substr(9), hex2(level));
  } else if (name == "hevc") {
    // Comparing from offset 4 leaves out the prefix, so the same check serves `hvc1` and `hev1`.
    const std::string expected = ".1.6.L" + std::to_string(level);
    EXPECT_EQ(codec.substr(4, expected.size()), expected) << codec;
    // The level must end here or be followed by a constraint; otherwise an expected `L9` would
    // also match `L93`.
    EXPECT_TRUE(codec.size() == 4 + expected.size() || codec[4 + expected.size()] == '.') << codec;
  } else if (name == "vp9") {
    // Checks profile 0 and 8-bit depth and leaves the level between them unchecked.
    EXPECT_EQ(codec.substr(0, 8), "vp09.00.");
    EXPECT_EQ(codec.substr(codec.size() - 3), ".08");
  } else if (name == "av1") {
    // The level is padded to two digits, as the codec string requires: 8 becomes `08`.
    char two[4];
    std::snprintf(two, sizeof two, "%02d", level);
    EXPECT_EQ(codec, std::string("av01.0.") + two + "M.08");
  } else {
    // A codec without a rule here fails the test, so a new fixture cannot pass unchecked.
    ADD_FAILURE() << name;
  }
}

TEST(CodecStringFixtures, Mp4FilesAgreeWithFfprobe) {
  const fs::path dir = source_root() / "tests/video_probe/fixtures";
  for (const char* name : {"avc_aac", "hevc", "hev1", "vp9", "av1"}) {
    SCOPED_TRACE(name);
    auto probe = nlohmann::json::parse(read_file(dir / (std::string(name) + ".probe.json")));
    auto f = MediaFile::open((dir / (std::string(name) + ".mp4")).string());
    ASSERT_TRUE(f.ok());
    auto movie = read_mp4_movie(*f);
    ASSERT_TRUE(movie.ok() && *movie);
    // Points into `movie`, which has to outlive it. If a file had several video tracks, the last
    // would be used.
    const Mp4Track* video = nullptr;
    for (const auto& t : (*movie)->tracks)
      if (t.handler == fourcc("vide")) video = &t;
    ASSERT_TRUE(video);
    auto cfg = mp4_codec_string(video->stsd);
    ASSERT_TRUE(cfg);
    const auto& stream = probe["streams"][0];
    // The first four characters must equal the file's own sample entry type, which is what tells
    // the `hevc` and `hev1` fixtures apart.
    EXPECT_EQ(cfg->codec.substr(0, 4), stream["codec_tag_string"].get<std::string>());
    EXPECT_EQ(cfg->coded_width, stream["width"].get<uint32_t>());
    EXPECT_EQ(cfg->coded_height, stream["height"].get<uint32_t>());
    expect_matches_ffprobe(cfg->codec, stream);
  }
}

TEST(CodecStringFixtures, MatroskaFilesAgreeWithFfprobe) {
  for (const char* name : {"h264.mkv", "hevc.mkv", "av1.mkv", "vp9.webm"}) {
    SCOPED_TRACE(name);
    auto probe = nlohmann::json::parse(read_file(mkv_fixture(std::string(name) + ".probe.json")));
    auto seg = read_matroska_headers(read_file(mkv_fixture(name)));
    ASSERT_TRUE(seg.ok() && *seg && (*seg)->video);
    auto cfg = matroska_codec_string(*(*seg)->video);
    ASSERT_TRUE(cfg);
    const auto& stream = probe["streams"][0];
    // This file is expected to give the same fixed string as a VP9 track with no CodecPrivate, so
    // its level is not taken from ffprobe. The width and description checks are skipped for it.
    if (stream["codec_name"] == "vp9") {
      EXPECT_EQ(cfg->codec, "vp09.00.10.08");
      continue;
    }
    EXPECT_EQ((*seg)->video->pixel_width, stream["width"].get<uint32_t>());
    expect_matches_ffprobe(cfg->codec, stream);
    // For the three remaining codecs the decoder gets the track's CodecPrivate unchanged.
    EXPECT_EQ(cfg->description, (*seg)->video->codec_private);
  }
}

}  // namespace
