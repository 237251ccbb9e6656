// The writer's boxes byte for byte, trimming at key frames and packaging re-encoded
// frames; real files are checked by ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "src/media/video/detail/bytes.hpp"
#include "src/media/video/mp4_package.hpp"
#include "src/media/video/mp4_trim.hpp"
#include "src/media/video/mp4_writer.hpp"
#include "tests/mp4/mp4_test_util.hpp"

using namespace qarvo::media;
using namespace mp4test;

namespace {

// Turns hex digits into bytes two at a time. Spaces may stand between bytes but not inside a pair,
// and a lone digit at the end is dropped.
Bytes hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Compares the fixed header builders with literal bytes. Some return a bare payload (tkhd, mdhd,
// mvhd) and others a whole box with size and type (hdlr, dinf, the stsd builders), which is why
// the offsets below start from different places.
TEST(Mp4Writer, HeaderBuildersAreByteExact) {
  // The width is wider than 16 bits on purpose: 0x10140 keeps its low half 0x0140, which is 320,
  // and appears below as 01400000 in 16.16 fixed point.
  Bytes tkhd = build_tkhd(0x10140, 240);
  ASSERT_EQ(tkhd.size(), 84u);
  EXPECT_EQ(Bytes(tkhd.begin(), tkhd.begin() + 16), hex("00000003 00000000 00000000 00000001"));
  EXPECT_EQ(Bytes(tkhd.begin() + 40, tkhd.begin() + 44), hex("00010000"));
  EXPECT_EQ(Bytes(tkhd.begin() + 72, tkhd.end()), hex("40000000 01400000 00f00000"));
  Bytes atkhd = build_audio_tkhd();
  // Sound has volume 1.0 (0100 in 8.8 fixed point) at byte 36 and a width and height of zero.
  EXPECT_EQ(Bytes(atkhd.begin() + 36, atkhd.begin() + 38), hex("0100"));
  EXPECT_EQ(Bytes(atkhd.begin() + 76, atkhd.end()), Bytes(8, 0));
  EXPECT_EQ(build_mdhd(96000), hex("00000000 00000000 00000000 00017700 00000000 55c40000"));
  Bytes hdlr = build_hdlr(fourcc("vide"), "VideoHandler");
  // The size 0x2d is 45: 8 for the header, 8 zero bytes, 4 for the handler, 12 zero bytes, and 13
  // for the name with its terminator.
  EXPECT_EQ(hdlr,
            cat({hex("0000002d"), str("hdlr"), Bytes(8, 0), str("vide"), Bytes(12, 0), str("VideoHandler"), Bytes{0}}));
  // Sizes nest: the 12-byte url entry makes dref 8 + 8 + 12 = 28 (0x1c), and dinf 36 (0x24). Flag
  // 1 on the entry means the media is in this same file.
  EXPECT_EQ(build_dinf(), cat({hex("00000024"), str("dinf"), hex("0000001c"), str("dref"), hex("00000000 00000001"),
                               hex("0000000c"), str("url "), hex("00000001")}));
  Bytes mvhd = build_mvhd(1000);
  ASSERT_EQ(mvhd.size(), 100u);
  EXPECT_EQ(Bytes(mvhd.begin() + 12, mvhd.begin() + 28), hex("000003e8 00000000 00010000 01000000"));
  EXPECT_EQ(Bytes(mvhd.end() - 4, mvhd.end()), hex("00000001"));

  Bytes avcc = hex("01640016ffe1");
  Bytes avc1 = build_avc1_stsd(320, 240, avcc);
  // 16 bytes of stsd header, version, flags and entry count, then 8 for the entry's header, 78
  // fixed bytes of a visual entry, and the avcC box with its own 8-byte header.
  ASSERT_EQ(avc1.size(), 16u + 8 + 78 + 8 + avcc.size());
  EXPECT_EQ(Bytes(avc1.begin() + 16, avc1.begin() + 24), cat({be32(8 + 78 + 8 + 6), str("avc1")}));
  // Width 320 and height 240 as 16-bit numbers, then 72 dpi both ways in 16.16 fixed point.
  EXPECT_EQ(Bytes(avc1.begin() + 24 + 24, avc1.begin() + 24 + 36), hex("014000f0 00480000 00480000"));
  EXPECT_EQ(Bytes(avc1.begin() + 24 + 74, avc1.begin() + 24 + 78), hex("0018ffff"));
  EXPECT_EQ(Bytes(avc1.end() - 14, avc1.end()), cat({be32(14), str("avcC"), avcc}));

  Bytes asc = hex("1188");
  Bytes mp4a = build_mp4a_stsd(2, 96000, asc);
  // The sample rate field has 16 bits before the point. 96000 does not fit, so it is held at 65535
  // (ffff0000); the true rate stays in mdhd.
  EXPECT_EQ(Bytes(mp4a.begin() + 24 + 16, mp4a.begin() + 24 + 28), hex("0002 0010 00000000 ffff0000"));
  // Lengths count everything nested inside: tag 04 holds 13 bytes plus the 4 of tag 05, which is
  // 17 (0x11). Tag 03 holds 3 + 19 + 3 = 25 (0x19).
  EXPECT_EQ(write_es_descriptor(asc), hex("03 19 0001 00 04 11 40 15 000000 00000000 00000000 05 02 1188 06 01 02"));
  // Descriptor lengths carry 7 bits per byte, with the top bit set on all but the last. 200 is 1 *
  // 128 + 72, so 81 48; 127 still fits in one byte, and 16384 is the first length to need three.
  Bytes d200 = write_descriptor(5, Bytes(200, 1));
  EXPECT_EQ(Bytes(d200.begin(), d200.begin() + 3), hex("05 81 48"));
  EXPECT_EQ(write_descriptor(5, Bytes(127, 1))[1], 127);
  Bytes d16k = write_descriptor(5, Bytes(16384, 1));
  EXPECT_EQ(Bytes(d16k.begin(), d16k.begin() + 4), hex("05 81 80 00"));

  // The two sides of the size limit. 4294967287 + 8 is 0xffffffff and still fits in 32 bits; one
  // byte more does not, so the header grows to 16 bytes and the size becomes 4294967288 + 16.
  EXPECT_EQ(mdat_header(4294967287ULL), cat({hex("ffffffff"), str("mdat")}));
  EXPECT_EQ(mdat_header(4294967288ULL), cat({hex("00000001"), str("mdat"), be64(4294967304ULL)}));
}

// A one-track movie model whose samples are given directly.
struct ModelTrack {
  Mp4Movie movie;
  // Fills in headers by hand, so that writer tests do not depend on the reader. The samples name
  // byte positions only; a test that copies data has to supply an input to match.
  ModelTrack(std::vector<Mp4Sample> samples, uint32_t timescale = 90000) {
    movie.ftyp.assign(std::begin(kDefaultFtyp), std::end(kDefaultFtyp));
    movie.mvhd = build_mvhd(1000);
    movie.timescale = 1000;
    Mp4Track t;
    t.tkhd = build_tkhd(320, 240);
    // An id other than the 1 that build_tkhd writes, so a test can tell a kept id from a
    // renumbered one.
    set_track_id(t.tkhd, 7);
    t.mdhd = build_mdhd(timescale);
    t.hdlr = build_hdlr(fourcc("vide"), "VideoHandler");
    t.stsd = build_avc1_stsd(320, 240, hex("01"));
    t.handler = fourcc("vide");
    t.timescale = timescale;
    t.samples = std::move(samples);
    movie.tracks.push_back(std::move(t));
  }
  // The id follows version and flags and two 32-bit times, which puts it at byte 12 of a version 0
  // tkhd payload.
  static void set_track_id(Bytes& tkhd, uint32_t id) { qarvo::media::detail::set32(tkhd, 12, id); }
  // Covers all samples from source 0. The result points into movie.tracks, so the model must
  // outlive it, and tracks must be added before cuts are taken because growing the vector moves
  // its elements.
  TrackCut cut(uint64_t lead = 0) const {
    return TrackCut{&movie.tracks[0], SampleRun{0, movie.tracks[0].samples.size()}, 0, lead};
  }
};

// Builds samples of 10 bytes lying back to back, with decode times that add up the durations:
// 3000, 3000, 3003 gives 0, 3000, 6000. Empty offsets mean zero and empty sync means all sync
// samples; otherwise both need an entry per duration.
std::vector<Mp4Sample> samples(std::vector<uint32_t> durations, std::vector<int64_t> offsets = {},
                               std::vector<bool> sync = {}) {
  std::vector<Mp4Sample> out;
  uint64_t t = 0;
  for (size_t i = 0; i < durations.size(); ++i) {
    out.push_back(
        Mp4Sample{i * 10, t, offsets.empty() ? 0 : offsets[i], durations[i], sync.empty() ? true : bool(sync[i]), 10});
    t += durations[i];
  }
  return out;
}

// The payload of the first box of a type anywhere below [start, end) (depth-first).
std::optional<Bytes> find_deep(const Bytes& b, uint64_t start, uint64_t end, const char (&type)[5]) {
  MemoryInput m{b, 0};
  auto kids = list_mp4_boxes_in_memory(m, start, end);
  // Bytes that do not parse as boxes count as not found, so a caller sees a missing box in both
  // cases.
  if (!kids.ok()) return std::nullopt;
  for (const auto& k : *kids) {
    if (k.fourcc == fourcc(type)) return Bytes(b.begin() + long(k.payload_start), b.begin() + long(k.end));
    // Only these types are searched inside. Children of other boxes, such as avcC within stsd, are
    // not found this way; find_child_payload serves those.
    static const char* containers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts"};
    for (const char* c : containers)
      if (fourcc_view(k.fourcc) == c)
        if (auto r = find_deep(b, k.payload_start, k.end, type)) return r;
  }
  return std::nullopt;
}

// Checks each sample table against a small model: runs in stts, sync numbers from 1 in stss, one
// chunk per cut, and no ctts or edts where they would say nothing.
TEST(Mp4Writer, SampleTablesFromKeptSamples) {
  {
    ModelTrack m(samples({3000, 3000, 3000, 3003}, {}, {true, false, false, true}));
    auto cut = m.cut();
    // One chunk position for each cut, given by the caller; it comes back in stco as 0x3e8.
    std::vector<uint64_t> off{1000};
    auto moov = build_moov(m.movie, std::span(&cut, 1), off, false, false);
    ASSERT_TRUE(moov);
    // Three samples of 3000 (0xbb8) share a run and the last one of 3003 (0xbbb) gets its own.
    EXPECT_EQ(*find_deep(*moov, 0, moov->size(), "stts"), hex("00000000 00000002 00000003 00000bb8 00000001 00000bbb"));
    EXPECT_EQ(*find_deep(*moov, 0, moov->size(), "stss"), hex("00000000 00000002 00000001 00000004"));
    EXPECT_FALSE(find_deep(*moov, 0, moov->size(), "ctts"));
    EXPECT_FALSE(find_deep(*moov, 0, moov->size(), "edts"));
    EXPECT_EQ(*find_deep(*moov, 0, moov->size(), "stsc"), hex("00000000 00000001 00000001 00000004 00000001"));
    EXPECT_EQ(*find_deep(*moov, 0, moov->size(), "stco"), hex("00000000 00000001 000003e8"));
    EXPECT_EQ(*find_deep(*moov, 0, moov->size(), "stsz"),
              hex("00000000 00000000 00000004 0000000a 0000000a 0000000a 0000000a"));
    // tkhd keeps its track id without renumbering; durations in movie and media units
    auto tkhd = *find_deep(*moov, 0, moov->size(), "tkhd");
    // The movie runs at 1000 ticks a second and the track at 90000, so 12003 ticks are 133.37
    // movie ticks, rounded down to 133 (0x85).
    EXPECT_EQ(Bytes(tkhd.begin() + 12, tkhd.begin() + 24), hex("00000007 00000000 00000085"));  // 12003 / 90
    auto mdhd = *find_deep(*moov, 0, moov->size(), "mdhd");
    EXPECT_EQ(Bytes(mdhd.begin() + 16, mdhd.begin() + 20), be32(12003));
    // 64-bit offsets, and a 32-bit offset that does not fit
    auto moov64 = build_moov(m.movie, std::span(&cut, 1), std::vector<uint64_t>{0x100000000ULL}, true, false);
    EXPECT_EQ(*find_deep(*moov64, 0, moov64->size(), "co64"), hex("00000000 00000001 00000001 00000000"));
    EXPECT_FALSE(build_moov(m.movie, std::span(&cut, 1), std::vector<uint64_t>{0x100000000ULL}, false, false));
    // Without cuts there is no movie to describe, and the result is empty.
    EXPECT_FALSE(build_moov(m.movie, {}, {}, false, false));
  }
  {
    // Offsets that are all zero or above keep ctts at version 0, while the -3000 in the second
    // model switches it to version 1, whose offsets are signed. Byte 0 of the payload is that
    // version.
    ModelTrack v0(samples({3000, 3000, 3000}, {0, 6000, 3000}));
    auto cut = v0.cut();
    auto moov = *build_moov(v0.movie, std::span(&cut, 1), std::vector<uint64_t>{0}, false, false);
    auto ctts = *find_deep(moov, 0, moov.size(), "ctts");
    EXPECT_EQ(ctts, hex("00000000 00000003 00000001 00000000 00000001 00001770 00000001 00000bb8"));
    ModelTrack v1(samples({3000, 3000, 3000}, {0, 6000, -3000}));
    auto cut1 = v1.cut();
    auto moov1 = *build_moov(v1.movie, std::span(&cut1, 1), std::vector<uint64_t>{0}, false, false);
    EXPECT_EQ((*find_deep(moov1, 0, moov1.size(), "ctts"))[0], 1);
  }
}

// The edit's media time is the smallest shown time among the kept samples plus the lead, and no
// edit list is written if that gives nothing to skip. With decode times 0, 3000, 6000 and offsets
// 3000, 9000, 3000 the samples are shown at 3000, 12000 and 9000; the smallest is 3000, so a lead
// of 1500 gives 4500.
TEST(Mp4Writer, EditListCases) {
  struct Case {
    std::vector<int64_t> offsets;
    uint64_t lead;
    std::optional<uint32_t> media_time;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, std::nullopt},            // nothing to skip
      {{0, 0, 0}, 1500, 1500},                 // lead only
      {{3000, 9000, 3000}, 0, 3000},           // B-frame delay only
      {{3000, 9000, 3000}, 1500, 4500},        // both
      {{0, 6000, -7000}, 0, std::nullopt},     // first shown frame before the key frame, no lead
      {{0, 6000, -7000}, 9000, 8000},          // ... with a lead: m + lead is still the start
      {{0, 0, 0}, 0x90000000ULL, 0x7FFFFFFF},  // kept within the signed 32-bit field
  };
  for (const auto& c : cases) {
    ModelTrack m(samples({3000, 3000, 3000}, c.offsets));
    auto cut = m.cut(c.lead);
    auto moov = *build_moov(m.movie, std::span(&cut, 1), std::vector<uint64_t>{0}, false, false);
    auto elst = find_deep(moov, 0, moov.size(), "elst");
    if (!c.media_time) {
      EXPECT_FALSE(elst) << c.lead;
      continue;
    }
    ASSERT_TRUE(elst) << c.lead;
    // The shown length in movie ticks, rounded down: a lead of 1500 leaves 7500 / 90 = 83. A lead
    // past the 9000 ticks of media leaves 0 rather than wrapping around.
    uint64_t shown = 9000 > c.lead ? (9000 - c.lead) / 90 : 0;
    EXPECT_EQ(*elst, cat({be32(0), be32(1), be32(uint32_t(shown)), be32(*c.media_time), be32(0x10000)}));
  }
}

// Frames kept only so that earlier ones decode lie after the shown part: the edit list
// ends before them, also where the shown part starts at media time 0.
TEST(Mp4Writer, TailIsLeftOutOfTheEditList) {
  struct Case {
    uint64_t lead, tail;
    uint32_t media_time, shown_ms;
  };
  // The shown length is the media less lead and tail: (9000 - 0 - 3000) / 90 is 66, and (9000 -
  // 1500 - 3000) / 90 is 50.
  const Case cases[] = {{0, 3000, 0, 66}, {1500, 3000, 1500, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    ModelTrack m(samples({3000, 3000, 3000}));
    auto cut = m.cut(c.lead);
    cut.tail = c.tail;
    auto moov = *build_moov(m.movie, std::span(&cut, 1), std::vector<uint64_t>{0}, false, false);
    auto elst = find_deep(moov, 0, moov.size(), "elst");
    ASSERT_TRUE(elst);
    EXPECT_EQ(*elst, cat({be32(0), be32(1), be32(c.shown_ms), be32(c.media_time), be32(0x10000)}));
    auto mdhd = *find_deep(moov, 0, moov.size(), "mdhd");
    EXPECT_EQ(Bytes(mdhd.begin() + 16, mdhd.begin() + 20), be32(9000));  // the media keeps every sample
  }
}

// Follows the sample bytes from two inputs into one mdat, then checks that the chunk offsets and
// track ids written in moov agree with where things ended up.
TEST(Mp4Writer, WritesFileWithCutsFromTwoSourcesAndRenumbers) {
  TempDir d;
  Bytes a(100), b(50);
  // The two inputs share no byte value (0 to 99 against 200 to 249), so a byte in the output shows
  // which file and position it came from.
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(200 + i);
  write_file(d.file("a"), a);
  write_file(d.file("b"), b);
  auto fa = open_file(d.file("a")), fb = open_file(d.file("b"));
  ModelTrack m(samples({3000, 3000, 3000}));  // offsets 0, 10, 20 in a
  // A copy of the video track, so both carry id 7 until the writer renumbers them.
  Mp4Track sound = m.movie.tracks[0];
  sound.handler = fourcc("soun");
  // Decode order runs against file order here: bytes 40 to 44 come first and 0 to 4 second, so the
  // samples cannot be copied as one block.
  sound.samples = {Mp4Sample{40, 0, 0, 1024, true, 5}, Mp4Sample{0, 1024, 0, 1024, true, 5}};  // not adjacent
  m.movie.tracks.push_back(sound);
  // Taken after the push_back above, because the cuts point at elements of tracks. The sound reads
  // from source 1, which is fb.
  std::vector<TrackCut> cuts{m.cut(), TrackCut{&m.movie.tracks[1], SampleRun{0, 2}, 1, 0}};
  const MediaFile* inputs[] = {&fa, &fb};
  MemorySink out;
  ASSERT_EQ(*write_mp4_file(inputs, m.movie, cuts, true, out), WriteOutcome::Written);
  const Bytes& o = out.bytes;
  MemoryInput mem{o, 0};
  auto top = *list_mp4_boxes_in_memory(mem, 0, o.size());
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(fourcc_view(top[0].fourcc), "ftyp");
  EXPECT_EQ(fourcc_view(top[1].fourcc), "moov");
  EXPECT_EQ(fourcc_view(top[2].fourcc), "mdat");
  // Three video samples of 10 bytes and two sound samples of 5.
  EXPECT_EQ(top[2].end - top[2].payload_start, 40u);
  Bytes data(o.begin() + long(top[2].payload_start), o.end());
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 30), Bytes(a.begin(), a.begin() + 30));
  EXPECT_EQ(Bytes(data.begin() + 30, data.begin() + 35), Bytes(b.begin() + 40, b.begin() + 45));
  EXPECT_EQ(Bytes(data.begin() + 35, data.end()), Bytes(b.begin(), b.begin() + 5));
  // the sound chunk starts where the video bytes end; track ids 1 and 2, next id 3
  MemoryInput m2{o, 0};
  auto traks = *list_mp4_boxes_in_memory(m2, top[1].payload_start, top[1].end);
  // The mvhd box and two traks, so the tracks are at index 1 and 2 below.
  ASSERT_EQ(traks.size(), 3u);
  auto stco_v = *find_deep(o, traks[1].payload_start, traks[1].end, "stco");
  auto stco_s = *find_deep(o, traks[2].payload_start, traks[2].end, "stco");
  // The first 8 bytes of the stco payload are version, flags and entry count; the single offset
  // follows.
  EXPECT_EQ(Bytes(stco_v.begin() + 8, stco_v.end()), be32(uint32_t(top[2].payload_start)));
  EXPECT_EQ(Bytes(stco_s.begin() + 8, stco_s.end()), be32(uint32_t(top[2].payload_start + 30)));
  auto tkhd2 = *find_deep(o, traks[2].payload_start, traks[2].end, "tkhd");
  EXPECT_EQ(Bytes(tkhd2.begin() + 12, tkhd2.begin() + 16), be32(2));
  auto mvhd = *find_deep(o, top[1].payload_start, top[1].end, "mvhd");
  EXPECT_EQ(Bytes(mvhd.end() - 4, mvhd.end()), be32(3));

  // an input shorter than its samples claim
  Bytes tiny(15);
  write_file(d.file("tiny"), tiny);
  auto ft = open_file(d.file("tiny"));
  const MediaFile* short_inputs[] = {&ft};
  auto cut0 = m.cut();
  MemorySink out2;
  auto r = write_mp4_file(short_inputs, m.movie, std::span(&cut0, 1), false, out2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "The video ended early");
  // a source index beyond the inputs
  TrackCut stray = m.cut();
  stray.source = 5;
  MemorySink out3;
  EXPECT_EQ(*write_mp4_file(short_inputs, m.movie, std::span(&stray, 1), false, out3), WriteOutcome::NotWritten);
}

// Records what is written and counts copied bytes without reading them, so a file of
// more than 4 GiB can be laid out without existing.
struct LayoutSink final : Mp4Sink {
  // Headers arrive here and sample data through copy_from, so bytes ends up holding the file
  // without its media.
  Result<void> write(std::span<const uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
  // The file and the offset are ignored, which lets a one-byte source stand behind samples of 2
  // GiB.
  Result<void> copy_from(const MediaFile&, uint64_t, uint64_t count) override {
    copied += count;
    return {};
  }
  Bytes bytes;
  uint64_t copied = 0;
};

// Once the file needs 64-bit offsets all tracks use co64, also the first one, whose chunk lies
// near the start of the file and would fit in 32 bits.
TEST(Mp4Writer, FilesBeyondFourGibUseSixtyFourBitOffsetsEverywhere) {
  TempDir d;
  write_file(d.file("src"), Bytes(1, 0));
  auto src = open_file(d.file("src"));
  const MediaFile* inputs[] = {&src};
  // Four samples are written in all. 4 * 0x3FFF0000 is 0xFFFC0000, which leaves 256 KiB below 4
  // GiB for the headers; 4 * 0x80000000 is 8 GiB.
  for (uint32_t size : {0x3FFF0000u, 0x80000000u}) {
    SCOPED_TRACE(size);
    ModelTrack m(samples({3000, 3000}));
    for (auto& x : m.movie.tracks[0].samples) x.size = size;
    m.movie.tracks[0].samples[1].offset = size;  // contiguous
    // Copied after the sizes and offsets are changed, so the sound is as large as the video.
    Mp4Track sound = m.movie.tracks[0];
    sound.handler = fourcc("soun");
    m.movie.tracks.push_back(sound);
    std::vector<TrackCut> cuts{m.cut(), TrackCut{&m.movie.tracks[1], SampleRun{0, 2}, 0, 0}};
    LayoutSink out;
    ASSERT_EQ(*write_mp4_file(inputs, m.movie, cuts, false, out), WriteOutcome::Written);
    EXPECT_EQ(out.copied, 4ull * size);
    bool big = size == 0x80000000u;
    MemoryInput mem{out.bytes, 0};
    auto moov = **find_mp4_box_in_memory(mem, 0, out.bytes.size(), fourcc("moov"));
    auto traks = *list_mp4_boxes_in_memory(mem, moov.payload_start, moov.end);
    ASSERT_EQ(traks.size(), 3u);
    for (size_t t = 1; t < 3; ++t) {
      EXPECT_EQ(bool(find_deep(out.bytes, traks[t].payload_start, traks[t].end, "co64")), big);
      EXPECT_EQ(bool(find_deep(out.bytes, traks[t].payload_start, traks[t].end, "stco")), !big);
    }
    // the mdat header follows the moov: 16 bytes with a 64-bit size beyond 4 GiB
    Bytes head(out.bytes.begin() + long(moov.end), out.bytes.end());
    EXPECT_EQ(head, mdat_header(4ull * size));
    EXPECT_EQ(head.size(), big ? 16u : 8u);
    if (big) {
      // The sound chunk starts after all headers and both video samples, hence the stored bytes
      // plus 2 * size.
      auto co64 = *find_deep(out.bytes, traks[2].payload_start, traks[2].end, "co64");
      EXPECT_EQ(Bytes(co64.begin() + 8, co64.end()), be64(out.bytes.size() + 2ull * size));
    }
  }
}

// --- trimming on built movies ---

TrackSpec gop_video(size_t frames, std::vector<uint32_t> keys) {
  // keys are sample numbers counted from 1, so 61 is index 60 at 2 s. An empty list still sets
  // stss and gives a video without any key frame.
  TrackSpec t;
  t.sizes.assign(frames, 10);
  t.durations.assign(frames, 3000);  // 30 fps at 90 kHz
  t.stss = keys;
  return t;
}

TrackSpec aac(double seconds, uint32_t rate = 48000) {
  TrackSpec t;
  t.handler = "soun";
  t.timescale = rate;
  // Whole frames of 1024 ticks, rounded down: 1.5 s at 44100 is 66150 ticks and gives 64 frames, a
  // little short of the time asked for.
  size_t n = size_t(seconds * rate / 1024);
  t.sizes.assign(n, 4);
  t.durations.assign(n, 1024);
  return t;
}

// Goes through a real file because the reader takes a MediaFile. File and directory are gone on
// return, so callers work with the parsed tables and not with sample data.
std::optional<Mp4Movie> movie_from(const Bytes& b) {
  TempDir d;
  write_file(d.file("m"), b);
  auto f = open_file(d.file("m"));
  return *read_mp4_movie(f);
}

// A cut starts at the last key frame at or before the chosen time, and the lead is what lies
// between them. 3000 ms is tick 270000; the key frame at index 60 is at 180000, so the lead is
// 90000.
TEST(Mp4Trim, CutVideoTrackCases) {
  auto m = movie_from(make_movie({gop_video(150, {1, 61, 121})}));  // keys at 0, 2, 4 s; 5 s long
  const Mp4Track& v = m->tracks[0];
  auto c = cut_video_track(v, 3000, 4000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->samples.first, 60u);
  EXPECT_EQ(c->key_time, 180000u);
  EXPECT_EQ(c->lead, 90000u);
  EXPECT_EQ(c->samples.count, 90u);  // to the end of the video (5 s < 3 s + 4 s)
  EXPECT_EQ(c->end, 450000u);
  auto exact = cut_video_track(v, 2000, 1000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->lead, 0u);
  EXPECT_EQ(exact->samples.count, 30u);
  // A length of zero and a start past the end both yield no cut.
  EXPECT_FALSE(cut_video_track(v, 3000, 0));
  EXPECT_FALSE(cut_video_track(v, 10000, 4000));

  auto late = movie_from(make_movie({gop_video(150, {31, 91})}));  // first key at 1 s
  // Tick 45000 comes before the first key frame, so the cut moves forward to index 30 with nothing
  // to skip.
  auto lc = cut_video_track(late->tracks[0], 500, 2000);
  ASSERT_TRUE(lc);
  EXPECT_EQ(lc->samples.first, 30u);
  EXPECT_EQ(lc->lead, 0u);
  auto nokey = movie_from(make_movie({gop_video(30, {})}));
  EXPECT_FALSE(cut_video_track(nokey->tracks[0], 0, 1000));
}

// An I picture followed by pictures shown before it (an open GOP's leading pictures) is
// not where a cut starts: the cut goes back to a key frame that all later frames follow.
TEST(Mp4Trim, OpenGopKeyFramesAreNotCutStarts) {
  // Sample 31 is decoded at 90000 but shown at 96000, while the next two are shown at 90000 and
  // 93000. They are the leading pictures, and their negative offsets need ctts version 1.
  auto open_gop = [](std::vector<uint32_t> keys) {
    TrackSpec t = gop_video(60, std::move(keys));
    t.ctts = std::vector<int32_t>(60, 0);
    (*t.ctts)[30] = 6000;  // shown at 96000, after samples 31 and 32
    (*t.ctts)[31] = (*t.ctts)[32] = -3000;
    t.ctts_version = 1;
    return movie_from(make_movie({t}));
  };
  auto m = open_gop({1, 31});
  // 1100 ms is tick 99000. The nearer key frame at index 30 has pictures shown before it, so the
  // cut goes back to index 0 and the whole 99000 becomes lead.
  auto c = cut_video_track(m->tracks[0], 1100, 1000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->samples.first, 0u);
  EXPECT_EQ(c->lead, 99000u);
  // With no clean key frame at all, the leading pictures are kept and shown first.
  auto only = open_gop({31});
  auto o = cut_video_track(only->tracks[0], 1066, 1000);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->samples.first, 30u);
  // The earliest shown time in the run, which belongs to index 31 and not to the key frame, shown
  // at 96000.
  EXPECT_EQ(o->shown_from, 90000);
  EXPECT_EQ(o->lead, 6000u);
}

// Sound is cut to whole frames within the span from the key frame to the end of the video. At 48
// kHz that is 96000 to 336000: the first kept frame is number 94, starting at 96256, and the last
// is number 327, ending at 335872.
TEST(Mp4Trim, CutAudioTracksKeepsOverlappingSound) {
  auto m = movie_from(make_movie({gop_video(300, {1, 61, 121, 181, 241}), aac(10), aac(1.5, 44100), aac(8, 44100)}));
  const Mp4Track& v = m->tracks[0];
  auto c = cut_video_track(v, 2500, 4500);  // key 2 s, lead 0.5 s, video to 7 s
  ASSERT_TRUE(c);
  EXPECT_EQ(c->end, 630000u);
  auto cuts = cut_audio_tracks(*m, v, *c, 0);
  ASSERT_EQ(cuts.size(), 2u);  // the 1.5 s track ends before the key frame
  EXPECT_EQ(cuts[0].track, &m->tracks[1]);
  EXPECT_EQ(cuts[1].track, &m->tracks[3]);
  const auto& s = m->tracks[1].samples;
  size_t first = cuts[0].samples.first;
  EXPECT_GE(s[first].decode_time, 96000u);
  EXPECT_LT(s[first - 1].decode_time, 96000u);
  const auto& last = s[first + cuts[0].samples.count - 1];
  EXPECT_LE(last.decode_time + last.duration, 336000u);
  // The next frame would run past the end of the video, so the cut is as long as it can be.
  EXPECT_GT(s[first + cuts[0].samples.count].decode_time + 1024, 336000u);
  // The chosen start of 2.5 s is 120000 sound ticks. The lead is counted from the first kept sound
  // frame, not from the video's key frame: 120000 - 96256 = 23744.
  EXPECT_EQ(cuts[0].lead, 120000u - s[first].decode_time);
}

TEST(Mp4Trim, TrimWritesEditListAtTheChosenStart) {
  TempDir d;
  write_file(d.file("in.mp4"), make_movie({gop_video(180, {1, 61, 121}), aac(6)}));
  auto in = open_file(d.file("in.mp4"));
  MemorySink out;
  ASSERT_EQ(*trim_mp4(in, 3000, 2000, out), WriteOutcome::Written);
  auto elst = find_deep(out.bytes, 0, out.bytes.size(), "elst");
  ASSERT_TRUE(elst);
  // Bytes 12 to 15 of the elst payload are the media time, after version and flags, count and
  // duration. The key frame is at 2 s, so a start at 3 s skips 90000 ticks.
  EXPECT_EQ(Bytes(elst->begin() + 12, elst->begin() + 16), be32(90000));
  MemorySink none;
  // A trim that yields nothing must leave the sink empty, not with a header and no media.
  EXPECT_EQ(*trim_mp4(in, 3000, 0, none), WriteOutcome::NotWritten);
  EXPECT_TRUE(none.bytes.empty());
  MemorySink exact;
  ASSERT_EQ(*trim_mp4(in, 2000, 1000, exact), WriteOutcome::Written);
  // the video starts on its key frame: only the sound may carry an edit list
  MemoryInput m{exact.bytes, 0};
  auto moov = **find_mp4_box_in_memory(m, 0, exact.bytes.size(), fourcc("moov"));
  // The first trak is the video. Searching inside it alone keeps an edit list of the sound track
  // from being found instead.
  auto trak = **find_mp4_box_in_memory(m, moov.payload_start, moov.end, fourcc("trak"));
  EXPECT_FALSE(find_deep(exact.bytes, trak.payload_start, trak.end, "elst"));
}

// --- real files through ffmpeg ---

double probe_number(const fs::path& f, const std::string& entries, const std::string& select = "") {
  std::string out = run("ffprobe -v error " + select + " -show_entries " + entries + " -of csv=p=0 " + quote(f));
  return std::atof(out.c_str());
}

TEST(Mp4TrimReal, TrimOfGop2sFixtureDecodesWithTheRightDurationAndEditList) {
  MP4_REQUIRE_TOOL("ffprobe");
  MP4_REQUIRE_TOOL("ffmpeg");
  TempDir d;
  auto in = open_file(fixture("avc_aac_gop2s.mp4"));
  auto out_path = d.file("trim.mp4");
  {
    // The writer lives in its own block so that it is flushed and gone before other programs read
    // the file.
    auto w = BufferedFileWriter::create(out_path.string());
    ASSERT_TRUE(w.ok());
    ASSERT_EQ(*trim_mp4(in, 3000, 4000, *w), WriteOutcome::Written);
    ASSERT_TRUE(w->flush().ok());
  }
  EXPECT_EQ(decode_errors(out_path), "");
  double duration = probe_number(out_path, "format=duration");
  // Frames are kept whole, so the length may differ from the request by up to one frame at 30 a
  // second.
  EXPECT_NEAR(duration, 4.0, 1.0 / 30 + 1e-6);
  // the edit list as the cut computes it: lead plus the smallest composition offset
  auto movie = **read_mp4_movie(in);
  const Mp4Track& v = movie.tracks[0];
  auto cut = *cut_video_track(v, 3000, 4000);
  // Finds the smallest shown time counted from the key frame. With B-frames that may lie above
  // zero even without a lead, and the edit list has to skip it too.
  int64_t m = INT64_MAX;
  for (size_t i = 0; i < cut.samples.count; ++i) {
    const auto& s = v.samples[cut.samples.first + i];
    m = std::min(m, int64_t(s.decode_time - cut.key_time) + s.composition_offset);
  }
  Bytes out = read_file(out_path);
  auto elst = find_deep(out, 0, out.size(), "elst");
  ASSERT_TRUE(elst);
  EXPECT_EQ(Bytes(elst->begin() + 12, elst->begin() + 16), be32(uint32_t(m + int64_t(cut.lead))));
  // video and sound start together at the chosen start
  double v0 = probe_number(out_path, "stream=start_time", "-select_streams v:0");
  double a0 = probe_number(out_path, "stream=start_time", "-select_streams a:0");
  EXPECT_NEAR(v0, a0, 1.0 / 30 + 1e-6);
}

TEST(Mp4TrimReal, OtherFixturesAndWindows) {
  MP4_REQUIRE_TOOL("ffprobe");
  MP4_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    uint64_t start, max;
    int audio_streams;
    double duration;
  };
  const Case cases[] = {
      {"avc_moov_end.mp4", 1000, 2000, 1, 2.0},
      {"two_audio.mp4", 1000, 1500, 2, 1.5},  // both sound tracks overlap
      {"two_audio.mp4", 4000, 2000, 1, 2.0},  // the 3 s track ends before the key frame
      {"avc_sub_tmcd.mp4", 0, 1000, 0, 1.0},  // subtitle and timecode tracks are not written
  };
  TempDir d;
  // The cases share one output name, so each trim replaces the file of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.start));
    auto in = open_file(fixture(c.name));
    auto out_path = d.file("t.mp4");
    {
      auto w = BufferedFileWriter::create(out_path.string());
      ASSERT_EQ(*trim_mp4(in, c.start, c.max, *w), WriteOutcome::Written);
      ASSERT_TRUE(w->flush().ok());
    }
    EXPECT_EQ(decode_errors(out_path), "");
    std::string types = run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quote(out_path));
    int audio = 0, other = 0;
    std::istringstream lines(types);
    for (std::string l; std::getline(lines, l);) {
      // Video is expected and not counted; whatever is neither sound nor video would be a track
      // that should have been dropped.
      if (l == "audio") ++audio;
      else if (l != "video") ++other;
    }
    EXPECT_EQ(audio, c.audio_streams) << types;
    EXPECT_EQ(other, 0) << types;
    EXPECT_NEAR(probe_number(out_path, "stream=duration", "-select_streams v:0"), c.duration, 1.0 / 30 + 1e-6);
  }
}

TEST(Mp4TrimReal, NegativeCompositionOffsetsKeepVideoAndSoundTogether) {
  MP4_REQUIRE_TOOL("ffprobe");
  MP4_REQUIRE_TOOL("ffmpeg");
  TempDir d;
  auto in = open_file(fixture("avc_negcts.mp4"));
  // The first two starts are whole seconds and the last falls between them, so the offsets are
  // tried with different window positions.
  for (uint64_t start : {0, 1000, 2500}) {
    SCOPED_TRACE(start);
    auto out_path = d.file("neg" + std::to_string(start) + ".mp4");
    {
      auto w = BufferedFileWriter::create(out_path.string());
      ASSERT_EQ(*trim_mp4(in, start, 3000, *w), WriteOutcome::Written);
      ASSERT_TRUE(w->flush().ok());
    }
    EXPECT_EQ(decode_errors(out_path), "");
    // Reads one packet from the start of the stream and takes the time of its decoded frame. That
    // is the time a player would show, after offsets and edit list are applied.
    double v0 = probe_number(out_path, "frame=pts_time", "-select_streams v:0 -read_intervals %+#1");
    double a0 = probe_number(out_path, "frame=pts_time", "-select_streams a:0 -read_intervals %+#1");
    EXPECT_NEAR(v0, a0, 1.0 / 30 + 1e-6);
  }
}

// --- packaging ---

TEST(Mp4Package, VideoTrackTimingFromTimestamps) {
  Reencoded e;
  e.width = 320;
  e.height = 240;
  e.avcc = {1};
  e.chunks = {{true, 0, 10}, {false, 66667, 20}, {false, 33333, 30}};
  auto t = build_reencoded_video_track(e);
  ASSERT_TRUE(t);
  const auto& s = t->samples;
  EXPECT_EQ(s[0].decode_time, 0u);
  EXPECT_EQ(s[1].decode_time, 2999u);
  EXPECT_EQ(s[2].decode_time, 6000u);
  EXPECT_EQ(s[0].duration, 2999u);
  EXPECT_EQ(s[1].duration, 3001u);
  // The last frame has no successor to measure against and repeats the duration before it.
  EXPECT_EQ(s[2].duration, 3001u);
  EXPECT_EQ(s[0].composition_offset, 0);
  EXPECT_EQ(s[1].composition_offset, 3001);
  EXPECT_EQ(s[2].composition_offset, -3001);
  EXPECT_EQ(s[1].offset, 10u);
  // Positions in the staged file follow from the sizes alone: 10 + 20 = 30.
  EXPECT_EQ(s[2].offset, 30u);
  // A single frame has no neighbour at all and gets 3000 ticks, a thirtieth of a second.
  e.chunks = {{true, 5, 10}};
  EXPECT_EQ(build_reencoded_video_track(e)->samples[0].duration, 3000u);
  // A video has to begin with a key frame; otherwise no track is built.
  e.chunks = {{false, 0, 10}};
  EXPECT_FALSE(build_reencoded_video_track(e));
  // 60000 s at 90 kHz is 5.4 billion ticks, more than a 32-bit duration can hold.
  e.chunks = {{true, 0, 1}, {false, 60000000000, 1}};  // a gap beyond 32 bits of ticks
  EXPECT_FALSE(build_reencoded_video_track(e));

  ReencodedAudio a{48000, 2, {0x11, 0x90}, {}};
  // All timestamps are 0, because sound is timed by counting 1024 ticks per chunk. The sizes
  // alternate between 4 and 5, so 100 chunks take 450 bytes.
  for (int i = 0; i < 100; ++i) a.chunks.push_back({false, 0, i % 2 ? 5u : 4u});
  // 60 is where the sound begins in the staged file, the sum of the video chunks 10 + 20 + 30
  // below.
  auto at = build_reencoded_audio_track(a, 60);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->samples[99].decode_time, 99u * 1024);
  EXPECT_EQ(at->samples[0].offset, 60u);
  EXPECT_EQ(at->samples[1].offset, 64u);
  EXPECT_EQ(at->timescale, 48000u);
  // packaged: sound after the video in the staged file, 102,400 ticks, a stereo 48 kHz entry
  TempDir d;
  write_file(d.file("staged"), Bytes(60 + 450, 3));
  auto staged = open_file(d.file("staged"));
  Reencoded pe;
  pe.width = 320;
  pe.height = 240;
  pe.avcc = {1};
  pe.chunks = {{true, 0, 10}, {false, 33333, 20}, {false, 66667, 30}};
  pe.audio = a;
  MemorySink out;
  ASSERT_EQ(*mux_reencoded_mp4(staged, pe, out), WriteOutcome::Written);
  auto movie = movie_from(out.bytes);
  ASSERT_TRUE(movie);
  ASSERT_EQ(movie->tracks.size(), 2u);
  EXPECT_EQ(Bytes(movie->tracks[1].mdhd.begin() + 12, movie->tracks[1].mdhd.begin() + 20),
            cat({be32(48000), be32(102400)}));
  // The low byte of the track id, which fills bytes 12 to 15.
  EXPECT_EQ(movie->tracks[1].tkhd[15], 2);
  auto mvhd = *find_deep(out.bytes, 0, out.bytes.size(), "mvhd");
  EXPECT_EQ(Bytes(mvhd.end() - 4, mvhd.end()), be32(3));
  EXPECT_EQ(Bytes(movie->tracks[1].stsd.begin() + 16 + 8 + 16, movie->tracks[1].stsd.begin() + 16 + 8 + 28),
            hex("0002 0010 00000000 bb800000"));
  // Both tracks begin at time 0 with nothing to skip, so neither needs an edit list.
  EXPECT_FALSE(find_deep(out.bytes, 0, out.bytes.size(), "elst"));
  ReencodedAudio empty = a;
  // Without its configuration bytes the sound could not be decoded, so no track is built.
  empty.config.clear();
  EXPECT_FALSE(build_reencoded_audio_track(empty, 0));
}

// The fixture's coded frames, staged the way the web view stages its own encodes.
struct StagedFromFixture {
  Reencoded edit;
  // Lies in the TempDir given to stage_fixture, which has to stay alive while the file is in use.
  fs::path staged;
  size_t video_frames = 0;
};

// Looks for the type's letters as plain bytes and takes the 32-bit size just before them. The
// first match wins, so this fits small sample descriptions, not whole files. The result is empty
// if the letters are absent or leave no room for a size.
Bytes find_child_payload(const Bytes& b, const std::string& type) {
  auto it = std::search(b.begin(), b.end(), type.begin(), type.end());
  if (it == b.end() || it - b.begin() < 4) return {};
  size_t at = size_t(it - b.begin()) - 4;
  uint32_t size = qarvo::media::detail::be32(b.data() + at);
  return Bytes(b.begin() + long(at + 8), b.begin() + long(at + size));
}

// Walks the ES descriptor (tags 03, 04, 05) to the AudioSpecificConfig.
Bytes audio_specific_config(const Bytes& esds) {
  size_t p = 4;  // version and flags
  // Steps over a tag and its length and leaves p on the contents. The length has 7 bits per byte,
  // up to four bytes: 81 48 reads as 200. A wrong tag gives 0 without moving p, so the callers
  // treat 0 as the end.
  auto header = [&](uint8_t tag) {
    if (p >= esds.size() || esds[p] != tag) return size_t(0);
    ++p;
    size_t len = 0;
    for (int i = 0; i < 4 && p < esds.size(); ++i) {
      uint8_t b = esds[p++];
      len = (len << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return len;
  };
  if (!header(0x03)) return {};
  p += 3;  // ES_ID and flags (no optional fields in these files)
  if (!header(0x04)) return {};
  // The fixed part of tag 04: object type, stream type, a 3-byte buffer size and two 4-byte bit
  // rates.
  p += 13;
  size_t len = header(0x05);
  return Bytes(esds.begin() + long(p), esds.begin() + long(p + len));
}

// Writes the coded frames back to back, all video in decode order and then all sound. The chunks
// carry sizes but no positions, so their order has to be the order of the bytes.
StagedFromFixture stage_fixture(const TempDir& d, bool with_audio) {
  StagedFromFixture s;
  auto in = open_file(fixture("avc_aac_gop2s.mp4"));
  auto movie = **read_mp4_movie(in);
  Bytes src = read_file(fixture("avc_aac_gop2s.mp4"));
  Bytes staged;
  const Mp4Track& v = movie.tracks[0];
  for (const auto& x : v.samples) {
    staged.insert(staged.end(), src.begin() + long(x.offset), src.begin() + long(x.offset + x.size));
    // The shown time, which is converted to microseconds because that is what the chunks of an
    // edit hold.
    int64_t pts = int64_t(x.decode_time) + x.composition_offset;
    s.edit.chunks.push_back({x.sync, pts * 1000000 / int64_t(v.timescale), x.size});
  }
  s.video_frames = v.samples.size();
  s.edit.width = 320;
  s.edit.height = 240;
  s.edit.avcc = find_child_payload(v.stsd, "avcC");
  if (with_audio) {
    const Mp4Track& a = movie.tracks[1];
    ReencodedAudio au;
    au.sample_rate = a.timescale;
    au.channels = 1;
    au.config = audio_specific_config(find_child_payload(a.stsd, "esds"));
    for (const auto& x : a.samples) {
      staged.insert(staged.end(), src.begin() + long(x.offset), src.begin() + long(x.offset + x.size));
      // The timestamp can stay 0: the sound track is timed by its number of frames.
      au.chunks.push_back({true, 0, x.size});
    }
    s.edit.audio = au;
  }
  // Two names, so both kinds can be staged in one directory without overwriting each other.
  s.staged = d.file(with_audio ? "staged_av" : "staged_v");
  write_file(s.staged, staged);
  return s;
}

// Has ffprobe decode the stream and count the frames that come out, rather than trusting the
// sample count in the header.
int count_frames(const fs::path& f, const std::string& stream) {
  return int(probe_number(f, "stream=nb_read_frames", "-count_frames -select_streams " + stream));
}

TEST(Mp4PackageReal, ReencodedFramesWithOwnSoundDecode) {
  MP4_REQUIRE_TOOL("ffprobe");
  MP4_REQUIRE_TOOL("ffmpeg");
  TempDir d;
  auto s = stage_fixture(d, true);
  ASSERT_GE(s.edit.audio->config.size(), 2u);
  // The top five bits, 00010, are object type 2, AAC LC; the other three begin the 4-bit rate
  // index, which continues in the next byte.
  EXPECT_EQ(s.edit.audio->config[0], 0x11);  // AAC LC, 48 kHz
  auto staged = open_file(s.staged);
  auto out_path = d.file("pkg.mp4");
  {
    auto w = BufferedFileWriter::create(out_path.string());
    ASSERT_EQ(*mux_reencoded_mp4(staged, s.edit, *w), WriteOutcome::Written);
    ASSERT_TRUE(w->flush().ok());
  }
  EXPECT_EQ(decode_errors(out_path), "");
  EXPECT_EQ(count_frames(out_path, "v:0"), int(s.video_frames));
  EXPECT_EQ(count_frames(out_path, "a:0"), int(s.edit.audio->chunks.size()));
  EXPECT_EQ(probe_number(out_path, "stream=channels", "-select_streams a:0"), 1);

  // a staged file shorter than its chunk sizes
  Bytes cut = read_file(s.staged);
  ASSERT_FALSE(cut.empty());
  // One byte less makes the last sound frame incomplete, which has to end in an error and not in a
  // shorter file.
  cut.pop_back();
  write_file(d.file("short"), cut);
  auto shortf = open_file(d.file("short"));
  MemorySink sink;
  auto r = mux_reencoded_mp4(shortf, s.edit, sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "The video ended early");
}

// The staged video is kept whole while the sound is cut from the source to the given window, so
// the frame count follows the fixture and the sound lasts 5 s.
TEST(Mp4PackageReal, ReencodedFramesWithSourceSoundDecode) {
  MP4_REQUIRE_TOOL("ffprobe");
  MP4_REQUIRE_TOOL("ffmpeg");
  TempDir d;
  auto s = stage_fixture(d, false);
  auto staged = open_file(s.staged);
  auto source = open_file(fixture("avc_aac_gop2s.mp4"));
  auto out_path = d.file("pkg_src.mp4");
  {
    auto w = BufferedFileWriter::create(out_path.string());
    ASSERT_EQ(*mux_reencoded_with_source_audio(source, staged, 2000, 5000, s.edit, *w), WriteOutcome::Written);
    ASSERT_TRUE(w->flush().ok());
  }
  EXPECT_EQ(decode_errors(out_path), "");
  EXPECT_EQ(count_frames(out_path, "v:0"), int(s.video_frames));
  Bytes out = read_file(out_path);
  auto movie = **read_mp4_movie(source);
  auto mvhd = *find_deep(out, 0, out.size(), "mvhd");
  // The movie timescale is taken over from the source and not set by the packager.
  EXPECT_EQ(Bytes(mvhd.begin() + 12, mvhd.begin() + 16), be32(movie.timescale));
  auto out_movie = movie_from(out);
  ASSERT_EQ(out_movie->tracks.size(), 2u);
  EXPECT_EQ(fourcc_view(out_movie->tracks[1].handler), "soun");
  EXPECT_EQ(out_movie->tracks[0].tkhd[15], 1);
  EXPECT_EQ(out_movie->tracks[1].tkhd[15], 2);
  double sound = probe_number(out_path, "stream=duration", "-select_streams a:0");
  // Sound is cut in whole frames, about 21 ms each at 48 kHz, so the length can be off by a frame
  // at either end.
  EXPECT_NEAR(sound, 5.0, 0.05);
}

}  // namespace

namespace {

// An id is accepted in several spellings of a UUID and turned into the lower-case form with
// hyphens, which becomes the file name. Anything else is refused as invalid input, so no part of
// the given text reaches the path unchecked.
TEST(Mp4EditRecords, StagedIdsAndMatroskaMagic) {
  const fs::path dir = "/staged";
  struct Case {
    const char* id;
    const char* name;  // empty: refused
  };
  const Case cases[] = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"../../etc/passwd", ""},
      {"0f8fad5b-d9cb-469f-a165-70867728950/", ""},
      {"0f8fad5bd9cb469fa16570867728950g", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = resolve_staged_path(dir, c.id);
    if (*c.name) {
      ASSERT_TRUE(r.ok()) << c.id;
      // The result uses the normalised name and not the text as given, so different spellings of
      // one id lead to the same file.
      EXPECT_EQ(*r, dir / c.name);
    } else {
      ASSERT_FALSE(r.ok()) << c.id;
      EXPECT_EQ(r.error().kind, IoKind::InvalidInput);
      EXPECT_EQ(r.error().message, "That file was never staged by this app");
    }
  }
  TempDir d;
  // The four bytes 1A 45 DF A3 open an EBML file, the container format of Matroska. A file too
  // short to hold them gives false, not an error.
  write_file(d.file("mkv"), u8s({0x1A, 0x45, 0xDF, 0xA3, 0x9F}));
  write_file(d.file("short"), u8s({0x1A, 0x45, 0xDF}));
  EXPECT_TRUE(*is_matroska_file(open_file(d.file("mkv"))));
  EXPECT_FALSE(*is_matroska_file(open_file(d.file("short"))));
  EXPECT_FALSE(*is_matroska_file(open_file(fixture("frag.mp4"))));
}

}  // namespace
