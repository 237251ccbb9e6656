// The upload probe on real and patched MP4 files, and the body stream: the patched
// bytes at any read size, progress, the digest of what is sent, and files that change
// after probing.

#include "src/core/app_error.hpp"
#include "src/features/upload/body.hpp"
#include "src/features/upload/probe.hpp"
#include "src/features/upload/staged.hpp"
#include "src/media/video/mp4_patched.hpp"
#include "tests/upload/upload_files.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>

namespace qarvo::app::upload_testing {
namespace {

using upload::probe_upload_video;
using upload::UploadBodySource;

// Checks that probing a video and then sending it agree with each other. A probe yields the
// display size, duration, byte size and a shared list of patches; the body source takes the path,
// that list and that size, and lays the patches over the file's bytes as it reads them for a
// stream or a digest. Some tests overwrite single header fields of a fixture at computed offsets,
// others give the body a plan built by hand. One fixed time serves every probe, so plans for the
// same file can be compared.
constexpr std::uint64_t kNow = 3'900'000'000;  // a fixed MP4 time for the strip plan

// MP4 numbers are big-endian: 00 00 03 E8 reads as 1000. The offset must leave four bytes in the
// buffer.
std::uint32_t be32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
// Returns the offset of the box's size field, four bytes before its type, which is why the search
// may not start below 4. It compares raw bytes without walking the boxes, so the first match wins,
// whatever those bytes belong to.
std::size_t find_type(const Bytes& b, std::string_view type, std::size_t from = 4) {
  for (std::size_t i = from; i + 4 <= b.size(); ++i)
    if (std::equal(type.begin(), type.end(), b.begin() + i)) return i - 4;
  return std::string::npos;
}

// Expects a failure to be of the Media kind: std::get throws on another kind, and that fails the
// test too.
std::string media_text(const CommandResult<upload::UploadVideoProbe>& r) {
  return r.ok() ? "ok" : std::get<app_error::Media>(r.error().value).text;
}

// Opens a fresh stream on each call and reads until a read returns 0, the end mark. On a read
// error it returns the bytes received so far, so a caller can check both the partial output and
// the text.
Bytes read_all(const api_client::BodySource& source, std::size_t piece, std::string* error = nullptr) {
  auto stream = source.open();
  EXPECT_TRUE(stream.ok());
  Bytes out;
  std::vector<char> buf(piece);
  for (;;) {
    auto n = (*stream)->read(buf);
    if (!n) {
      if (error) *error = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(*n));
  }
}

// GoogleTest builds a new fixture object for each test, so two tests can both write a file called
// "empty" without meeting.
class UploadProbe : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const Bytes& bytes) {
    auto p = dir.path / name;
    qarvo::testing::write_file(p, bytes);
    return p;
  }
  TempDir dir;
};

TEST_F(UploadProbe, SizesLengthAndPlanOfRealFiles) {
  auto meta = probe_upload_video(fixture("mp4/fixtures/avc_meta_gps.mp4"), kNow);
  ASSERT_TRUE(meta.ok()) << media_text(meta);
  EXPECT_EQ(meta->width, 320u);
  EXPECT_EQ(meta->height, 240u);
  ASSERT_TRUE(meta->duration_ms);
  EXPECT_NEAR(double(*meta->duration_ms), 3000.0, 50.0);
  EXPECT_EQ(meta->size, fs::file_size(fixture("mp4/fixtures/avc_meta_gps.mp4")));
  EXPECT_FALSE(meta->patches->empty());

  // A portrait video stored as a landscape track with a quarter turn.
  auto rotated = probe_upload_video(fixture("video_probe/fixtures/avc_rot.mp4"), kNow);
  ASSERT_TRUE(rotated.ok()) << media_text(rotated);
  // Width and height are those of the picture as shown, so the turn swaps the stored pair.
  EXPECT_EQ(rotated->width, 120u);
  EXPECT_EQ(rotated->height, 160u);

  // Bytes after the last box count in the size.
  Bytes trailing = qarvo::testing::read_file(fixture("mp4/fixtures/avc_meta_gps.mp4"));
  // Five bytes are fewer than the eight of a box header, so they can't be read as one more box.
  trailing.insert(trailing.end(), 5, 0xEE);
  auto padded = probe_upload_video(write("trailing.mp4", trailing), kNow);
  ASSERT_TRUE(padded.ok()) << media_text(padded);
  EXPECT_EQ(padded->size, trailing.size());
}

TEST_F(UploadProbe, DurationFromTheMovieHeaderOrTheFragmentHeader) {
  Bytes movie = qarvo::testing::read_file(fixture("mp4/fixtures/avc_meta_gps.mp4"));
  const std::size_t mvhd = find_type(movie, "mvhd");
  ASSERT_NE(mvhd, std::string::npos);
  ASSERT_EQ(movie[mvhd + 8], 0);  // version 0: time scale at payload 12, duration at 16
  // The 8 skips the box's size and type. 6000 units at 600 per second are 10 seconds, or 10,000
  // ms.
  put32(movie, mvhd + 8 + 12, 600);
  put32(movie, mvhd + 8 + 16, 6000);
  auto ten = probe_upload_video(write("600.mp4", movie), kNow);
  ASSERT_TRUE(ten.ok()) << media_text(ten);
  EXPECT_EQ(ten->duration_ms, 10'000u);
  // A zero duration means the length is not known: the probe still succeeds but leaves the
  // duration unset.
  put32(movie, mvhd + 8 + 16, 0);
  auto none = probe_upload_video(write("zero.mp4", movie), kNow);
  ASSERT_TRUE(none.ok()) << media_text(none);
  EXPECT_FALSE(none->duration_ms);

  // A fragmented movie states its length in mvex/mehd: its second trex becomes a mehd
  // of 300,000 at the movie's time scale of 1,000, and a free box.
  Bytes frag = qarvo::testing::read_file(fixture("mp4/fixtures/frag.mp4"));
  const std::size_t fmvhd = find_type(frag, "mvhd");
  ASSERT_EQ(be32_at(frag, fmvhd + 8 + 12), 1000u);
  // The movie header must state no length of its own, or the expected value could come from there
  // instead of from mehd.
  ASSERT_EQ(be32_at(frag, fmvhd + 8 + 16), 0u);
  const std::size_t trex = find_type(frag, "trex");
  // Sibling boxes follow each other directly, so the start of the first trex plus its size is the
  // start of the second.
  const std::size_t second = trex + be32_at(frag, trex);
  ASSERT_EQ(be32_at(frag, second), 32u);
  // Two boxes of 16 bytes fill exactly the 32 of the replaced trex, so no parent size and no later
  // offset has to change. The last four bytes of the mehd, 00 04 93 E0, are 300,000.
  Bytes mehd = {0, 0, 0, 16, 'm', 'e', 'h', 'd', 0, 0, 0, 0, 0, 0x04, 0x93, 0xE0,
                0, 0, 0, 16, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0,    0,    0};
  std::copy(mehd.begin(), mehd.end(), frag.begin() + static_cast<long>(second));
  auto fragmented = probe_upload_video(write("frag.mp4", frag), kNow);
  ASSERT_TRUE(fragmented.ok()) << media_text(fragmented);
  EXPECT_EQ(fragmented->duration_ms, 300'000u);
}

TEST_F(UploadProbe, FilesThatAreNoUsableVideo) {
  Bytes heic = ftyp("heic");
  Bytes no_moov = ftyp("isom");
  no_moov.insert(no_moov.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  Bytes zero_width = qarvo::testing::read_file(fixture("mp4/fixtures/avc_meta_gps.mp4"));
  // The search starts at stsd because the letters avc1 can also stand in ftyp as a brand, and that
  // earlier match would be patched instead.
  const std::size_t avc1 = find_type(zero_width, "avc1", find_type(zero_width, "stsd"));
  ASSERT_NE(avc1, std::string::npos);
  // In a video sample entry the 16-bit width follows 24 bytes of payload, so clearing these two
  // bytes makes it 0 and leaves the height alone.
  zero_width[avc1 + 8 + 24] = zero_width[avc1 + 8 + 25] = 0;
  struct Case {
    std::string name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"empty", {}, "not_media"},
      {"short", Bytes(11, 0), "not_media"},
      {"heic", heic, "not_media"},
      {"no_moov", no_moov, "not_media"},
      {"matroska", qarvo::testing::read_file(fixture("matroska/fixtures/h264.mkv")), "not_media"},
      {"zero_width", zero_width, "not_media"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_text(probe_upload_video(write(c.name, c.bytes), kNow)), c.text) << c.name;
  // A file that can't be opened keeps the system's error text and is not reported as not_media.
  EXPECT_EQ(media_text(probe_upload_video(dir.path / "missing", kNow)), "No such file or directory (os error 2)");
}

TEST_F(UploadProbe, BodyIsThePatchedFileAtAnyReadSizeAndItsDigest) {
  const fs::path source = fixture("mp4/fixtures/avc_meta_gps.mp4");
  auto probe = probe_upload_video(source, kNow);
  ASSERT_TRUE(probe.ok());
  // The in-memory strip gives the expected bytes without going through the body source. It must
  // get the same time as the probe, or the two plans could differ.
  auto expected = media::strip_video_in_memory(qarvo::testing::read_file(source), kNow);
  ASSERT_TRUE(expected);
  UploadBodySource body(source, probe->patches, probe->size);
  for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(65'536)})
    EXPECT_EQ(read_all(body, piece), *expected) << piece;
  auto digest = body.digest();
  ASSERT_TRUE(digest.ok());
  api_client::Digest sent{};
  SHA256(expected->data(), expected->size(), sent.data());
  EXPECT_EQ(*digest, sent);
  Bytes file = qarvo::testing::read_file(source);
  api_client::Digest on_disk{};
  SHA256(file.data(), file.size(), on_disk.data());
  // A digest of the unpatched file would not match the bytes sent, so the two must differ.
  EXPECT_NE(*digest, on_disk);
}

TEST_F(UploadProbe, PatchesApplyInsideAnyRead) {
  Bytes file(1000);
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so shifted or
  // misplaced data shows up.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = std::uint8_t(i * 7 + 1);
  auto path = write("plain", file);
  auto plan = std::make_shared<media::StripPlan>();
  // A patch without replacement bytes zeroes its range. The end is exclusive: offsets 100 to 199
  // are cleared and 200 keeps its value.
  plan->push_back(media::StripPatch{std::nullopt, 100, 200});
  plan->push_back(media::StripPatch{Bytes{0, 0, 0, 8, 'f', 'r', 'e', 'e'}, 300, 308});
  Bytes expected = file;
  std::fill(expected.begin() + 100, expected.begin() + 200, 0);
  std::copy((*plan)[1].replacement->begin(), (*plan)[1].replacement->end(), expected.begin() + 300);
  UploadBodySource body(path, plan, file.size());
  // The sizes put patch edges at different places in a read. With 64, the first patch is split at
  // offsets 128 and 192; with 301, the first read ends on the first byte of the second patch; 4096
  // holds the whole file.
  for (std::size_t piece : {std::size_t(3), std::size_t(64), std::size_t(301), std::size_t(4096)})
    EXPECT_EQ(read_all(body, piece), expected) << piece;
  EXPECT_EQ(read_all(UploadBodySource(path, std::make_shared<media::StripPlan>(), 1000), 64), file);
}

TEST_F(UploadProbe, ProgressEvery256KiBAndAtTheEndOfEachStream) {
  auto path = write("mib", Bytes(1'048'576, 0x5A));
  std::vector<std::uint64_t> seen;
  UploadBodySource body(path, std::make_shared<media::StripPlan>(), 1'048'576,
                        [&seen](std::uint64_t n) { seen.push_back(n); });
  ASSERT_EQ(read_all(body, 65'536).size(), 1'048'576u);
  // Four reads of 65,536 bytes make one step of 262,144. The total appears twice: once as the
  // fourth step and once when the stream ends.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{262'144, 524'288, 786'432, 1'048'576, 1'048'576}));
  seen.clear();
  ASSERT_TRUE(body.digest().ok());
  // Hashing reads the same bytes but sends nothing, so it must not move the progress.
  EXPECT_TRUE(seen.empty());
  read_all(body, 1'000'000);  // a second send counts from 0 again
  // One large read that crosses several steps gives a single report. The remaining 48,576 bytes
  // are less than a step, so only the end of the stream reports them.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1'000'000, 1'048'576}));

  seen.clear();
  auto empty = write("empty", {});
  UploadBodySource nothing(empty, std::make_shared<media::StripPlan>(), 0,
                           [&seen](std::uint64_t n) { seen.push_back(n); });
  EXPECT_TRUE(read_all(nothing, 64).empty());
  // An empty body still reports its end, with 0.
  EXPECT_EQ(seen, std::vector<std::uint64_t>{0});
}

TEST_F(UploadProbe, AFileThatChangesAfterProbing) {
  auto path = write("changing", Bytes(5000, 1));
  UploadBodySource body(path, std::make_shared<media::StripPlan>(), 5000);
  qarvo::testing::write_file(path, Bytes(6000, 2));
  EXPECT_EQ(read_all(body, 4096), Bytes(5000, 2));  // grown: only the probed size goes out
  qarvo::testing::write_file(path, Bytes(3000, 3));
  std::string error;
  // The 3000 bytes that exist are delivered before the error, so the shortfall is found only when
  // the file runs out ahead of the probed size.
  EXPECT_EQ(read_all(body, 4096, &error).size(), 3000u);
  EXPECT_EQ(error, "That file changed while it was uploading");
  auto digest = body.digest();
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error(), "That file changed while it was uploading");
}

}  // namespace
}  // namespace qarvo::app::upload_testing
