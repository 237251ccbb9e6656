// The decode window (paging, budgets, Matroska and MP4 windows, the scan cache, golden
// MessagePack answers) and the needed ranges (merging, and the property that a sparse
// copy holding only the needed ranges trims byte for byte like the whole file).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "api_client/records/binary_answers.hpp"
#include "codec/json_document.hpp"
#include "src/media/video/decode_window.hpp"
#include "src/media/video/mp4_box.hpp"
#include "src/media/video/mp4_trim.hpp"
#include "tests/video_probe/movie_builder.hpp"

namespace {

using namespace qarvo::media;
using namespace moviebuild;
namespace fs = std::filesystem;
using ebmltest::read_file;
using ebmltest::write_file;

// This one name serves both as the file name on disk and as the id passed to read_decode_window,
// so a Staged object must write its file under exactly this name to be found.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

fs::path mp4_fixture(const std::string& name) { return ebmltest::source_root() / "tests/mp4/fixtures" / name; }

// Owns a temporary directory holding one movie under kId, and asks for windows on it the way the
// app does, by directory and id. The destructor deletes the directory, so a temporary such as
// Staged(...).window(...) has to finish reading within its own expression.
class Staged {
 public:
  explicit Staged(const Bytes& content) {
    std::string tmpl = (fs::temp_directory_path() / "qarvo-window-XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, so the path is built from tmpl only
    // after the call has returned.
    dir_ = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    write(content);
  }
  ~Staged() {
    std::error_code ec;
    // The error_code overload reports a failure through ec instead of throwing, which a destructor
    // must not do.
    fs::remove_all(dir_, ec);
  }
  void write(const Bytes& content) { write_file(path(), content); }
  fs::path path() const { return dir_ / kId; }
  const fs::path& dir() const { return dir_; }
  // With the defaults, one call returns the whole window: from the first sample, without a byte
  // budget, without a cache. An empty result means the read succeeded but found no window; a
  // failed read also comes back empty but marks the test as failed.
  std::optional<DecodeWindow> window(uint64_t start, uint64_t max, uint64_t from = 0, uint64_t max_bytes = UINT64_MAX,
                                     DecodeWindowCache* cache = nullptr) const {
    auto r = read_decode_window(dir_, kId, start, max, from, max_bytes, cache);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : std::nullopt;
  }
  // The reverse of window(): here success is the test failure, and the message is handed back for
  // comparison.
  std::string error(uint64_t start, uint64_t max) const {
    auto r = read_decode_window(dir_, kId, start, max, 0, UINT64_MAX);
    EXPECT_FALSE(r.ok());
    return r.ok() ? "" : r.error().message;
  }

 private:
  fs::path dir_;
};

MediaFile open_file(const fs::path& p) {
  auto f = MediaFile::open(p.string());
  EXPECT_TRUE(f.ok());
  return f.ok() ? std::move(*f) : MediaFile();
}

TEST(DecodeWindowPacking, BudgetAndFrom) {
  Bytes content(600);
  // The factor 7 makes the three samples begin with different bytes: offsets 0, 100 and 300 hold
  // 0, 188 and 52. A read from the wrong offset therefore shows up.
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7);
  ebmltest::TempFile t(content);
  MediaFile f = open_file(t.path());
  WindowPlan plan{.codec = "vp8",
                  .samples = {{0, 0, 10, 100, true}, {100, 10, 10, 200, false}, {300, 20, 10, 300, false}}};
  struct Case {
    uint64_t from, max_bytes;
    size_t count;
  };
  // The budget is inclusive, and the first sample is returned whatever it costs. From 0 with 350
  // bytes, 100 + 200 fits and the next 300 does not, so two come back; 600 takes all three and 599
  // only two. A budget of 0, or 100 for the 200-byte sample, still yields one, so a paging caller
  // always advances. A start at or past the end gives none.
  for (const Case& c : {Case{0, 350, 2}, Case{2, 350, 1}, Case{3, 350, 0}, Case{7, 350, 0}, Case{0, 0, 1},
                        Case{1, 0, 1}, Case{0, 600, 3}, Case{0, 599, 2}, Case{1, 100, 1}}) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << " maxBytes " << c.max_bytes);
    auto w = pack_window_samples(f, plan, c.from, c.max_bytes);
    ASSERT_TRUE(w.ok());
    // The total counts the whole plan whatever the page holds, since callers use it to know when
    // to stop.
    EXPECT_EQ(w->total, 3u);
    ASSERT_EQ(w->samples.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) {
      // When from is 3 or 7 this index would lie outside the plan, but the expected count is then
      // 0 and the loop body does not run.
      const auto& s = plan.samples[c.from + i];
      EXPECT_EQ(w->samples[i].data, Bytes(content.begin() + long(s.offset), content.begin() + long(s.offset + s.size)));
      EXPECT_EQ(w->samples[i].timestampUs, s.timestamp_us);
      EXPECT_EQ(w->samples[i].key, s.key);
    }
  }
}

TEST(DecodeWindowPacking, OversizedAndMissingSamples) {
  // A sparse file: a sample of 300 MiB would be cheap to claim and costly to hold.
  ebmltest::TempFile t({});
  ASSERT_EQ(::truncate(t.path().c_str(), off_t{400} << 20), 0);
  MediaFile f = open_file(t.path());
  // A budget of 0 still lets the first sample through, so the refusal expected here must come from
  // a limit on the sample's own size. The 300 MiB lie within the 400 MiB file, so it is not a
  // short read either.
  WindowPlan plan{.codec = "vp8", .samples = {{0, 0, 10, uint32_t{300} << 20, true}}};
  auto big = pack_window_samples(f, plan, 0, 0);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, "A video sample is too large");
  // The sample now starts exactly at the end of the file, so its 5 bytes cannot be read although
  // its size is harmless.
  plan.samples[0] = {uint64_t{400} << 20, 0, 10, 5, true};
  auto gone = pack_window_samples(f, plan, 0, 0);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, IoKind::UnexpectedEof);
  EXPECT_EQ(gone.error().message, "failed to fill whole buffer");
}

// A Matroska file with a frame every 500 ms and key frames at the given seconds; the
// frame at t ms holds bytes equal to t / 100.
Bytes mkv_with_keys(std::vector<int> key_seconds, std::optional<uint64_t> default_duration = std::nullopt,
                    int first_second = 0, std::string codec = "V_VP9") {
  using namespace ebmltest;
  Track v{.codec = codec, .default_duration = default_duration};
  Bytes clusters;
  // Each second below 6 gets one cluster with two frames, so a file starting at 0 has 12. Only the
  // frame on the full second can be a key frame (flag 0x80). It has 3 bytes and the half-second
  // frame 2: second 2 gives three bytes of 20, then two of 25.
  for (int s = first_second; s < 6; ++s) {
    bool key = std::find(key_seconds.begin(), key_seconds.end(), s) != key_seconds.end();
    clusters =
        cat({clusters, cluster(uint64_t(s) * 1000, cat({simple_block(1, 0, key ? 0x80 : 0, Bytes(3, uint8_t(s * 10))),
                                                        simple_block(1, 500, 0, Bytes(2, uint8_t(s * 10 + 5)))}))});
  }
  return segment(cat({info(), tracks({v}), clusters}));
}

std::vector<int64_t> timestamps(const DecodeWindow& w) {
  std::vector<int64_t> out;
  for (const auto& s : w.samples) out.push_back(s.timestampUs);
  return out;
}

TEST(DecodeWindowMatroska, WindowEnds) {
  Staged st(mkv_with_keys({0, 2, 4}));
  // The window opens at the last key frame at or before the start and closes before the first one
  // at or after start + max. For 2.5 s and 1 s that means from 2 s up to 4 s: four frames, with a
  // lead of 2.5 - 2 = 0.5 s. Timestamps count from the opening key frame.
  auto w = st.window(2500, 1000);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->codec, "vp09.00.10.08");
  EXPECT_EQ(w->leadUs, 500000);
  EXPECT_EQ(w->total, 4u);
  EXPECT_EQ(timestamps(*w), (std::vector<int64_t>{0, 500000, 1000000, 1500000}));
  EXPECT_EQ(w->samples[0].data, Bytes(3, 20));
  EXPECT_TRUE(w->samples[0].key);
  EXPECT_FALSE(w->samples[1].key);
  // The track states no default duration, so a fixed 1/30 s is reported, although the frames are
  // 500 ms apart.
  EXPECT_EQ(w->samples[0].durationUs, 33333u);

  // No key frame at or after 4.5 s: the window runs to the last frame.
  auto longer = st.window(2500, 2000);
  // Frames from 2 s to 5.5 s are 8, and the last one carries 5 * 10 + 5 = 55.
  EXPECT_EQ(longer->total, 8u);
  EXPECT_EQ(longer->samples.back().data, Bytes(2, 55));

  // Start before the first key frame: the window starts there, with no lead.
  Staged late(mkv_with_keys({1, 3}, std::nullopt));
  // The key frame at 1 s is also past the requested end of 0.5 s, but it opens the window and so
  // cannot close it.
  auto l = late.window(0, 500);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->leadUs, 0);
  EXPECT_EQ(l->samples[0].data, Bytes(3, 10));
  EXPECT_EQ(l->total, 4u);  // 1 s to 2.5 s; the key frame at 3 s ends it

  Staged timed(mkv_with_keys({0}, 33366667));
  // Matroska gives the default duration in nanoseconds; 33366667 is cut down to 33366
  // microseconds, not rounded up.
  EXPECT_EQ(timed.window(0, 100)->samples[0].durationUs, 33366u);

  // No key frame at all, or a codec the web view is not told about: no window.
  EXPECT_FALSE(Staged(mkv_with_keys({})).window(0, 1000));
  EXPECT_FALSE(Staged(mkv_with_keys({0}, std::nullopt, 0, "V_THEORA")).window(0, 1000));
}

TEST(DecodeWindowMatroska, CodedSizeAndFailures) {
  using namespace ebmltest;
  // The second to fourth bytes of the codec private data, 64 00 28, become the codec string
  // avc1.640028. The display width differs from the coded width, so that a mix-up of the two would
  // fail below.
  Track avc{.codec = "V_MPEG4/ISO/AVC",
            .codec_private = {1, 0x64, 0, 0x28, 0xFF},
            .width = 1920,
            .height = 1080,
            .display_width = 1440};
  Staged st(segment(cat({info(), tracks({avc}), cluster(0, simple_block(1, 0, 0x80, {1, 2}))})));
  auto w = st.window(0, 1000);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->codec, "avc1.640028");
  EXPECT_EQ(w->description, avc.codec_private);
  EXPECT_EQ(w->codedWidth, 1920u);
  EXPECT_EQ(w->codedHeight, 1080u);
  EXPECT_EQ(w->rotation, 0);

  Track vp9;
  // Flag byte 0x86 is the key-frame bit 0x80 plus the lacing bits 0x06. Laced frames are an error
  // with a message, not a missing window.
  Staged laced(segment(cat({tracks({vp9}), cluster(0, simple_block(1, 0, 0x86, {1}))})));
  EXPECT_EQ(laced.error(0, 1000), "laced video frames");
  // A BlockGroup (0xA0) that carries kUnknown1 in place of a normal size, around a Block (0xA1).
  // The read must succeed and report no window, because window() also fails the test on an error.
  Bytes odd = cat({id(0xA0), kUnknown1, el(0xA1, block_body(1, 0, 0, {1}))});
  EXPECT_FALSE(Staged(segment(cat({tracks({vp9}), cluster(0, odd)}))).window(0, 1000));
  EXPECT_FALSE(Staged(segment(tracks({Track{.type = 2, .codec = "A_OPUS"}}))).window(0, 1000));
}

TEST(DecodeWindowStaged, IdsAndMissingFiles) {
  Staged st(mkv_with_keys({0}));
  // An id that is not of the staged form gets its own message. The all-zero id below has the right
  // form, passes that check and fails only because no file bears its name.
  auto bad = read_decode_window(st.dir(), "../etc/passwd", 0, 1000, 0, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "That file was never staged by this app");
  auto missing = read_decode_window(st.dir(), "00000000-0000-0000-0000-000000000000", 0, 1000, 0, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  // Not a movie at all: no window.
  st.write(ebmltest::str("plain text, neither MP4 nor Matroska"));
  EXPECT_FALSE(st.window(0, 1000));
}

TEST(DecodeWindowMp4, TimestampsAndRotation) {
  // Key frame, then two frames whose composition offsets are 2 and 1 ticks.
  Trak v{.timescale = 30,
         .sizes = {4, 3, 2},
         .durations = {1, 1, 1},
         .stss = std::vector<uint32_t>{1},
         .ctts = std::vector<int32_t>{2, 2, 1},
         .entry = avc1_entry(320, 240),
         .matrix = kQuarterTurn};
  Staged st(movie({v}));
  auto w = st.window(0, 10000);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->codec, "avc1.64001F");
  EXPECT_EQ(w->codedWidth, 320u);
  EXPECT_EQ(w->codedHeight, 240u);
  EXPECT_EQ(w->rotation, 90);
  // Presentation ticks 2, 3, 3 less the smallest (2).
  EXPECT_EQ(timestamps(*w), (std::vector<int64_t>{0, 33333, 33333}));
  EXPECT_EQ(w->samples[2].durationUs, 33333u);
  // The builder fills sample 1 of the first track with 16 + 1 = 17, and its size is 3.
  EXPECT_EQ(w->samples[1].data, Bytes(3, 17));
  // A lead of 1 tick at 30 per second.
  auto lead = st.window(40, 10000);
  EXPECT_EQ(lead->leadUs, 33333);

  // The tkhd matrix decides the rotation; a payload too short for it gives 0.
  auto tkhd = [](Matrix m, uint8_t version = 0) {
    // The matrix starts at byte 40 in version 0 and at byte 52 in version 1, whose two times and
    // duration are 64-bit and so 4 bytes longer each.
    Bytes p(version == 1 ? 52 : 40, 0);
    p[0] = version;
    for (uint32_t x : m) p = cat({p, be32(x)});
    return p;
  };
  EXPECT_EQ(rotation_from_tkhd(tkhd(kIdentity)), 0);
  EXPECT_EQ(rotation_from_tkhd(tkhd(kQuarterTurn)), 90);
  EXPECT_EQ(rotation_from_tkhd(tkhd(kQuarterTurn, 1)), 90);
  // Entries are 16.16 fixed point, so 0xFFFF0000 is -1 and 0x10000 is 1. Two lines down, only one
  // axis is negated; that is a mirror image rather than a turn, and it gives 0.
  EXPECT_EQ(rotation_from_tkhd(tkhd({0, 0xFFFF0000, 0, 0x10000, 0, 0, 0, 0, 0x40000000})), 270);
  EXPECT_EQ(rotation_from_tkhd(tkhd({0xFFFF0000, 0, 0, 0, 0xFFFF0000, 0, 0, 0, 0x40000000})), 180);
  EXPECT_EQ(rotation_from_tkhd(tkhd({0xFFFF0000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000})), 0);
  Bytes short_tkhd = tkhd(kQuarterTurn);
  // A full version 0 payload has 40 + 36 = 76 bytes. At 59 the fifth matrix entry, bytes 56 to 59,
  // lacks its last byte, so no turn is reported although the first four entries are intact.
  short_tkhd.resize(59);
  EXPECT_EQ(rotation_from_tkhd(short_tkhd), 0);
  EXPECT_EQ(rotation_from_tkhd({}), 0);
}

// Pages through a window and checks that they add up to the whole window exactly once.
void expect_paging_complete(const Staged& st, uint64_t start, uint64_t max, uint64_t budget, DecodeWindowCache* cache) {
  auto whole = st.window(start, max, 0, UINT64_MAX, cache);
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->total, 1u);
  EXPECT_EQ(whole->samples.size(), whole->total);
  std::vector<DecodedSample> pages;
  int calls = 0;
  while (pages.size() < whole->total) {
    // The number of samples collected so far is the index of the next one, which is how a caller
    // asks for the following page.
    auto page = st.window(start, max, pages.size(), budget, cache);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->total, whole->total);
    // Without this check an empty page would leave pages.size() unchanged and the loop would never
    // end.
    ASSERT_FALSE(page->samples.empty());
    EXPECT_EQ(page->leadUs, whole->leadUs);
    EXPECT_EQ(page->codec, whole->codec);
    for (auto& s : page->samples) pages.push_back(std::move(s));
    ++calls;
  }
  // More than one call proves that the chosen budget really split the window; a single page would
  // test nothing about paging.
  EXPECT_GT(calls, 1);
  ASSERT_EQ(pages.size(), whole->samples.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].data, whole->samples[i].data) << i;
    EXPECT_EQ(pages[i].timestampUs, whole->samples[i].timestampUs) << i;
    EXPECT_EQ(pages[i].key, whole->samples[i].key) << i;
  }
  // Asking one past the last sample is a valid request: it yields no samples but still the same
  // total.
  auto after = st.window(start, max, whole->total, budget, cache);
  EXPECT_TRUE(after->samples.empty());
  EXPECT_EQ(after->total, whole->total);
}

TEST(DecodeWindowFixtures, PagingReturnsEverySampleOnce) {
  struct Case {
    fs::path file;
    uint64_t start, max, budget;
  };
  const Case cases[] = {{ebmltest::mkv_fixture("vp9.webm"), 2500, 1000, 8000},
                        {ebmltest::mkv_fixture("bg.mkv"), 0, 2500, 6000},
                        {ebmltest::mkv_fixture("live.webm"), 1000, 3000, 10000},
                        {mp4_fixture("avc_aac_gop2s.mp4"), 3000, 4000, 5000},
                        {probe_fixture("avc_aac.mp4"), 1500, 1000, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    Staged st(read_file(c.file));
    expect_paging_complete(st, c.start, c.max, c.budget, nullptr);
    DecodeWindowCache cache;
    expect_paging_complete(st, c.start, c.max, c.budget, &cache);
    // The full read and all its pages concern one unchanged file, so together they leave a single
    // cache entry.
    EXPECT_EQ(cache.size(), 1u);
  }
}

// The Matroska window of vp9.webm holds exactly ffprobe's packets from the key frame at
// 2 s up to the one at 4 s.
TEST(DecodeWindowFixtures, MatroskaWindowEqualsFfprobePackets) {
  const Bytes file = read_file(ebmltest::mkv_fixture("vp9.webm"));
  auto json = nlohmann::json::parse(read_file(ebmltest::mkv_fixture("vp9.webm.probe.json")));
  Staged st(file);
  auto w = st.window(2500, 1000);
  ASSERT_TRUE(w);
  std::vector<nlohmann::json> expected;
  for (const auto& p : json["packets"])
    if (p["pts"] >= 2000 && p["pts"] < 4000) expected.push_back(p);
  ASSERT_EQ(w->samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Four bytes of block header precede the frame data: a one-byte track number, two bytes of
    // relative time and the flags.
    const uint64_t pos = std::stoull(expected[i]["pos"].get<std::string>()) + 4;
    const uint64_t size = std::stoull(expected[i]["size"].get<std::string>());
    EXPECT_EQ(w->samples[i].data, Bytes(file.begin() + long(pos), file.begin() + long(pos + size))) << i;
    // The probe file's times are in milliseconds, while the window counts microseconds from its
    // key frame at 2000 ms.
    EXPECT_EQ(w->samples[i].timestampUs, (expected[i]["pts"].get<int64_t>() - 2000) * 1000) << i;
    EXPECT_EQ(w->samples[i].key, expected[i]["flags"].get<std::string>()[0] == 'K') << i;
  }
}

TEST(DecodeWindowFixtures, CacheForgetsChangedFiles) {
  DecodeWindowCache cache(1);
  Staged st(mkv_with_keys({0, 2, 4}));
  EXPECT_EQ(st.window(2500, 1000, 0, UINT64_MAX, &cache)->total, 4u);
  // The same name, other content: a rewritten file is a new inode or a new time.
  fs::remove(st.path());
  st.write(mkv_with_keys({0, 3}));
  // The new file has no key frame between 0 s and the start, and the one at 3 s comes before the
  // end at 3.5 s, so all 12 frames belong. A stale scan of the first file would give 4 again.
  EXPECT_EQ(st.window(2500, 1000, 0, UINT64_MAX, &cache)->total, 12u);  // 0 s to the end
  // This second object uses the same id in another directory. The cache was made with 1, and its
  // size stays 1 after a different file has been read.
  Staged other(read_file(probe_fixture("avc_aac.mp4")));
  ASSERT_TRUE(other.window(0, 1000, 0, UINT64_MAX, &cache));
  EXPECT_EQ(cache.size(), 1u);
}

// The MessagePack answers as the UI receives them. Regenerate with QARVO_WRITE_GOLDEN=1
// (after the tests above pass, since they tie the samples to ffprobe).
TEST(DecodeWindowFixtures, GoldenMessagePack) {
  struct Case {
    fs::path file;
    uint64_t start, max, from, budget;
    const char* golden;
  };
  // The three rows cover a page from the start, a page beginning at sample 3, and a budget of 0,
  // which still delivers one sample.
  const Case cases[] = {{ebmltest::mkv_fixture("vp9.webm"), 2500, 1000, 0, 12000, "vp9_2500_1000.window.msgpack"},
                        {probe_fixture("avc_aac.mp4"), 1500, 1000, 3, 4000, "avc_aac_1500_1000.window.msgpack"},
                        {probe_fixture("avc_rot.mp4"), 0, 300, 0, 0, "avc_rot_0_300.window.msgpack"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    Staged st(read_file(c.file));
    auto w = st.window(c.start, c.max, c.from, c.budget);
    ASSERT_TRUE(w);
    auto bytes = qarvo::api_client::encode_decode_window(w);
    ASSERT_TRUE(bytes.ok());
    const fs::path golden = probe_fixture(c.golden);
    // When the variable is set the file is written first, so the comparison below then only
    // confirms that the bytes came back from disk.
    if (std::getenv("QARVO_WRITE_GOLDEN")) {
      write_file(golden, *bytes);
    }
    EXPECT_EQ(*bytes, read_file(golden));
  }
  // No window is encoded as 0xC0, the MessagePack nil, so the receiver can tell it from an empty
  // page.
  EXPECT_EQ(*qarvo::api_client::encode_decode_window(std::nullopt), Bytes{0xC0});
}

TEST(NeededRanges, Merging) {
  using R = NeededRange;
  // Ranges are joined when the gap is at most 65536 bytes: 67036 - 1500 is exactly that, while
  // 67037 in the next check is one more and stays apart.
  EXPECT_EQ(merge_needed_ranges({{67036, 67100}, {1000, 1500}}), (std::vector<R>{{1000, 67100}}));
  EXPECT_EQ(merge_needed_ranges({{1000, 1500}, {67037, 67100}}), (std::vector<R>{{1000, 1500}, {67037, 67100}}));
  // Input may be unsorted, nested or overlapping: the three small ranges collapse into 5 to 50,
  // and the gap of 99950 keeps the last one separate.
  EXPECT_EQ(merge_needed_ranges({{10, 20}, {5, 50}, {10, 15}, {100000, 100001}}),
            (std::vector<R>{{5, 50}, {100000, 100001}}));
  EXPECT_EQ(needed_ranges_json(std::vector<R>{{1, 2}, {70000, 70010}}), "[[1,2],[70000,70010]]");
  EXPECT_EQ(needed_ranges_json(std::nullopt), "null");
}

// Cuts out the moov box alone, because compute_needed_ranges works from that box and is told the
// file size separately.
Bytes moov_of(const Bytes& file) {
  MemoryInput m{file, 0};
  auto moov = find_mp4_box_in_memory(m, 0, file.size(), fourcc("moov"));
  EXPECT_TRUE(moov.ok() && *moov);
  return Bytes(file.begin() + long((*moov)->start), file.begin() + long((*moov)->end));
}

Bytes trim(const fs::path& p, uint64_t start, uint64_t max) {
  MediaFile f = open_file(p);
  MemorySink out;
  auto r = trim_mp4(f, start, max, out);
  EXPECT_TRUE(r.ok() && *r == WriteOutcome::Written);
  return out.bytes;
}

TEST(NeededRanges, SparseCopyTrimsLikeTheWholeFile) {
  for (const char* name : {"avc_aac_gop2s.mp4", "two_audio.mp4"}) {
    const Bytes file = read_file(mp4_fixture(name));
    const Bytes moov = moov_of(file);
    for (auto [start, max] : {std::pair<uint64_t, uint64_t>{0, 1000}, {3000, 4000}, {2500, 2000}, {4100, 60000}}) {
      SCOPED_TRACE(::testing::Message() << name << " start " << start << " max " << max);
      // The answer is in offsets of the whole file, not of the moov, which is why the ranges can
      // be copied below without any shift.
      auto ranges = compute_needed_ranges(moov, file.size(), start, max);
      ASSERT_TRUE(ranges.ok() && *ranges);
      ASSERT_FALSE((*ranges)->empty());
      // The sparse copy: the moov where it lies, the needed ranges, zeros elsewhere.
      Bytes sparse(file.size(), 0);
      MemoryInput m{file, 0};
      auto where = find_mp4_box_in_memory(m, 0, file.size(), fourcc("moov"));
      std::copy(file.begin() + long((*where)->start), file.begin() + long((*where)->end),
                sparse.begin() + long((*where)->start));
      std::copy(file.begin(), file.begin() + 64, sparse.begin());  // ftyp
      uint64_t kept = 0;
      for (const auto& r : **ranges) {
        ASSERT_LT(r.start, r.end);
        ASSERT_LE(r.end, file.size());
        std::copy(file.begin() + long(r.start), file.begin() + long(r.end), sparse.begin() + long(r.start));
        kept += r.end - r.start;
      }
      // Of the four windows only 2500 with 2000 meets this condition. It stops an answer that
      // simply names the whole file from passing, which the byte comparison alone would accept.
      if (start > 0 && max <= 2000) {
        EXPECT_LT(kept, file.size() / 2);
      }
      ebmltest::TempFile whole(file), partial(sparse);
      EXPECT_EQ(trim(partial.path(), start, max), trim(whole.path(), start, max));
    }
  }
}

TEST(NeededRanges, NullAnswersAndErrors) {
  Trak v{.timescale = 1000, .sizes = {10, 20}, .durations = {500, 500}, .entry = avc1_entry(64, 64)};
  // mdat is the last box, so the last sample ends at the last byte of the file; a size given as
  // one byte less already puts that sample out of reach.
  const Bytes file = movie({v});
  const Bytes m = moov_of(file);
  auto ok = compute_needed_ranges(m, file.size(), 0, 1000);
  ASSERT_TRUE(ok.ok() && *ok);
  // The two samples lie next to each other in one chunk, so they form a single range of 10 + 20 =
  // 30 bytes.
  EXPECT_EQ((*ok)->size(), 1u);
  EXPECT_EQ((**ok)[0].end - (**ok)[0].start, 30u);
  // A file shorter than the samples, no moov, no video track: null.
  EXPECT_FALSE(*compute_needed_ranges(m, file.size() - 1, 0, 1000));
  EXPECT_FALSE(*compute_needed_ranges(ebmltest::str("nothing here"), 100, 0, 1000));
  Trak sound{.handler = "soun", .timescale = 1000, .sizes = {10}, .durations = {500}, .entry = mp4a_entry(0x40)};
  EXPECT_FALSE(*compute_needed_ranges(moov_of(movie({sound})), 10000, 0, 1000));
  // An mvhd above 16 MiB.
  Bytes huge = box("moov", box("mvhd", Bytes(kMaxBoxPayload + 1, 0)));
  auto err = compute_needed_ranges(huge, huge.size(), 0, 1000);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message, "A video header box is too large");
}

TEST(Base64Field, DecodesAndNamesFailures) {
  struct Case {
    const char* text;
    // Empty optional means that decoding must fail with the given message; the empty text is
    // different, since it decodes successfully to zero bytes.
    std::optional<std::string> decoded;
    const char* error;
  };
  // Messages give the character as its decimal ASCII code and a zero-based offset: the "!" in
  // "TW!u" is 33 at offset 2. Unused bits must be zero: in "TR==" the R is 17, binary 010001, and
  // its low four bits belong to no byte, whereas Q is 16 and passes. A line break is not skipped,
  // and padding may stand only at the end.
  const Case cases[] = {
      {"", std::string(""), ""},
      {"TWFu", std::string("Man"), ""},
      {"TWE=", std::string("Ma"), ""},
      {"TQ==", std::string("M"), ""},
      {"TQ", std::nullopt, "Invalid padding"},
      {"TQ=", std::nullopt, "Invalid padding"},
      {"TWFuT", std::nullopt, "Invalid input length: 5"},
      {"TW!u", std::nullopt, "Invalid symbol 33, offset 2."},
      {"TQ==TQ==", std::nullopt, "Invalid symbol 61, offset 2."},
      {"TR==", std::nullopt, "Invalid last symbol 82, offset 1."},
      {"TWF=", std::nullopt, "Invalid last symbol 70, offset 2."},
      {"TWFu\n", std::nullopt, "Invalid symbol 10, offset 4."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_base64_field(c.text);
    ASSERT_EQ(r.ok(), c.decoded.has_value());
    if (r.ok()) {
      EXPECT_EQ(*r, Bytes(c.decoded->begin(), c.decoded->end()));
    } else {
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  EXPECT_EQ(video_untrimmable_error().message, "video_untrimmable");
}

}  // namespace
