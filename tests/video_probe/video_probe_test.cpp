// The trim probe on files made by ffmpeg (durations, sizes and key-frame times checked
// against ffprobe) and on built movies and Matroska heads for the rules no tool shows.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "codec/json_document.hpp"
#include "src/media/video/mkv_reader.hpp"
#include "src/media/video/mp4_box.hpp"
#include "src/media/video/video_probe.hpp"
#include "tests/mp4/mp4_test_util.hpp"
#include "tests/video_probe/movie_builder.hpp"

namespace {

using namespace qarvo::media;
using namespace moviebuild;
namespace fs = std::filesystem;

std::optional<VideoTrimPoints> probe_ok(const Bytes& b) {
  auto r = probe_video_for_trim(b);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : std::nullopt;
}

// Key-frame presentation times that ffprobe's decoder sees with -skip_frame nokey.
std::vector<uint64_t> ffprobe_keys_ms(const std::string& name, uint64_t timebase) {
  std::ifstream in(probe_fixture(name + ".keys.csv"));
  std::vector<uint64_t> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
      out.push_back(std::stoull(line) * 1000 / timebase);
  return out;
}

Bytes moov_only(const Bytes& file) {
  MemoryInput m{file, 0};
  auto moov = find_mp4_box_in_memory(m, 0, file.size(), fourcc("moov"));
  EXPECT_TRUE(moov.ok() && *moov);
  return Bytes(file.begin() + long((*moov)->start), file.begin() + long((*moov)->end));
}

TEST(VideoProbeFixtures, Mp4AgreesWithFfprobe) {
  struct Case {
    const char* name;
    bool compatible;
    bool rotated;
    bool keys_from_ffprobe;
  };
  const Case cases[] = {{"avc_aac", true, false, true}, {"avc_rot", true, true, true}, {"mp3", false, false, true},
                        {"hevc", false, false, false},  {"hev1", false, false, false}, {"vp9", false, false, false},
                        {"av1", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = nlohmann::json::parse(ebmltest::read_file(probe_fixture(std::string(c.name) + ".probe.json")));
    const auto& stream = json["streams"][0];
    const std::string tb = stream["time_base"];
    const uint64_t timebase = std::stoull(tb.substr(tb.find('/') + 1));
    const Bytes file = ebmltest::read_file(probe_fixture(std::string(c.name) + ".mp4"));
    auto p = probe_ok(file);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->container, "mp4");
    EXPECT_EQ(p->durationMs, stream["duration_ts"].get<uint64_t>() * 1000 / timebase);
    const uint32_t w = stream["width"], h = stream["height"];
    EXPECT_EQ(p->width, c.rotated ? h : w);
    EXPECT_EQ(p->height, c.rotated ? w : h);
    EXPECT_EQ(p->compatible, c.compatible);
    if (c.keys_from_ffprobe) {
      EXPECT_EQ(p->keyframesMs, ffprobe_keys_ms(c.name, timebase));
    }
    // Key frames are the packets ffprobe flags, at their decode times.
    std::vector<uint64_t> flagged;
    int64_t first_dts = json["packets"][0]["dts"];
    uint64_t video_bytes = 0;
    for (const auto& pk : json["packets"]) {
      if (pk["flags"].get<std::string>()[0] == 'K')
        flagged.push_back(uint64_t(pk["dts"].get<int64_t>() - first_dts) * 1000 / timebase);
      video_bytes += std::stoull(pk["size"].get<std::string>());
    }
    EXPECT_EQ(p->keyframesMs, flagged);
    // Running totals: starting at 0, never falling, ending with at least the video's bytes.
    ASSERT_GE(p->bytesBySecond.size(), 2u);
    EXPECT_EQ(p->bytesBySecond.front(), 0u);
    EXPECT_TRUE(std::is_sorted(p->bytesBySecond.begin(), p->bytesBySecond.end()));
    EXPECT_GE(p->bytesBySecond.back(), video_bytes);
    EXPECT_LE(p->bytesBySecond.back(), file.size());
    // The moov box alone gives the same answer.
    EXPECT_EQ(probe_ok(moov_only(file)), p);
  }
}

TEST(VideoProbeFixtures, MatroskaHeads) {
  for (const char* name : {"h264.mkv", "vp9.webm", "display.mkv"}) {
    SCOPED_TRACE(name);
    auto json = nlohmann::json::parse(ebmltest::read_file(ebmltest::mkv_fixture(std::string(name) + ".probe.json")));
    const Bytes file = ebmltest::read_file(ebmltest::mkv_fixture(name));
    auto p = probe_ok(file);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->container, "matroska");
    EXPECT_EQ(p->durationMs, uint64_t(std::stod(json["format"]["duration"].get<std::string>()) * 1000 + 0.5));
    EXPECT_FALSE(p->compatible);
    EXPECT_TRUE(p->keyframesMs.empty());
    EXPECT_TRUE(p->bytesBySecond.empty());
    const bool display = std::string(name) == "display.mkv";
    EXPECT_EQ(p->width, display ? 144u : json["streams"][0]["width"].get<uint32_t>());
    EXPECT_EQ(p->height, json["streams"][0]["height"].get<uint32_t>());
    // The head up to the first Cluster is enough.
    auto seg = read_matroska_headers(file);
    ASSERT_TRUE(seg.ok() && *seg);
    uint64_t at = (*seg)->data_start;
    for (;;) {
      auto h = read_ebml_element_header(file, at, file.size());
      ASSERT_TRUE(h.known());
      if (h.id == ebml::kCluster) break;
      at = h.end;
    }
    EXPECT_EQ(probe_ok(Bytes(file.begin(), file.begin() + long(at))), p);
  }
}

TEST(VideoProbeMatroska, BuiltHeads) {
  using namespace ebmltest;
  Track t{.width = 1920, .height = 1080, .display_width = 1440};
  auto p = probe_ok(segment(cat({info(), tracks({t})})));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->durationMs, 0u);  // no Duration
  EXPECT_EQ(p->width, 1440u);
  EXPECT_EQ(p->height, 1080u);
  // Duration 2.5 ticks at a scale of 1 s.
  Bytes info_el = el(0x1549A966, cat({uint_el(0x2AD7B1, 1000000000), el(0x4489, {0x40, 0x04, 0, 0, 0, 0, 0, 0})}));
  EXPECT_EQ(probe_ok(segment(cat({info_el, tracks({t})})))->durationMs, 2500u);
  // A negative Duration gives 0.
  Bytes negative = el(0x1549A966, el(0x4489, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(probe_ok(segment(cat({negative, tracks({t})})))->durationMs, 0u);
  // Audio only: null, and no fall-back to MP4 even when a moov follows.
  Track audio{.type = 2, .codec = "A_OPUS"};
  EXPECT_FALSE(probe_ok(segment(tracks({audio}))));
  Trak v{.sizes = {10}, .durations = {3000}, .entry = avc1_entry(64, 64)};
  EXPECT_FALSE(probe_ok(cat({Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x00}, moov({v})})));
  // An oversized Tracks payload is an error.
  Bytes big = cat({ebmltest::id(0x1654AE6B), ebmltest::size_vint(kMaxMatroskaPayload + 1, 4)});
  big.resize(big.size() + kMaxMatroskaPayload + 1, 0);
  auto err = probe_video_for_trim(segment(big));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "a Matroska header element is too large");
}

TEST(VideoProbeMp4, BuiltMovies) {
  std::vector<uint32_t> d300(300, 3000), s300(300, 10);
  Trak video{.sizes = s300, .durations = d300, .stss = std::vector<uint32_t>{1, 31}, .entry = avc1_entry(1920, 1080)};
  auto p = probe_ok(movie({video}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->durationMs, 10000u);
  EXPECT_EQ(p->keyframesMs, (std::vector<uint64_t>{0, 1000}));
  EXPECT_TRUE(p->compatible);  // AVC without sound
  EXPECT_EQ(p->width, 1920u);
  EXPECT_EQ(p->bytesBySecond.size(), 11u);
  EXPECT_EQ(p->bytesBySecond.back(), 3000u);

  Trak turned = video;
  turned.matrix = kQuarterTurn;
  auto r = probe_ok(movie({turned}));
  EXPECT_EQ(r->width, 1080u);
  EXPECT_EQ(r->height, 1920u);

  // Without stss every sample is a key frame.
  Trak all_keys{.timescale = 1000, .sizes = {1, 1, 1}, .durations = {500, 500, 500}, .entry = avc1_entry(8, 8)};
  EXPECT_EQ(probe_ok(movie({all_keys}))->keyframesMs, (std::vector<uint64_t>{0, 500, 1000}));

  // The size comes from the first video track with a size; the rest from the first one.
  Trak zero{.timescale = 1000, .sizes = {5}, .durations = {7000}, .entry = avc1_entry(0, 360)};
  Trak second{.timescale = 1000, .sizes = {5}, .durations = {2000}, .entry = avc1_entry(640, 360)};
  auto two = probe_ok(movie({zero, second}));
  EXPECT_EQ(two->width, 640u);
  EXPECT_EQ(two->height, 360u);
  EXPECT_EQ(two->durationMs, 7000u);

  // No video size anywhere: null.
  EXPECT_FALSE(probe_ok(movie({zero})));
  EXPECT_FALSE(probe_ok(Bytes{0, 0, 0, 8, 'f', 'r', 'e', 'e'}));
}

TEST(VideoProbeMp4, CompatibilityAndTotals) {
  Trak v{.timescale = 1, .sizes = {100, 70}, .durations = {1, 1}, .entry = avc1_entry(64, 64)};
  Trak aac{.handler = "soun", .timescale = 1, .sizes = {50}, .durations = {1}, .entry = mp4a_entry(0x40)};
  auto p = probe_ok(movie({v, aac}));
  EXPECT_EQ(p->bytesBySecond, (std::vector<uint64_t>{0, 150, 220}));
  EXPECT_TRUE(p->compatible);

  Trak mp3 = aac;
  mp3.entry = mp4a_entry(0x6B);
  EXPECT_FALSE(probe_ok(movie({v, mp3}))->compatible);
  Trak no_entry = aac;
  no_entry.entry.clear();
  EXPECT_FALSE(probe_ok(movie({v, no_entry}))->compatible);
  Trak hevc = v;
  hevc.entry = visual_entry("hvc1", 64, 64, {});
  EXPECT_FALSE(probe_ok(movie({hevc, aac}))->compatible);

  // A sound track without stsz leaves the totals incomplete; the rest stays.
  Trak no_stsz = aac;
  no_stsz.stsz = false;
  auto q = probe_ok(movie({v, no_stsz}));
  EXPECT_TRUE(q->bytesBySecond.empty());
  EXPECT_TRUE(q->compatible);
  EXPECT_EQ(q->durationMs, 2000u);

  // Decode times beyond four days of seconds: incomplete totals, not a huge list.
  Trak absurd{.timescale = 1, .sizes = {1, 1}, .durations = {400000, 1}, .entry = avc1_entry(64, 64)};
  auto a = probe_ok(movie({absurd}));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->bytesBySecond.empty());
  EXPECT_EQ(a->durationMs, 400001000u);
  EXPECT_EQ(a->keyframesMs, (std::vector<uint64_t>{0, 400000000}));
}

// Key frames are reported where they are shown, which is where a cut that starts on one
// begins: after the edit list's empty edits, less its media time, composition offsets
// included.
TEST(VideoProbeMp4, KeyFramesAtTheirPresentationTimes) {
  // 25 frames a second at 12,800 ticks; key frames 0 and 25 in decode order.
  auto track = [](int32_t key_offset, int32_t other_offset, std::vector<std::pair<uint32_t, int32_t>> edits) {
    Trak t{.timescale = 12800,
           .sizes = std::vector<uint32_t>(30, 10),
           .durations = std::vector<uint32_t>(30, 512),
           .stss = std::vector<uint32_t>{1, 26},
           .entry = avc1_entry(64, 64)};
    t.ctts = std::vector<int32_t>(30, other_offset);
    (*t.ctts)[0] = (*t.ctts)[25] = key_offset;
    t.edits = std::move(edits);
    return t;
  };
  struct Case {
    const char* what;
    Trak video;
    std::vector<uint64_t> keys;
  };
  const Case cases[] = {
      // Signed offsets and an edit at media time 0: key frames composed 2 frames after decode.
      {"negative offsets", track(1024, -512, {{1200, 0}}), {80, 1080}},
      {"an initial empty edit", track(0, 0, {{500, -1}, {1200, 0}}), {500, 1500}},
      {"a media time hiding a B-frame delay", track(1024, 512, {{1200, 1024}}), {0, 1000}},
      {"a key frame before the edit is at 0", track(0, 0, {{1200, 6400}}), {0, 500}},
      // Without an edit list the track starts where its first sample is composed.
      {"no edit list", track(1024, 512, {}), {0, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = probe_ok(movie({c.video}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->keyframesMs, c.keys);
  }
}

// The same for a real file whose video starts 0.5 s after its sound, against the times
// at which ffmpeg shows its key frames.
TEST(VideoProbeMp4, KeyFramesOfALateVideoAreFfprobesPresentationTimes) {
  MP4_REQUIRE_TOOL("ffmpeg");
  MP4_REQUIRE_TOOL("ffprobe");
  mp4test::TempDir d;
  const auto v = d.file("v.mp4"), a = d.file("a.m4a"), late = d.file("late.mp4");
  int status = 0;
  mp4test::run(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=30 -t 3 -c:v libx264 -preset veryfast "
      "-crf 40 -g 30 -bf 2 -pix_fmt yuv420p " +
          mp4test::quote(v) + " && ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=48000 -t 4 -c:a aac " +
          mp4test::quote(a) + " && ffmpeg -nostdin -v error -itsoffset 0.5 -i " + mp4test::quote(v) + " -i " +
          mp4test::quote(a) + " -map 0:v -map 1:a -c copy " + mp4test::quote(late) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  std::istringstream shown(
      mp4test::run("ffprobe -v error -select_streams v:0 -skip_frame nokey -show_entries "
                   "frame=pts_time -of csv=p=0 " +
                   mp4test::quote(late)));
  std::vector<uint64_t> expected;
  for (std::string line; std::getline(shown, line);)
    if (!line.empty()) expected.push_back(uint64_t(std::stod(line) * 1000 + 0.5));
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected.front(), 500u);
  auto p = probe_ok(ebmltest::read_file(late));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->keyframesMs, expected);
}

// A fragmented file keeps its samples in moof boxes, none in the moov: nothing can cut
// it, so it is not offered for trimming.
TEST(VideoProbeMp4, FragmentedFileIsNotCompatible) {
  auto p = probe_ok(ebmltest::read_file(mp4test::fixture("frag.mp4")));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 320u);
  EXPECT_EQ(p->durationMs, 0u);
  EXPECT_TRUE(p->keyframesMs.empty());
  EXPECT_FALSE(p->compatible);
}

TEST(VideoProbeMp4, Json) {
  VideoTrimPoints p{1500, {0, 1000}, 1080, 1920, true, "mp4", {0, 10, 30}};
  EXPECT_EQ(trim_points_json(p),
            "{\"durationMs\":1500,\"keyframesMs\":[0,1000],\"width\":1080,\"height\":1920,\"compatible\":true,"
            "\"container\":\"mp4\",\"bytesBySecond\":[0,10,30]}");
  EXPECT_EQ(trim_points_json(std::nullopt), "null");
}

}  // namespace
