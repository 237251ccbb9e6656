// Preparing the video to upload from an edit: a key-frame trim of an MP4, an MP4
// packaged from frames the page re-encoded (with the source's sound cut to the window
// or none), and what every failure leaves in the staged folder. ffprobe checks the
// written files.

#include "codec/json_document.hpp"
#include "src/core/app_error.hpp"
#include "src/features/upload/prepare.hpp"
#include "src/features/upload/probe.hpp"
#include "src/features/upload/staged.hpp"
#include "src/media/video/mp4_movie.hpp"
#include "tests/upload/upload_files.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace qarvo::app::upload_testing {
namespace {

using upload::EditRecord;
using upload::prepare_upload_video;
using upload::ReencodedRecord;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Per stream of a file: codec name and packet count, from ffprobe.
nlohmann::json probe_streams(const fs::path& file) {
  return nlohmann::json::parse(
      run("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
          "-show_entries format=duration -of json '" +
          file.string() + "'"));
}

std::string media_text(const AppError& e) { return std::get<app_error::Media>(e.value).text; }

class UploadPrepare : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir()); }
  fs::path dir() const { return root.path / "staged"; }
  upload::StagedDir staged() const {
    return [d = dir()]() -> upload::IoResult<fs::path> { return d; };
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename().string());
    return out;
  }
  // The first `count` video frames of an MP4 as the page would stage them after
  // re-encoding: the frames back to back in a staged file, their sizes, times, key flags
  // and the decoder configuration.
  ReencodedRecord reencoded_from(const fs::path& source, std::size_t count) {
    auto file = media::MediaFile::open(source.string());
    auto movie = media::read_mp4_movie(*file);
    EXPECT_TRUE(movie.ok() && *movie);
    const media::Mp4Track* video = nullptr;
    for (const auto& t : (*movie)->tracks)
      if (!video && t.handler == media::fourcc("vide")) video = &t;
    auto id = upload::create_staged_file(dir());
    ReencodedRecord re;
    re.staged_id = *id;
    re.width = 320;
    re.height = 240;
    Bytes frames;
    for (std::size_t i = 0; i < count && i < video->samples.size(); ++i) {
      const auto& s = video->samples[i];
      auto bytes = media::read_exact_at(*file, s.offset, s.size);
      frames.insert(frames.end(), bytes->begin(), bytes->end());
      const auto shown = static_cast<std::int64_t>(s.decode_time) + s.composition_offset;
      re.chunks.push_back({s.size, shown * 1'000'000 / video->timescale, s.sync});
    }
    qarvo::testing::write_file(dir() / *id, frames);
    const auto& stsd = video->stsd;
    const std::string needle = "avcC";
    auto at = std::search(stsd.begin(), stsd.end(), needle.begin(), needle.end());
    EXPECT_NE(at, stsd.end());
    const std::size_t start = static_cast<std::size_t>(at - stsd.begin()) - 4;
    const std::uint32_t size = std::uint32_t(stsd[start]) << 24 | std::uint32_t(stsd[start + 1]) << 16 |
                               std::uint32_t(stsd[start + 2]) << 8 | stsd[start + 3];
    re.avcc =
        base64(Bytes(stsd.begin() + static_cast<long>(start) + 8, stsd.begin() + static_cast<long>(start + size)));
    return re;
  }
  TempDir root;
};

TEST_F(UploadPrepare, KeyFrameTrimKeepsTheSourceSamples) {
  const fs::path source = fixture("mp4/fixtures/avc_aac_gop2s.mp4");
  auto prepared = prepare_upload_video(staged(), EditRecord{2500, 3000, std::nullopt}, source);
  ASSERT_TRUE(prepared.ok()) << media_text(prepared.error());
  EXPECT_EQ(names(), std::vector<std::string>{prepared->path.filename().string()});
  auto streams = probe_streams(prepared->path)["streams"];
  ASSERT_EQ(streams.size(), 2u) << streams;
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[1]["codec_name"], "aac");
  // From the key frame at 2 s to the end of the window at 5.5 s: 105 frames at 30 fps.
  EXPECT_EQ(streams[0]["nb_read_packets"], "105");
  EXPECT_TRUE(upload::probe_upload_video(prepared->path).ok());
  EXPECT_EQ(run("ffmpeg -v error -i '" + prepared->path.string() + "' -f null - 2>&1"), "");
  prepared->guard.reset();
  EXPECT_TRUE(names().empty());
}

TEST_F(UploadPrepare, ReencodedFramesArePackagedWithTheSourceSoundOrNone) {
  // An MP4 source without re-encoded sound: the source's sound cut to the window.
  auto re = reencoded_from(fixture("mp4/fixtures/avc_aac_gop2s.mp4"), 60);
  auto with_sound = prepare_upload_video(staged(), EditRecord{0, 2000, re}, fixture("mp4/fixtures/avc_aac_gop2s.mp4"));
  ASSERT_TRUE(with_sound.ok()) << media_text(with_sound.error());
  auto streams = probe_streams(with_sound->path)["streams"];
  ASSERT_EQ(streams.size(), 2u) << streams;
  EXPECT_EQ(streams[0]["nb_read_packets"], "60");
  EXPECT_EQ(streams[1]["codec_name"], "aac");
  // The page's frame file is consumed whatever happens; only the prepared file stays.
  EXPECT_EQ(names(), std::vector<std::string>{with_sound->path.filename().string()});

  // A Matroska source never gives its own sound to packaged frames.
  auto again = reencoded_from(fixture("mp4/fixtures/avc_aac_gop2s.mp4"), 60);
  auto silent = prepare_upload_video(staged(), EditRecord{0, 2000, again}, fixture("matroska/fixtures/h264.mkv"));
  ASSERT_TRUE(silent.ok()) << media_text(silent.error());
  streams = probe_streams(silent->path)["streams"];
  ASSERT_EQ(streams.size(), 1u) << streams;
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["nb_read_packets"], "60");
}

TEST_F(UploadPrepare, FailuresLeaveNoStagedFile) {
  const fs::path mp4 = fixture("mp4/fixtures/avc_aac_gop2s.mp4");
  // A Matroska file is never cut without re-encoding; the page's frame file stays until
  // the preparation has taken the re-encoded edit in hand.
  auto mkv = prepare_upload_video(staged(), EditRecord{0, 1000, std::nullopt}, fixture("matroska/fixtures/h264.mkv"));
  ASSERT_FALSE(mkv.ok());
  EXPECT_EQ(media_text(mkv.error()), "video_untrimmable");
  EXPECT_TRUE(names().empty());

  struct Case {
    std::string name;
    std::function<void(ReencodedRecord&)> spoil;
    std::string text;
  } cases[] = {
      {"avcc of three characters", [](ReencodedRecord& r) { r.avcc = "abc"; }, "Invalid padding"},
      {"no frames", [](ReencodedRecord& r) { r.chunks.clear(); }, "video_untrimmable"},
      {"first frame not a key", [](ReencodedRecord& r) { r.chunks[0].key = false; }, "video_untrimmable"},
      {"frames longer than the file", [](ReencodedRecord& r) { r.chunks[0].size += 100'000; }, "The video ended early"},
  };
  for (auto& c : cases) {
    auto re = reencoded_from(mp4, 30);
    c.spoil(re);
    auto r = prepare_upload_video(staged(), EditRecord{0, 1000, re}, mp4);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(media_text(r.error()), c.text) << c.name;
    EXPECT_TRUE(names().empty()) << c.name;
  }
  ReencodedRecord bad_id;
  bad_id.staged_id = "not-a-uuid";
  auto r = prepare_upload_video(staged(), EditRecord{0, 1000, bad_id}, mp4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(media_text(r.error()), "That file was never staged by this app");
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace qarvo::app::upload_testing
