// The movie model: sample tables expanded into per-sample records, checked against
// hand-built tables and against ffprobe's packet tables for real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <new>

#include "codec/json_document.hpp"
#include "src/media/video/decode_window.hpp"
#include "src/media/video/mp4_movie.hpp"
#include "tests/mp4/mp4_test_util.hpp"

using namespace qarvo::media;
using namespace mp4test;

namespace {

// Bytes requested from operator new on this thread while a CountAllocations is alive:
// what a read of crafted tables costs, measured without timing anything.
thread_local bool g_counting = false;
thread_local uint64_t g_allocated = 0;

struct CountAllocations {
  CountAllocations() {
    g_allocated = 0;
    g_counting = true;
  }
  ~CountAllocations() { g_counting = false; }
  uint64_t bytes() const { return g_allocated; }
};

}  // namespace

// The replacements pair malloc with free; g++ cannot see that they replace the global
// pair and warns at every delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
  if (g_counting) g_allocated += n;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::optional<Mp4Movie> movie_of(const Bytes& b) {
  TempDir d;
  write_file(d.file("m.mp4"), b);
  auto f = open_file(d.file("m.mp4"));
  auto m = read_mp4_movie(f);
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().message);
  return m.ok() ? std::move(*m) : std::nullopt;
}

TrackSpec video(size_t n, uint32_t dur = 3000) {
  TrackSpec t;
  t.sizes.assign(n, 10);
  t.durations.assign(n, dur);
  return t;
}

// The mdia payload range of the first trak of a movie built in memory.
std::pair<uint64_t, uint64_t> first_mdia(MemoryInput& m) {
  auto moov = *find_mp4_box_in_memory(m, 0, m.bytes.size(), fourcc("moov"));
  auto trak = *find_mp4_box_in_memory(m, moov->payload_start, moov->end, fourcc("trak"));
  auto mdia = *find_mp4_box_in_memory(m, trak->payload_start, trak->end, fourcc("mdia"));
  return {mdia->payload_start, mdia->end};
}

TEST(Mp4Movie, HintOnlyTrackGivesNoTracks) {
  TrackSpec hint = video(3);
  hint.handler = "hint";
  auto m = movie_of(make_movie({hint}));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->tracks.empty());
  EXPECT_EQ(m->timescale, 1000u);
}

TEST(Mp4Movie, ReadsSamplesHeadersAndSyncFlags) {
  TrackSpec v = video(60);
  v.stss = std::vector<uint32_t>{1, 31};
  TrackSpec a;
  a.handler = "soun";
  a.timescale = 48000;
  a.sizes = {4, 5, 6};
  a.durations = {1024, 1024, 1024};
  Bytes file = make_movie({v, a});
  auto m = movie_of(file);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->tracks.size(), 2u);
  const auto& vs = m->tracks[0].samples;
  ASSERT_EQ(vs.size(), 60u);
  int sync = 0;
  for (const auto& s : vs) sync += s.sync;
  EXPECT_EQ(sync, 2);
  EXPECT_TRUE(vs[0].sync && vs[30].sync);
  EXPECT_EQ(vs[59].decode_time, 59u * 3000);
  const auto& as = m->tracks[1].samples;
  ASSERT_EQ(as.size(), 3u);
  EXPECT_EQ(as[0].offset, vs[59].offset + 10);  // sound data follows the video's
  EXPECT_EQ(as[2].offset, as[0].offset + 9);
  EXPECT_EQ(fourcc_view(m->tracks[1].handler), "soun");
  EXPECT_EQ(m->tracks[1].timescale, 48000u);
  EXPECT_EQ(m->tracks[0].minf_extras.size(), 1u);  // vmhd
  EXPECT_EQ(m->tracks[0].tkhd.size(), 84u);
  EXPECT_EQ(Bytes(m->ftyp.begin() + 4, m->ftyp.begin() + 8), str("ftyp"));

  v.stss.reset();
  auto all = movie_of(make_movie({v}));
  for (const auto& s : all->tracks[0].samples) EXPECT_TRUE(s.sync);
  v.stss = std::vector<uint32_t>{};
  auto none = movie_of(make_movie({v}));
  for (const auto& s : none->tracks[0].samples) EXPECT_FALSE(s.sync);
}

TEST(Mp4Movie, CompositionOffsetSignDependsOnCttsVersion) {
  Bytes stts = cat({be32(0), be32(1), be32(1), be32(3000)});
  Bytes v1 = cat({u8s({1, 0, 0, 0}), be32(1), be32(1), u8s({0xFF, 0xFF, 0xFC, 0x18})});
  Bytes v0 = cat({u8s({0, 0, 0, 0}), be32(1), be32(1), u8s({0xFF, 0xFF, 0xFC, 0x18})});
  EXPECT_EQ((*expand_sample_timing(stts, std::span<const uint8_t>(v1), std::nullopt))[0].composition_offset, -1000);
  EXPECT_EQ((*expand_sample_timing(stts, std::span<const uint8_t>(v0), std::nullopt))[0].composition_offset,
            4294966296);
  // a ctts run past the last sample, an stss number 0 or past the end: unreadable
  Bytes longer = cat({be32(0), be32(1), be32(2), be32(5)});
  EXPECT_FALSE(expand_sample_timing(stts, std::span<const uint8_t>(longer), std::nullopt));
  Bytes stss0 = cat({be32(0), be32(1), be32(0)});
  EXPECT_FALSE(expand_sample_timing(stts, std::nullopt, std::span<const uint8_t>(stss0)));
  // too many samples
  Bytes huge = cat({be32(0), be32(2), be32(0x1000000), be32(1), be32(1), be32(1)});
  EXPECT_FALSE(expand_sample_timing(huge, std::nullopt, std::nullopt));
}

TEST(Mp4Movie, StructuralFaultsMakeTheMovieUnreadable) {
  // stsz count one off from the stts total
  TrackSpec v = video(5);
  Bytes file = make_movie({v});
  Bytes bad = file;
  auto stsz = std::search(bad.begin(), bad.end(), std::begin("stsz"), std::end("stsz") - 1);
  bad[size_t(stsz - bad.begin()) + 15] = 4;  // sample count 5 -> 4
  EXPECT_FALSE(movie_of(bad));
  // last sample one byte past the end of the file
  Bytes cut(file.begin(), file.end() - 1);
  EXPECT_FALSE(movie_of(cut));
  EXPECT_TRUE(movie_of(file));
  // no moov
  EXPECT_FALSE(movie_of(ftyp_box()));
}

TEST(Mp4Movie, SampleToChunkPatternsAndChunkOffsetChoice) {
  std::vector<SampleTiming> timing(30, SampleTiming{0, 0, 1, true});
  Bytes stsz = cat({be32(0), be32(1), be32(30)});
  Bytes stsc = cat({be32(0), be32(2), be32(1), be32(10), be32(1), be32(3), be32(5), be32(1)});
  Bytes stco = cat({be32(0), be32(4), be32(100), be32(200), be32(300), be32(400)});
  auto s = build_samples(stsz, stsc, stco, 4, timing, 1000);
  ASSERT_TRUE(s);
  std::map<uint64_t, int> per_chunk;
  for (const auto& x : *s) per_chunk[x.offset / 100]++;
  EXPECT_EQ(per_chunk, (std::map<uint64_t, int>{{1, 10}, {2, 10}, {3, 5}, {4, 5}}));
  EXPECT_EQ((*s)[11].offset, 201u);
  // a sample description index other than 1
  Bytes stsc2 = cat({be32(0), be32(1), be32(1), be32(30), be32(2)});
  EXPECT_FALSE(build_samples(stsz, stsc2, stco, 4, timing, 1000));
  // too few chunks to place every sample
  Bytes stco1 = cat({be32(0), be32(1), be32(100)});
  EXPECT_FALSE(build_samples(stsz, stsc, stco1, 4, timing, 1000));

  // co64 wins over stco; a co64 whose payload is too small is passed over
  std::vector<SampleTiming> one(1, SampleTiming{0, 0, 1, true});
  Bytes tables = cat({box("stsz", cat({be32(0), be32(1), be32(1)})),
                      box("stsc", cat({be32(0), be32(1), be32(1), be32(1), be32(1)})),
                      box("stco", cat({be32(0), be32(1), be32(7)})), box("co64", cat({be32(0), be32(1), be64(9)}))});
  MemoryInput m{tables, 0};
  auto kids = *list_mp4_boxes_in_memory(m, 0, tables.size());
  EXPECT_EQ((**read_track_layout_in_memory(m, kids, one, 100))[0].offset, 9u);
  Bytes tables2 = cat({box("stsz", cat({be32(0), be32(1), be32(1)})),
                       box("stsc", cat({be32(0), be32(1), be32(1), be32(1), be32(1)})),
                       box("stco", cat({be32(0), be32(1), be32(7)})), box("co64", be32(0))});
  MemoryInput m2{tables2, 0};
  auto kids2 = *list_mp4_boxes_in_memory(m2, 0, tables2.size());
  EXPECT_EQ((**read_track_layout_in_memory(m2, kids2, one, 100))[0].offset, 7u);
}

TEST(Mp4Movie, BytesPerSecondRunningTotalsAndKeyTimes) {
  TrackSpec t;
  t.timescale = 10;
  t.sizes = {100, 50, 70};
  t.durations = {5, 16, 1};  // decode times 0, 0.5 s, 2.1 s
  Bytes file = make_movie({t});
  MemoryInput m{file, 0};
  auto [a, b] = first_mdia(m);
  std::vector<uint64_t> totals;
  ASSERT_TRUE(*add_bytes_per_second(m, a, b, totals));
  EXPECT_EQ(totals, (std::vector<uint64_t>{150, 0, 70}));
  std::vector<uint64_t> rt = running_totals(0, totals);
  EXPECT_EQ(rt, (std::vector<uint64_t>{0, 150, 150, 220}));

  auto timing = *read_track_timing_in_memory(m, a, b);
  ASSERT_TRUE(timing);
  EXPECT_EQ(key_frame_times_ms(timing->samples, timing->timescale), (std::vector<uint64_t>{0, 500, 2100}));
  auto stsd = *read_track_stsd_in_memory(m, a, b);
  ASSERT_TRUE(stsd);
  EXPECT_EQ(Bytes(stsd->begin() + 4, stsd->begin() + 8), str("stsd"));

  // a timescale of 1 and a decode time of years: the per-second table is refused
  TrackSpec far;
  far.timescale = 1;
  far.sizes = {1, 1};
  far.durations = {4000000000u, 1};
  Bytes f2 = make_movie({far});
  MemoryInput m2{f2, 0};
  auto [a2, b2] = first_mdia(m2);
  std::vector<uint64_t> t2;
  auto r = add_bytes_per_second(m2, a2, b2, t2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoKind::InvalidData);
}

// Overwrites a 32-bit field of the first box of a type, counted from its payload.
void patch32(Bytes& file, const std::string& type, size_t at, uint32_t value) {
  auto it = std::search(file.begin(), file.end(), type.begin(), type.end());
  ASSERT_NE(it, file.end()) << type;
  Bytes v = be32(value);
  std::copy(v.begin(), v.end(), it + 4 + long(at));
}

// A stts of a few bytes that claims millions of samples is refused from the other
// tables' counts and the file's size before it is expanded, in every reader.
TEST(Mp4Movie, SampleCountsTheOtherTablesCannotBackAreRefusedBeforeExpanding) {
  constexpr uint32_t kClaimed = 8351212;
  struct Case {
    const char* what;
    uint32_t samples;    // in the built track
    uint32_t stsz_size;  // common sample size written into stsz (0: the per-sample table stays)
    uint32_t stsz_count;
    uint32_t samples_per_chunk;
    uint64_t file_size;    // 0: the bytes' own length
    bool counts_disagree;  // refused without the file's size too (the probe has none)
    bool no_stsz = false;
  };
  const Case cases[] = {
      {"stsz holds fewer samples", 30, 0, 30, 30, 0, true},
      {"stsz counts them but has no room for their sizes", 30, 0, kClaimed, 30, 0, true},
      {"a common size the file cannot hold", 1, 1, kClaimed, kClaimed, 0, false},
      {"stsc places fewer", 1, 1, kClaimed, 5, uint64_t{1} << 30, true},
      {"no stsz to confirm them", 30, 0, 30, kClaimed, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = make_movie({video(c.samples)});
    patch32(file, "stts", 8, kClaimed);  // the one run's sample count
    if (c.stsz_size) patch32(file, "stsz", 4, c.stsz_size);
    patch32(file, "stsz", 8, c.stsz_count);
    patch32(file, "stsc", 12, c.samples_per_chunk);
    if (c.no_stsz)
      std::copy_n("zzzz", 4, std::search(file.begin(), file.end(), std::begin("stsz"), std::end("stsz") - 1));
    const uint64_t size = c.file_size ? c.file_size : file.size();
    TempDir d;
    write_file(d.file("m.mp4"), file);
    auto f = open_file(d.file("m.mp4"));
    MemoryInput m{file, 0};
    auto [a, b] = first_mdia(m);

    CountAllocations counted;
    if (!c.file_size) {
      auto from_file = read_mp4_movie(f);
      ASSERT_TRUE(from_file.ok());
      EXPECT_FALSE(*from_file);
    }
    auto in_memory = read_mp4_movie_in_memory(file, size);
    ASSERT_TRUE(in_memory.ok());
    EXPECT_FALSE(*in_memory);
    auto ranges = compute_needed_ranges(file, size, 0, 1000);
    ASSERT_TRUE(ranges.ok());
    EXPECT_FALSE(*ranges);
    if (c.counts_disagree) {
      auto timing = read_track_timing_in_memory(m, a, b);
      ASSERT_TRUE(timing.ok());
      EXPECT_FALSE(*timing);
    }
    // Expanding the claim would take some 200 MB for the timing alone.
    EXPECT_LT(counted.bytes(), uint64_t{1} << 20);
  }
}

TEST(Mp4Movie, QuarterTurnMatrix) {
  auto trak_with = [](std::vector<int32_t> matrix) {
    Bytes tkhd = cat({be32(0), Bytes(36, 0)});
    for (auto v : matrix) tkhd = cat({tkhd, be32(uint32_t(v))});
    return box("trak", box("tkhd", cat({tkhd, Bytes(8, 0)})));
  };
  Bytes turned = trak_with({0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000});
  Bytes unity = trak_with({0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000});
  MemoryInput m1{turned, 0}, m2{unity, 0};
  EXPECT_TRUE(*read_quarter_turn_in_memory(m1, 8, turned.size()));
  EXPECT_FALSE(*read_quarter_turn_in_memory(m2, 8, unity.size()));
  TempDir d;
  write_file(d.file("t"), turned);
  EXPECT_TRUE(*read_quarter_turn(open_file(d.file("t")), 8, turned.size()));
}

// Per-sample offsets, sizes, key flags and decode times equal ffprobe's packet tables.
TEST(Mp4Movie, MatchesFfprobePacketsForEveryFixture) {
  for (const char* name :
       {"avc_aac_gop2s", "avc_moov_end", "avc_meta_gps", "avc_negcts", "avc_sub_tmcd", "two_audio"}) {
    SCOPED_TRACE(name);
    auto f = open_file(fixture(std::string(name) + ".mp4"));
    auto movie = read_mp4_movie(f);
    ASSERT_TRUE(movie.ok() && *movie);
    std::ifstream in(fixture(std::string(name) + ".packets.json"));
    auto golden = nlohmann::json::parse(in);
    std::vector<int> av_streams;
    for (const auto& s : golden["streams"]) {
      std::string type = s["codec_type"];
      if (type == "video" || type == "audio") av_streams.push_back(s["index"]);
    }
    ASSERT_EQ(av_streams.size(), (*movie)->tracks.size());
    for (size_t t = 0; t < av_streams.size(); ++t) {
      const auto& samples = (*movie)->tracks[t].samples;
      size_t i = 0;
      int64_t first_dts = 0;
      for (const auto& p : golden["packets"]) {
        if (p["stream_index"] != av_streams[t]) continue;
        ASSERT_LT(i, samples.size());
        if (i == 0) first_dts = p["dts"];
        EXPECT_EQ(samples[i].offset, std::stoull(p["pos"].get<std::string>())) << "sample " << i;
        EXPECT_EQ(samples[i].size, std::stoull(p["size"].get<std::string>())) << "sample " << i;
        EXPECT_EQ(samples[i].sync, p["flags"].get<std::string>()[0] == 'K') << "sample " << i;
        EXPECT_EQ(int64_t(samples[i].decode_time), p["dts"].get<int64_t>() - first_dts) << "sample " << i;
        ++i;
      }
      EXPECT_EQ(i, samples.size());
    }
  }
}

}  // namespace
