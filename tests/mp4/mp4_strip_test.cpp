// The metadata strip plan and the readers that apply it; real files are checked by
// exiftool and ffmpeg after stripping.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "src/media/video/mp4_patched.hpp"
#include "src/media/video/mp4_strip.hpp"
#include "tests/mp4/mp4_test_util.hpp"

using namespace qarvo::media;
using namespace mp4test;

namespace {

constexpr uint64_t kNow = 3900000000ULL;  // an MP4 time in 2027
const std::string kFree = "free", kUdta = "udta";

Bytes zeros(size_t n) { return Bytes(n, 0); }
StripPatch zero(uint64_t a, uint64_t b) { return StripPatch{std::nullopt, a, b}; }
StripPatch repl(uint64_t a, Bytes r) {
  uint64_t b = a + r.size();
  return StripPatch{std::move(r), a, b};
}

// Plans the bytes as a file and in memory; both planners must agree.
std::optional<StripPlan> plan(const Bytes& bytes) {
  TempDir d;
  write_file(d.file("in.mp4"), bytes);
  auto f = open_file(d.file("in.mp4"));
  auto from_file = plan_mp4_metadata_strip(f, kNow);
  MemoryInput m{bytes, 0};
  auto from_memory = plan_mp4_metadata_strip_in_memory(m, kNow);
  EXPECT_TRUE(from_file.ok() && from_memory.ok());
  if (!from_file.ok() || !from_memory.ok()) return std::nullopt;
  EXPECT_EQ(*from_file, *from_memory);
  return *from_file;
}

Bytes apply_plan(const Bytes& bytes, const StripPlan& p) {
  PatchedSliceReader r(bytes, std::make_shared<const StripPlan>(p));
  Bytes out(bytes.size());
  size_t done = 0;
  while (size_t n = read_patched_slice(r, std::span<uint8_t>(out).subspan(done))) done += n;
  EXPECT_EQ(done, bytes.size());
  return out;
}

TrackSpec small_video() {
  TrackSpec t;
  t.sizes = {10, 10};
  t.durations = {3000, 3000};
  return t;
}

TEST(Mp4StripPlan, TimeConversionAndClassification) {
  EXPECT_EQ(mp4_time_from_filetime(0xD53E8000, 0x019DB1DE), 2082844800u);  // 1970-01-01
  EXPECT_EQ(mp4_time_from_filetime(0, 0), 2082844800u);                    // before 1970 counts as 0
  EXPECT_EQ(mp4_time_from_filetime(0xFFFFFFFF, 0xFFFFFFFF),
            2082844800u + 0xFFFFFFFFFFFFFFFFULL / 10000000 - 116444736000000000ULL / 10000000);
  uint64_t now = current_mp4_time();
  EXPECT_GT(now, 2082844800u + 1700000000u);
  EXPECT_EQ(classify_top_level_box(fourcc("moov")), BoxAction::DescendMoov);
  EXPECT_EQ(classify_top_level_box(fourcc("moof")), BoxAction::Keep);
  EXPECT_EQ(classify_top_level_box(fourcc("wide")), BoxAction::ZeroPayload);
  EXPECT_EQ(classify_top_level_box(fourcc("udta")), BoxAction::MakeFree);
  EXPECT_EQ(classify_child_box(BoxAction::DescendMoov, fourcc("mvex")), BoxAction::Keep);
  EXPECT_EQ(classify_child_box(BoxAction::DescendMoov, fourcc("meta")), BoxAction::MakeFree);
  EXPECT_EQ(classify_child_box(BoxAction::DescendTrak, fourcc("edts")), BoxAction::Keep);
  EXPECT_EQ(classify_child_box(BoxAction::DescendTrak, fourcc("tkhd")), BoxAction::StampTimes);
  EXPECT_EQ(classify_child_box(BoxAction::DescendMdia, fourcc("minf")), BoxAction::Keep);
  EXPECT_EQ(classify_child_box(BoxAction::Keep, fourcc("mdhd")), BoxAction::StampTimes);
  EXPECT_EQ(classify_child_box(BoxAction::DescendMdia, fourcc("udta")), BoxAction::MakeFree);
}

TEST(Mp4StripPlan, UdtaBecomesFreeAndHeaderTimesAreStamped) {
  Bytes udta = box("udta", Bytes(32, 0xAB));
  Bytes file = make_movie({small_video()}, {udta});
  auto p = plan(file);
  ASSERT_TRUE(p);
  Bytes out = apply_plan(file, *p);
  ASSERT_EQ(out.size(), file.size());
  auto at = size_t(std::search(file.begin(), file.end(), udta.begin(), udta.end()) - file.begin());
  EXPECT_EQ(Bytes(out.begin() + long(at), out.begin() + long(at + 40)), cat({be32(40), str("free"), zeros(32)}));
  // mvhd (v0) gets now twice; so do tkhd and mdhd
  for (const char* t : {"mvhd", "tkhd", "mdhd"}) {
    auto it = std::search(out.begin(), out.end(), t, t + 4);
    ASSERT_NE(it, out.end()) << t;
    EXPECT_EQ(Bytes(it + 8, it + 16), cat({be32(uint32_t(kNow)), be32(uint32_t(kNow))})) << t;
  }
  // nothing else changed
  size_t changed = 0;
  for (size_t i = 0; i < out.size(); ++i) changed += out[i] != file[i];
  EXPECT_LE(changed, 4u + 32u + 3 * 8u);
  // patches are sorted by start
  for (size_t i = 1; i < p->size(); ++i) EXPECT_LE((*p)[i - 1].start, (*p)[i].start);
}

TEST(Mp4StripPlan, StampingVersionsAndShortHeaders) {
  StripPlanner p;
  Bytes tkhd1 = box("tkhd", cat({u8s({1, 0, 0, 3}), Bytes(32, 0x11)}));
  Bytes mdhd1 = box("mdhd", cat({u8s({1, 0, 0, 0}), Bytes(15, 0x22)}));  // payload 19: too short
  Bytes mvhd0 = box("mvhd", cat({u8s({0, 0, 0, 0}), Bytes(96, 0x33)}));
  Bytes bytes = cat({tkhd1, mdhd1, mvhd0});
  MemoryInput m{bytes, 0};
  p.memory = &m;
  p.now = 0x100000000ULL;  // does not fit 32 bits
  p.input_length = bytes.size();
  ASSERT_TRUE(plan_box_children_strip_in_memory(p, 0, tkhd1.size(), BoxAction::DescendTrak).ok());
  ASSERT_EQ(p.patches.size(), 1u);
  EXPECT_EQ(p.patches[0], repl(12, cat({be64(0x100000000ULL), be64(0x100000000ULL)})));
  p.patches.clear();
  ASSERT_TRUE(plan_box_children_strip_in_memory(p, tkhd1.size(), bytes.size(), BoxAction::DescendMdia).ok());
  // mdhd untouched, mvhd inside an mdia is not a known child: it becomes free
  ASSERT_EQ(p.patches.size(), 2u);
  EXPECT_EQ(p.patches[0].start, tkhd1.size() + mdhd1.size() + 4);
  p.patches.clear();
  ASSERT_TRUE(
      plan_box_children_strip_in_memory(p, tkhd1.size() + mdhd1.size(), bytes.size(), BoxAction::DescendMoov).ok());
  ASSERT_EQ(p.patches.size(), 1u);
  EXPECT_EQ(p.patches[0], repl(tkhd1.size() + mdhd1.size() + 12, cat({be32(0xFFFFFFFF), be32(0xFFFFFFFF)})));
}

TEST(Mp4StripPlan, TopLevelBoxesAndTails) {
  Bytes base = make_movie({small_video()});
  // free with 100 payload bytes is zeroed, an 8-byte wide gets nothing, a top-level meta becomes free
  Bytes fr = box("free", Bytes(100, 9)), wide = box("wide", {}), meta = box("meta", cat({be32(0), Bytes(12, 5)}));
  Bytes file = cat({base, fr, wide, meta});
  auto p = plan(file);
  ASSERT_TRUE(p);
  Bytes out = apply_plan(file, *p);
  size_t at = base.size();
  EXPECT_EQ(Bytes(out.begin() + long(at), out.begin() + long(at + 108)), cat({be32(108), str("free"), zeros(100)}));
  EXPECT_EQ(Bytes(out.begin() + long(at + 108), out.begin() + long(at + 116)), wide);
  EXPECT_EQ(Bytes(out.begin() + long(at + 116), out.end()), cat({be32(24), str("free"), zeros(16)}));

  // five bytes of junk become zeroes; a larger tail becomes one free box
  Bytes junk5 = cat({base, u8s({1, 2, 3, 4, 5})});
  auto p5 = plan(junk5);
  ASSERT_TRUE(p5);
  EXPECT_EQ(p5->back(), zero(base.size(), base.size() + 5));
  Bytes junk = cat({base, be32(9999), str("junk"), Bytes(12, 7)});
  auto pj = plan(junk);
  ASSERT_TRUE(pj);
  Bytes junk_out = apply_plan(junk, *pj);
  EXPECT_EQ(Bytes(junk_out.begin() + long(base.size()), junk_out.end()), cat({be32(20), str("free"), zeros(12)}));
  // a tail of 5,000,000,000 bytes gets a free box whose size is 0
  StripPlanner big;
  free_range_patch(big, 100, 100 + 5000000000ULL);
  ASSERT_EQ(big.patches.size(), 2u);
  EXPECT_EQ(big.patches[0], repl(100, cat({be32(0), str("free")})));
  EXPECT_EQ(big.patches[1], zero(108, 100 + 5000000000ULL));

  // moov after mdat is planned alike; a second moov is walked too
  Bytes late = make_movie({small_video()}, {box("udta", Bytes(4, 1))}, false);
  auto pl = plan(late);
  ASSERT_TRUE(pl);
  Bytes late_out = apply_plan(late, *pl);
  EXPECT_NE(std::search(late_out.begin(), late_out.end(), kFree.begin(), kFree.end()), late_out.end());
  EXPECT_EQ(std::search(late_out.begin(), late_out.end(), kUdta.begin(), kUdta.end()), late_out.end());
  Bytes two = cat({base, box("moov", box("udta", Bytes(4, 1)))});
  auto p2 = plan(two);
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->back(), zero(base.size() + 16, base.size() + 20));
}

TEST(Mp4StripPlan, NoPlanCases) {
  EXPECT_FALSE(plan(cat({ftyp_box(), box("mdat", Bytes(20, 1))})));
  // moov after a top-level box with an impossible size
  Bytes bad = cat({ftyp_box(), be32(4), str("junk"), make_movie({small_video()})});
  EXPECT_FALSE(plan(bad));
  // a last mdat cut short is the media itself: no plan rather than a zeroed upload
  Bytes file = make_movie({small_video()});
  Bytes shortened(file.begin(), file.end() - 1);
  EXPECT_FALSE(plan(shortened));
  // ...also with moov after it
  Bytes mdat_claims_more = cat({ftyp_box(), make_movie({small_video()}), be32(1000), str("mdat"), Bytes(10, 1)});
  EXPECT_FALSE(plan(mdat_claims_more));
  Bytes real = read_file(fixture("avc_aac_gop2s.mp4"));
  real.pop_back();
  EXPECT_FALSE(plan(real));
  EXPECT_FALSE(strip_video_in_memory(real));
  // a strip of bytes in memory without moov gives none
  EXPECT_FALSE(strip_video_in_memory(cat({ftyp_box(), box("mdat", Bytes(8, 1))})));
}

// A track that is neither sound nor video: its chunks are zeroed and its trak freed.
TEST(Mp4StripPlan, OtherTracksAreEmptied) {
  TrackSpec v = small_video();
  TrackSpec meta;
  meta.handler = "meta";
  meta.sizes = {6, 7};
  meta.durations = {1, 1};
  meta.track_id = 2;
  Bytes file = make_movie({v, meta});
  auto p = plan(file);
  ASSERT_TRUE(p);
  Bytes out = apply_plan(file, *p);
  // sample bytes: video 20 bytes of 0x01 then 13 bytes of 0x02 at the end
  EXPECT_EQ(Bytes(out.end() - 13, out.end()), zeros(13));
  EXPECT_EQ(Bytes(out.end() - 33, out.end() - 13), Bytes(20, 1));
  MemoryInput m{out, 0};
  auto moov = **find_mp4_box_in_memory(m, 0, out.size(), fourcc("moov"));
  auto kids = *list_mp4_boxes_in_memory(m, moov.payload_start, moov.end);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(fourcc_view(kids[1].fourcc), "trak");
  EXPECT_EQ(fourcc_view(kids[2].fourcc), "free");
  EXPECT_EQ(Bytes(out.begin() + long(kids[2].payload_start), out.begin() + long(kids[2].end)),
            zeros(kids[2].end - kids[2].payload_start));

  // without stsz: no plan; without stbl: only the trak is freed
  auto strip_box = [](Bytes b, const std::string& type) {
    auto it = std::search(b.begin(), b.end(), type.begin(), type.end());
    std::copy_n("zzzz", 4, it);
    return b;
  };
  Bytes file_no_stsz = make_movie({meta});
  file_no_stsz = strip_box(file_no_stsz, "stsz");
  EXPECT_FALSE(plan(cat({file_no_stsz})));
  Bytes file_no_stbl = strip_box(make_movie({meta}), "stbl");
  auto ps = plan(file_no_stbl);
  ASSERT_TRUE(ps);
  Bytes no_stbl_out = apply_plan(file_no_stbl, *ps);
  EXPECT_EQ(Bytes(no_stbl_out.end() - 13, no_stbl_out.end()), Bytes(13, 1));  // samples stay: no tables to find them
}

// After the plan empties a track, no reference to it is left behind: a reference box
// naming only emptied tracks becomes "free", the whole tref when nothing else is left.
TEST(Mp4StripPlan, ReferencesToEmptiedTracksGoWithThem) {
  struct Case {
    const char* what;
    std::vector<Bytes> refs;        // the video's tref children
    std::vector<std::string> left;  // their types afterwards ("" : the tref itself is free)
  };
  const Case cases[] = {
      {"chapters only", {box("chap", be32(3))}, {""}},
      {"chapters and timecode", {box("chap", be32(3)), box("tmcd", be32(4))}, {""}},
      {"a reference to the kept sound stays", {box("chap", be32(3)), box("sync", be32(2))}, {"free", "sync"}},
      {"a list naming a kept track stays", {box("chap", cat({be32(3), be32(2)}))}, {"chap"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrackSpec v = small_video();
    Bytes refs;
    for (const auto& r : c.refs) refs = cat({refs, r});
    v.extra_trak_boxes = {box("tref", refs)};
    TrackSpec sound = small_video();
    sound.handler = "soun";
    sound.track_id = 2;
    TrackSpec text = small_video();
    text.handler = "text";
    text.track_id = 3;
    TrackSpec timecode = text;
    timecode.handler = "tmcd";
    timecode.track_id = 4;
    Bytes file = make_movie({v, sound, text, timecode});
    auto p = plan(file);
    ASSERT_TRUE(p);
    Bytes out = apply_plan(file, *p);
    ASSERT_EQ(out.size(), file.size());
    MemoryInput m{out, 0};
    auto moov = **find_mp4_box_in_memory(m, 0, out.size(), fourcc("moov"));
    auto trak = **find_mp4_box_in_memory(m, moov.payload_start, moov.end, fourcc("trak"));
    auto tref = *find_mp4_box_in_memory(m, trak.payload_start, trak.end, fourcc("tref"));
    if (c.left == std::vector<std::string>{""}) {
      EXPECT_FALSE(tref);
      continue;
    }
    ASSERT_TRUE(tref);
    auto kids = list_mp4_boxes_in_memory(m, tref->payload_start, tref->end);
    ASSERT_TRUE(kids.ok());
    std::vector<std::string> types;
    for (const auto& k : *kids) types.emplace_back(fourcc_view(k.fourcc));
    EXPECT_EQ(types, c.left);
  }
}

TEST(Mp4StripPlan, StripTablesAndChunkRanges) {
  // an oversized co64 is passed over for stco
  Bytes tables = cat({box("co64", Bytes(8388609, 0)), box("stco", cat({be32(0), be32(1), be32(7)}))});
  MemoryInput m{tables, 0};
  auto kids = *list_mp4_boxes_in_memory(m, 0, tables.size());
  EXPECT_FALSE(*read_strip_table_in_memory(m, kids, fourcc("co64")));
  EXPECT_EQ(**read_strip_table_in_memory(m, kids, fourcc("stco")), cat({be32(0), be32(1), be32(7)}));

  Bytes sizes = cat({be32(0), be32(0), be32(4), be32(10), be32(10), be32(10), be32(10)});
  // chunk 1 gets no samples when the first entry names chunk 2
  std::vector<uint64_t> chunks{100, 200, 300};
  std::vector<StscEntry> e{{2, 2}};
  auto r = sample_chunk_ranges(sizes, chunks, e, 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::pair<uint64_t, uint64_t>>{{200, 220}, {300, 320}}));
  // touching and overlapping chunks merge
  std::vector<uint64_t> touching{100, 110, 115};
  std::vector<StscEntry> one{{1, 1}, {3, 2}};
  auto t = sample_chunk_ranges(sizes, touching, one, 1000);
  EXPECT_EQ(*t, (std::vector<std::pair<uint64_t, uint64_t>>{{100, 135}}));
  // beyond the input, or past the sample count with per-sample sizes
  EXPECT_FALSE(sample_chunk_ranges(sizes, chunks, e, 310));
  Bytes constant = cat({be32(0), be32(5), be32(3)});
  auto c = sample_chunk_ranges(constant, chunks, std::vector<StscEntry>{{1, 2}}, 1000);
  EXPECT_EQ(*c, (std::vector<std::pair<uint64_t, uint64_t>>{{100, 110}, {200, 205}}));
}

TEST(Mp4PatchedRead, FileReaderOverlaysPlanAndChecksSize) {
  TempDir d;
  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);
  write_file(d.file("f"), data);
  auto plan = std::make_shared<const StripPlan>(StripPlan{repl(10, str("free")), zero(20, 30)});
  {
    PatchedFileReader r(plan, open_file(d.file("f")), 64);
    Bytes a(12), b(30), c(64);
    EXPECT_EQ(*read_patched_file(r, a), 12u);  // ends inside the replacement
    EXPECT_EQ(Bytes(a.begin() + 10, a.end()), str("fr"));
    EXPECT_EQ(*read_patched_file(r, std::span<uint8_t>()), 0u);  // asking for nothing is not the end
    EXPECT_EQ(*read_patched_file(r, std::span<uint8_t>(b).first(10)), 10u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), str("ee"));
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 10), zeros(2));
    EXPECT_EQ(*read_patched_file(r, std::span<uint8_t>(b).first(5)), 5u);  // wholly inside the zero fill
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), zeros(5));
    EXPECT_EQ(*read_patched_file(r, c), 37u);
    EXPECT_EQ(*read_patched_file(r, c), 0u);
  }
  {
    // an empty plan delivers the file unchanged; a grown file stops at the expected size
    Bytes grown = cat({data, Bytes(10, 0xEE)});
    write_file(d.file("g"), grown);
    PatchedFileReader r(std::make_shared<const StripPlan>(), open_file(d.file("g")), 64);
    Bytes all(100);
    EXPECT_EQ(*read_patched_file(r, all), 64u);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 64), data);
    EXPECT_EQ(*read_patched_file(r, all), 0u);
  }
  {
    // one byte shorter than planned
    Bytes shorter(data.begin(), data.end() - 1);
    write_file(d.file("s"), shorter);
    PatchedFileReader r(plan, open_file(d.file("s")), 64);
    Bytes all(100);
    EXPECT_EQ(*read_patched_file(r, all), 63u);
    auto e = read_patched_file(r, all);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().kind, IoKind::UnexpectedEof);
    EXPECT_EQ(e.error().message, "That file changed while it was uploading");
  }
}

TEST(Mp4PatchedRead, MpegFamilyBrands) {
  auto ftyp = [](const std::string& brand) { return cat({be32(16), str("ftyp"), str(brand), be32(0)}); };
  for (const char* b : {"iso5", "mp42", "3gp5", "qt  ", "avc1", "M4V ", "f4v ", "mmp4", "isom"})
    EXPECT_TRUE(is_mp4_family(ftyp(b))) << b;
  for (const char* b : {"heic", "mif1", "avif", "M4A "}) EXPECT_FALSE(is_mp4_family(ftyp(b))) << b;
  Bytes eleven = ftyp("isom");
  eleven.resize(11);
  EXPECT_FALSE(is_mp4_family(eleven));
  EXPECT_FALSE(is_mp4_family(cat({be32(16), str("free"), str("isom"), be32(0)})));
}

// --- real files ---

TEST(Mp4StripReal, PlannersAgreeAndRandomReadsEqualMemoryStrip) {
  for (const char* name : {"avc_meta_gps.mp4", "avc_aac_gop2s.mp4", "avc_moov_end.mp4", "avc_sub_tmcd.mp4",
                           "avc_negcts.mp4", "frag.mp4", "two_audio.mp4"}) {
    SCOPED_TRACE(name);
    Bytes bytes = read_file(fixture(name));
    auto p = plan(bytes);
    ASSERT_TRUE(p);
    auto stripped = strip_video_in_memory(bytes, kNow);
    ASSERT_TRUE(stripped);
    ASSERT_EQ(stripped->size(), bytes.size());
    std::mt19937 rng(42);
    PatchedFileReader r(std::make_shared<const StripPlan>(*p), open_file(fixture(name)), bytes.size());
    Bytes got;
    Bytes buf(65536);
    for (;;) {
      size_t want = std::uniform_int_distribution<size_t>(0, 65536)(rng);
      if (rng() % 8 == 0) want = 0;
      auto n = read_patched_file(r, std::span<uint8_t>(buf).first(want));
      ASSERT_TRUE(n.ok()) << n.error().message;
      if (*n == 0 && want > 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + long(*n));
    }
    EXPECT_EQ(got, *stripped);
  }
}

TEST(Mp4StripReal, StrippedGpsFixtureKeepsLengthLosesMetadataAndDecodes) {
  MP4_REQUIRE_TOOL("exiftool");
  MP4_REQUIRE_TOOL("ffmpeg");
  Bytes bytes = read_file(fixture("avc_meta_gps.mp4"));
  auto stripped = strip_video_in_memory(bytes);
  ASSERT_TRUE(stripped);
  EXPECT_EQ(stripped->size(), bytes.size());
  TempDir d;
  write_file(d.file("s.mp4"), *stripped);
  std::string tags = run("exiftool -a -G1 -s " + quote(d.file("s.mp4")));
  EXPECT_EQ(tags.find("GPS"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("Location"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("Title"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("Secret"), std::string::npos) << tags;
  // every remaining date other than the file system's is "now"
  time_t t = time(nullptr);
  char year[8];
  strftime(year, sizeof year, "%Y:", gmtime(&t));
  int dates = 0;
  std::istringstream lines(tags);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Date") == std::string::npos || line.rfind("[System]", 0) == 0) continue;
    ++dates;
    EXPECT_NE(line.find(std::string(": ") + year), std::string::npos) << line;
  }
  EXPECT_GE(dates, 6);
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + quote(d.file("s.mp4")) + " -f null - 2>&1"), "");
}

// QuickTime chapters are a text track that the sound and picture tracks name in their
// tref; the stripped file opens without a word about the missing chapter track, keeps
// its length and decodes to the same frames and sound.
TEST(Mp4StripReal, StrippedChapterTrackLeavesNoReferenceBehind) {
  MP4_REQUIRE_TOOL("ffmpeg");
  TempDir d;
  write_file(d.file("chapters.txt"), str(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n"));
  const auto src = d.file("chapters.mp4"), out = d.file("stripped.mp4");
  int status = 0;
  run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=30 -f lavfi -i sine=frequency=440 -i " +
          quote(d.file("chapters.txt")) +
          " -map 0:v -map 1:a -map_chapters 2 -t 2 -c:v libx264 -preset veryfast -crf 40 -pix_fmt yuv420p "
          "-c:a aac -b:a 32k " +
          quote(src) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quote(src)).find("data"),
            std::string::npos)
      << "ffmpeg wrote no chapter track";
  Bytes bytes = read_file(src);
  auto stripped = strip_video_in_memory(bytes, kNow);
  ASSERT_TRUE(stripped);
  EXPECT_EQ(stripped->size(), bytes.size());
  write_file(out, *stripped);
  EXPECT_EQ(run("ffmpeg -nostdin -v warning -i " + quote(out) + " -f null - 2>&1"), "");
  auto decoded = [](const fs::path& f) {
    return run("ffmpeg -nostdin -v quiet -i " + quote(f) + " -map 0:v -map 0:a -f framemd5 -");
  };
  const std::string frames = decoded(src);
  EXPECT_GT(frames.size(), 1000u);
  EXPECT_TRUE(decoded(out) == frames) << "the stripped file decodes to other frames or sound";
}

TEST(Mp4StripReal, StrippedSubtitleAndTimecodeTracksAreGone) {
  MP4_REQUIRE_TOOL("ffprobe");
  auto stripped = strip_video_in_memory(read_file(fixture("avc_sub_tmcd.mp4")));
  ASSERT_TRUE(stripped);
  TempDir d;
  write_file(d.file("s.mp4"), *stripped);
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quote(d.file("s.mp4"))), "video\n");
  EXPECT_EQ(run("ffmpeg -nostdin -v error -i " + quote(d.file("s.mp4")) + " -f null - 2>&1"), "");
}

}  // namespace
