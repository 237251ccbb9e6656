// Trimming and packaging real files as phones and editors write them (edit lists,
// B-frames, open GOPs), checked against the source: packets found again by their bytes
// keep the source's sync of sound and pictures, and the decoded frames of a cut are the
// source's own, in order, with no decoder complaint.
#include <gtest/gtest.h>

#include <sstream>

#include "codec/json_document.hpp"
#include "src/media/video/detail/bytes.hpp"
#include "src/media/video/mp4_package.hpp"
#include "src/media/video/mp4_trim.hpp"
#include "tests/mp4/mp4_test_util.hpp"

using namespace qarvo::media;
using namespace mp4test;

namespace {

constexpr double kAudioFrame = 1024.0 / 48000;

// Sources made once per run with ffmpeg; none when it is missing or cannot make them.
class Sources {
 public:
  static Sources& get() {
    static Sources s;
    return s;
  }
  // Video that starts 0.5 s after its sound (an initial empty edit), B-frames, AAC.
  std::optional<fs::path> late_video() {
    const auto v = dir_.file("v.mp4"), a = dir_.file("a.m4a"), out = dir_.file("late.mp4");
    if (!made(out,
              "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=30 -t 5 -c:v libx264 -preset "
              "veryfast -crf 40 -g 30 -keyint_min 30 -sc_threshold 0 -bf 2 -pix_fmt yuv420p " +
                  quote(v) +
                  " && ffmpeg -nostdin -v error -f lavfi -i anoisesrc=sample_rate=48000:seed=7:amplitude=0.3 "
                  "-t 6 -c:a aac -b:a 32k " +
                  quote(a) + " && ffmpeg -nostdin -v error -itsoffset 0.5 -i " + quote(v) + " -i " + quote(a) +
                  " -map 0:v -map 1:a -c copy -movflags +faststart " + quote(out)))
      return std::nullopt;
    return out;
  }
  // x264's open GOPs: every key frame after the first is an I picture whose leading
  // B-frames reference the GOP before it.
  std::optional<fs::path> open_gop() {
    const auto out = dir_.file("open.mp4");
    if (!made(out,
              "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=30 -t 4 -c:v libx264 -preset "
              "veryfast -crf 35 -g 30 -keyint_min 30 -sc_threshold 0 -bf 3 -x264-params open-gop=1 "
              "-pix_fmt yuv420p " +
                  quote(out)))
      return std::nullopt;
    return out;
  }

 private:
  bool made(const fs::path& out, const std::string& cmd) {
    if (fs::exists(out)) return true;
    if (!have_tool("ffmpeg")) return false;
    int status = 0;
    run(cmd + " 2>&1", &status);
    return status == 0 && fs::exists(out);
  }
  TempDir dir_;
};

struct Packet {
  std::string kind;  // "video" or "audio"
  double shown;      // presentation time as ffprobe reads it, edit lists applied
  std::string hash;
};

std::vector<Packet> packets(const fs::path& f) {
  auto json =
      nlohmann::json::parse(run("ffprobe -v error -show_data_hash md5 -show_entries "
                                "packet=codec_type,pts_time,data_hash -of json " +
                                quote(f)));
  std::vector<Packet> out;
  for (const auto& p : json["packets"])
    out.push_back(Packet{p["codec_type"], std::stod(p["pts_time"].get<std::string>()), p["data_hash"]});
  return out;
}

// How much later the sound plays against the pictures in `out` than in `src`, in seconds.
// The first packet of each kind in the output is found in the source by its bytes; both
// moved by the same time when the output keeps the source's sync.
std::optional<double> sync_change(const fs::path& src, const fs::path& out) {
  const auto from = packets(src), to = packets(out);
  std::map<std::string, double> moved;
  for (const char* kind : {"video", "audio"}) {
    for (const auto& o : to) {
      if (o.kind != kind) continue;
      const Packet* match = nullptr;
      int matches = 0;
      for (const auto& s : from)
        if (s.kind == kind && s.hash == o.hash) match = &s, ++matches;
      if (matches != 1) continue;  // a packet whose bytes repeat says nothing about where it was
      moved[kind] = o.shown - match->shown;
      break;
    }
  }
  if (moved.size() != 2) return std::nullopt;
  return moved["audio"] - moved["video"];
}

// The decoded pictures in presentation order, one hash each.
std::vector<std::string> frames(const fs::path& f) {
  std::istringstream lines(run("ffmpeg -nostdin -v quiet -i " + quote(f) + " -map 0:v:0 -f framemd5 -"));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.find_last_of(", ") + 1));
  return out;
}

// Empty when `got` is `want`; else where they part.
std::string difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return "";
  return std::to_string(got.size()) + " frames where " + std::to_string(want.size()) + " were due; the first " +
         std::to_string(i) + " agree";
}

bool trim_to(const fs::path& in_path, const fs::path& out_path, uint64_t start, uint64_t max) {
  auto in = open_file(in_path);
  auto w = BufferedFileWriter::create(out_path.string());
  if (!w.ok()) return false;
  auto r = trim_mp4(in, start, max, *w);
  return r.ok() && *r == WriteOutcome::Written && w->flush().ok();
}

TEST(Mp4TrimSync, TrimsKeepTheSourcesSyncOfSoundAndPictures) {
  MP4_REQUIRE_TOOL("ffprobe");
  auto late = Sources::get().late_video();
  if (!late) GTEST_SKIP() << "ffmpeg could not make the late-video source";
  const fs::path aac = fixture("avc_aac_gop2s.mp4");  // AAC behind a priming edit, B-frames
  struct Case {
    fs::path file;
    uint64_t start, max;
    double tolerance;
  };
  // Between key frames the sound is cut exactly (its edit list hides the part of its
  // first frame before the start). On a key frame it starts at its next frame boundary.
  const Case cases[] = {
      {*late, 1000, 2000, 0.002}, {*late, 2300, 2000, 0.002}, {*late, 1500, 2000, kAudioFrame},
      {aac, 3000, 3000, 0.002},   {aac, 4500, 3000, 0.002},   {aac, 2000, 3000, kAudioFrame},
  };
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " from " + std::to_string(c.start));
    const auto out = d.file("cut.mp4");
    ASSERT_TRUE(trim_to(c.file, out, c.start, c.max));
    EXPECT_EQ(decode_errors(out), "");
    auto change = sync_change(c.file, out);
    ASSERT_TRUE(change);
    EXPECT_LE(std::abs(*change), c.tolerance);
  }
}

TEST(Mp4TrimSync, PackagedFramesWithTheSourcesSoundKeepItsSync) {
  MP4_REQUIRE_TOOL("ffprobe");
  auto late = Sources::get().late_video();
  if (!late) GTEST_SKIP() << "ffmpeg could not make the late-video source";
  // The web view re-encodes the window from the chosen start; here its frames are the
  // source's own, so that the output's packets can be found in the source.
  const uint64_t start = 1500, max = 2000;  // on a key frame: no lead to skip
  auto source = open_file(*late);
  auto movie = **read_mp4_movie(source);
  const Mp4Track& v = movie.tracks[0];
  auto cut = cut_video_track(v, start, max);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->lead, 0u);
  const Bytes src = read_file(*late);
  TempDir d;
  Bytes staged;
  Reencoded edit;
  edit.width = 160;
  edit.height = 120;
  auto avcc = std::search(v.stsd.begin(), v.stsd.end(), std::begin("avcC"), std::end("avcC") - 1);
  ASSERT_NE(avcc, v.stsd.end());
  edit.avcc.assign(avcc + 4, avcc - 4 + long(qarvo::media::detail::be32(&*(avcc - 4))));
  const Mp4Sample& key = v.samples[cut->samples.first];
  for (size_t i = cut->samples.first; i < cut->samples.first + cut->samples.count; ++i) {
    const Mp4Sample& x = v.samples[i];
    staged.insert(staged.end(), src.begin() + long(x.offset), src.begin() + long(x.offset + x.size));
    const int64_t shown = int64_t(x.decode_time - key.decode_time) + x.composition_offset - key.composition_offset;
    edit.chunks.push_back({x.sync, shown * 1000000 / int64_t(v.timescale), x.size});
  }
  write_file(d.file("staged"), staged);
  auto staged_file = open_file(d.file("staged"));
  const auto out = d.file("packaged.mp4");
  {
    auto w = BufferedFileWriter::create(out.string());
    ASSERT_EQ(*mux_reencoded_with_source_audio(source, staged_file, start, max, edit, *w), WriteOutcome::Written);
    ASSERT_TRUE(w->flush().ok());
  }
  EXPECT_EQ(decode_errors(out), "");
  auto change = sync_change(*late, out);
  ASSERT_TRUE(change);
  EXPECT_LE(std::abs(*change), kAudioFrame);
}

// A cut of a B-frame video shows exactly the source's frames from the chosen start on,
// in order, to its end: the last ones too, though the anchor frame they are predicted
// from is decoded before them and shown only after the window.
TEST(Mp4TrimEnd, LastShownFramesAreTheSourcesInOrder) {
  MP4_REQUIRE_TOOL("ffmpeg");
  const fs::path src = fixture("avc_aac_gop2s.mp4");  // 30 frames a second, two B-frames per anchor
  const auto all = frames(src);
  ASSERT_EQ(all.size(), 300u);
  struct Case {
    uint64_t start, max;
  };
  const Case cases[] = {{2000, 1000}, {2000, 1100}, {2100, 933}, {2500, 1000}, {3000, 1500}};
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.max));
    const auto out = d.file("cut.mp4");
    ASSERT_TRUE(trim_to(src, out, c.start, c.max));
    EXPECT_EQ(decode_errors(out), "");
    // Frames that start at or after the start and end within the maximum length.
    const size_t first = c.start * 30 / 1000, count = c.max * 30 / 1000;
    EXPECT_EQ(difference(frames(out), {all.begin() + long(first), all.begin() + long(first + count)}), "");
  }
}

// x264's open GOPs at several starts, on a key frame and between key frames: every kept
// picture decodes, and the cut shows the source's frames from the start on.
TEST(Mp4TrimOpenGop, EveryKeptPictureDecodes) {
  auto src = Sources::get().open_gop();
  if (!src) GTEST_SKIP() << "ffmpeg could not make the open-GOP source";
  const auto all = frames(*src);
  ASSERT_EQ(all.size(), 120u);
  TempDir d;
  for (uint64_t start : {0, 500, 1000, 1500, 2000, 2500, 3000}) {
    SCOPED_TRACE(start);
    const auto out = d.file("cut.mp4");
    ASSERT_TRUE(trim_to(*src, out, start, 1000));
    EXPECT_EQ(decode_errors(out), "");
    const size_t first = start * 30 / 1000;
    EXPECT_EQ(difference(frames(out), {all.begin() + long(first), all.begin() + long(first + 30)}), "");
  }
}

}  // namespace
