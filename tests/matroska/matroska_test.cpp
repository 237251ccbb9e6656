// Matroska reading: EBML headers, the Segment's headers, the video track entry and the
// frame scan, on built structures and on files made by ffmpeg and mkvmerge (checked
// against ffprobe's packet table).

#include <gtest/gtest.h>

#include "codec/json_document.hpp"
#include "src/media/video/mkv_reader.hpp"
#include "tests/matroska/ebml_builder.hpp"

namespace {

using namespace qarvo::media;
using namespace ebmltest;
using Kind = EbmlElementHeader::Kind;

// Uses EXPECT because ASSERT returns void and cannot be used in a function with a result. After a
// failure the caller gets a default MediaFile and the test is already marked failed.
MediaFile open(const fs::path& p) {
  auto f = MediaFile::open(p.string());
  EXPECT_TRUE(f.ok()) << p;
  return f.ok() ? std::move(*f) : MediaFile();
}

// Memory and file forms must agree on every header.
EbmlElementHeader both(const Bytes& b, uint64_t pos, uint64_t limit) {
  EbmlElementHeader mem = read_ebml_element_header(b, pos, limit);
  // The same bytes go through a real file. Since the two results are compared here, a caller that
  // checks the returned memory result covers the file form as well.
  TempFile t(b);
  MediaFile f = open(t.path());
  auto file = read_ebml_element_header(f, pos, limit);
  EXPECT_TRUE(file.ok());
  if (file.ok()) {
    EXPECT_EQ(*file, mem);
  }
  return mem;
}

// Each header is read at position 0. `limit` is independent of the number of bytes present, so the
// table can tell a header cut by the limit from one cut by the end of the data.
TEST(MatroskaHeader, SizesIdsAndLimits) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t limit;
    Kind kind;
    uint32_t id;
    uint64_t data_start, end;
  };
  // `data_start` is the ID length plus the size length, so a four-byte ID with an eight-byte size
  // gives 12, the longest header accepted here. A five-byte ID with the same size would need 13
  // and is refused, though with a one-byte size it passes and starts its data at 6.
  const Case cases[] = {
      {"one-byte unknown size", {0xA3, 0xFF}, 100, Kind::UnknownSize, 0xA3, 2, 0},
      {"eight-byte unknown size", cat({{0x1F, 0x43, 0xB6, 0x75}, kUnknown8}), 100, Kind::UnknownSize, 0x1F43B675, 12,
       0},
      {"two-byte size 0", {0xA3, 0x40, 0x00}, 3, Kind::Known, 0xA3, 3, 3},
      {"end exactly at the limit", {0xA3, 0x82, 1, 2}, 4, Kind::Known, 0xA3, 2, 4},
      {"end one past the limit", {0xA3, 0x83, 1, 2, 3}, 4, Kind::None, 0, 0, 0},
      {"first byte 0", {0x00, 0x81, 0}, 100, Kind::None, 0, 0, 0},
      {"size byte 0", {0xA3, 0x00}, 100, Kind::None, 0, 0, 0},
      {"size missing", {0x1A, 0x45, 0xDF, 0xA3}, 100, Kind::None, 0, 0, 0},
      {"ID cut short", {0x1A, 0x45}, 100, Kind::None, 0, 0, 0},
      {"five-byte ID keeps its last four bytes",
       {0x08, 0x11, 0x22, 0x33, 0x44, 0x80},
       100,
       Kind::Known,
       0x11223344,
       6,
       6},
      {"five-byte ID and eight-byte size need 13 bytes", cat({{0x08, 1, 2, 3, 4}, {0x01, 0, 0, 0, 0, 0, 0, 0}}), 100,
       Kind::None, 0, 0, 0},
      {"limit cuts the header", {0xA3, 0x40, 0x00}, 2, Kind::None, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = both(c.bytes, 0, c.limit);
    EXPECT_EQ(h.kind, c.kind);
    // A refused header is judged by its kind alone; the zeros in those rows are not compared.
    if (c.kind == Kind::None) continue;
    EXPECT_EQ(h.id, c.id);
    EXPECT_EQ(h.data_start, c.data_start);
    // An element of unknown size has no end to check, so `end` matters only for known sizes.
    if (c.kind == Kind::Known) {
      EXPECT_EQ(h.end, c.end);
    }
  }
}

TEST(MatroskaHeader, PayloadCapAndErrors) {
  const uint64_t cap = kMaxMatroskaPayload;
  // Forcing a four-byte size keeps the header the same length here and in the oversized case
  // below, so the two inputs differ only in the declared size and one payload byte.
  Bytes exact = cat({{0x15, 0x49, 0xA9, 0x66}, size_vint(cap, 4)});
  exact.resize(exact.size() + cap, 7);
  auto h = read_ebml_element_header(exact, 0, exact.size());
  ASSERT_TRUE(h.known());
  auto p = read_matroska_element(exact, h);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->size(), cap);

  Bytes over = cat({{0x15, 0x49, 0xA9, 0x66}, size_vint(cap + 1, 4)});
  over.resize(over.size() + cap + 1, 7);
  // The header is passed on without a check of its own, because the refusal is expected from the
  // payload read, with the error naming the size.
  auto big = read_matroska_element(over, read_ebml_element_header(over, 0, over.size()));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, IoKind::InvalidData);
  EXPECT_EQ(big.error().message, "a Matroska header element is too large");

  // The header parses, but the payload read has no length to go by and must refuse instead of
  // taking the rest of the buffer.
  Bytes unknown = {0xA3, 0xFF, 1, 2};
  auto u = read_matroska_element(unknown, read_ebml_element_header(unknown, 0, 4));
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().message, "an element of unknown size");

  // A header whose limit was larger than the file: the payload runs out.
  Bytes cut = {0xE7, 0x84, 1, 2};
  // The size byte 0x84 declares 4 bytes, so the element ends at 2 + 4 = 6. That is within the
  // limit of 100, and the header passes; only the payload read finds that 2 bytes are there.
  TempFile t(cut);
  MediaFile f = open(t.path());
  auto hf = read_ebml_element_header(f, 0, 100);
  ASSERT_TRUE(hf.ok() && hf->known());
  auto short_read = read_matroska_element(f, *hf);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error().kind, IoKind::UnexpectedEof);
  EXPECT_EQ(short_read.error().message, "failed to fill whole buffer");
}

// Reads the headers from memory and from a file, requires equal results and returns the memory
// one. An empty result means the bytes were not taken as Matroska; a read error also returns
// empty, but it has failed the test by then.
std::optional<MatroskaSegment> headers_of(const Bytes& b) {
  auto mem = read_matroska_headers(b);
  EXPECT_TRUE(mem.ok());
  TempFile t(b);
  MediaFile f = open(t.path());
  auto file = read_matroska_headers(f, b.size());
  EXPECT_TRUE(file.ok());
  // Both results must hold a value before they are dereferenced, so a failed read shows up as a
  // failed expectation and not as undefined behaviour.
  if (mem.ok() && file.ok()) {
    EXPECT_EQ(mem->has_value(), file->has_value());
    if (*mem && *file) {
      EXPECT_EQ((*mem)->video, (*file)->video);
      EXPECT_EQ((*mem)->timecode_scale, (*file)->timecode_scale);
      EXPECT_EQ((*mem)->duration, (*file)->duration);
      EXPECT_EQ((*mem)->limit, (*file)->limit);
    }
  }
  return mem.ok() ? *mem : std::nullopt;
}

TEST(MatroskaHeaders, InfoValues) {
  Track v;
  struct Case {
    const char* name;
    Bytes info;
    uint64_t scale;
    std::optional<double> duration;
  };
  // 40 8F 40 00... is 1000.0 as a double and 44 7A 00 00 is 1000.0 as a float. The first row also
  // shows that the duration stays in timecode ticks: a scale of 500000 leaves it at 1000.0. Values
  // of a wrong length are ignored one by one.
  const Case cases[] = {
      {"8-byte duration",
       el(0x1549A966, cat({uint_el(0x2AD7B1, 500000), el(0x4489, {0x40, 0x8F, 0x40, 0, 0, 0, 0, 0})})), 500000, 1000.0},
      {"4-byte duration", el(0x1549A966, el(0x4489, {0x44, 0x7A, 0x00, 0x00})), 1000000, 1000.0},
      {"3-byte duration", el(0x1549A966, el(0x4489, {0x44, 0x7A, 0x00})), 1000000, std::nullopt},
      {"scale 0 keeps the default", el(0x1549A966, uint_el(0x2AD7B1, 0)), 1000000, std::nullopt},
      {"9-byte scale keeps the default", el(0x1549A966, el(0x2AD7B1, Bytes(9, 1))), 1000000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Tracks follows Info, so finding the video track also proves that a bad Info value does not
    // stop the walk.
    auto seg = headers_of(segment(cat({c.info, tracks({v})})));
    ASSERT_TRUE(seg);
    EXPECT_EQ(seg->timecode_scale, c.scale);
    EXPECT_EQ(seg->duration, c.duration);
    ASSERT_TRUE(seg->video);
  }
}

TEST(MatroskaHeaders, TrackEntries) {
  // The audio entry comes first, so getting track 2 below shows that the track type decides and
  // not the order of entries.
  Track audio{.number = 1, .type = 2, .codec = "A_OPUS"};
  Track video{.number = 2, .type = 1, .codec = "V_VP9", .width = 1920, .height = 1080, .display_width = 1440};
  auto seg = headers_of(segment(cat({info(), tracks({audio, video})})));
  ASSERT_TRUE(seg && seg->video);
  EXPECT_EQ(seg->video->track_number, 2u);
  EXPECT_EQ(seg->video->pixel_width, 1920u);
  EXPECT_EQ(seg->video->display_width, 1440u);
  // The builder has no field for DisplayHeight, so it must come back unset and not be filled in
  // from PixelHeight.
  EXPECT_FALSE(seg->video->display_height);

  // PixelWidth beyond 32 bits refuses the track; DisplayWidth beyond 32 bits is dropped.
  Track wide = video;
  // This is 2^32, one more than 32 bits can hold, and it is written as five bytes.
  wide.width = 0x100000000;
  EXPECT_FALSE(headers_of(segment(tracks({wide})))->video);
  Track shown = video;
  shown.display_width = 0x100000000;
  auto s2 = headers_of(segment(tracks({shown})));
  ASSERT_TRUE(s2->video);
  EXPECT_FALSE(s2->video->display_width);

  // Trailing NULs leave the codec ID; invalid UTF-8 becomes U+FFFD.
  Track nul = video;
  // The explicit length of 7 keeps the two NULs in the string; without it, construction would stop
  // after "V_VP9".
  nul.codec = std::string("V_VP9\0\0", 7);
  EXPECT_EQ(headers_of(segment(tracks({nul})))->video->codec_id, "V_VP9");
  Track bad = video;
  // C3 announces a two-byte sequence, but "(" cannot continue it. Only the C3 is replaced, and the
  // "(" after it must survive.
  bad.codec = "V_\xC3(X";
  EXPECT_EQ(headers_of(segment(tracks({bad})))->video->codec_id, "V_\xEF\xBF\xBD(X");

  // Zero sizes and a zero track number give no track.
  Track zero = video;
  zero.height = 0;
  EXPECT_FALSE(headers_of(segment(tracks({zero})))->video);
  Track no_number = video;
  no_number.number = 0;
  EXPECT_FALSE(headers_of(segment(tracks({no_number})))->video);

  // The last Tracks element decides, also when it has no video.
  EXPECT_FALSE(headers_of(segment(cat({tracks({video}), tracks({audio})})))->video);
  // A TrackNumber of 9 bytes refuses the entry.
  Bytes entry =
      el(0xAE, cat({el(0xD7, Bytes(9, 1)), uint_el(0x83, 1), el(0xE0, cat({uint_el(0xB0, 2), uint_el(0xBA, 2)}))}));
  // The reader takes the entry's payload without its header. Skipping 2 bytes is right only while
  // the payload is below 127 bytes (here 22), so that AE is followed by a one-byte size.
  EXPECT_FALSE(read_matroska_track_entry(Bytes(entry.begin() + 2, entry.end())));
}

TEST(MatroskaHeaders, NotMatroskaAndWalkEnds) {
  // EBML header followed by a Cluster instead of a Segment.
  EXPECT_FALSE(headers_of(cat({ebml_head(), cluster(0, {})})));
  // The ID is complete, but a size byte of 0 has no marker bit in it, so no header can be read.
  EXPECT_FALSE(headers_of(Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x00}));
  EXPECT_FALSE(headers_of(str("not a matroska file at all")));
  // Tracks after the first Cluster are never reached.
  Track v;
  auto seg = headers_of(segment(cat({info(), cluster(0, {}), tracks({v})})));
  // The Segment itself is still reported; only its video track is absent.
  ASSERT_TRUE(seg);
  EXPECT_FALSE(seg->video);
  // An unknown-size Segment runs to the end of the source.
  Bytes live = cat({ebml_head(), id(0x18538067), kUnknown8, tracks({v})});
  auto l = headers_of(live);
  ASSERT_TRUE(l && l->video);
  // With no declared size, the limit has to come from the length of the source.
  EXPECT_EQ(l->limit, live.size());
}

// Holds one of three outcomes: the frames, an error, or neither when the scan ends without a
// result. Tests check both fields to tell the last two apart.
struct Scan {
  std::optional<std::vector<MatroskaFrame>> frames;
  std::optional<IoError> error;
};
Scan scan(const Bytes& b) {
  TempFile t(b);
  MediaFile f = open(t.path());
  auto seg = read_matroska_headers(f, b.size());
  EXPECT_TRUE(seg.ok() && *seg);
  // Returning early avoids dereferencing an absent Segment. The expectation above has already
  // failed, so this empty Scan cannot pass for a scan without a result.
  if (!seg.ok() || !*seg) return {};
  auto r = scan_matroska_frames(f, **seg);
  if (!r.ok()) return {std::nullopt, r.error()};
  // `*r` is itself optional, so a successful call may still leave `frames` empty.
  return {*r, std::nullopt};
}

TEST(MatroskaScan, BlocksAndKeyFlags) {
  Track v;
  // Six blocks give five frames. The block of track 2 has lacing bits set (0x82), yet it must be
  // skipped without an error because it is not the video track.
  Bytes blocks = cat({simple_block(1, 0, 0x80, {1, 2, 3}), simple_block(2, 0, 0x82, {9}),  // laced other track
                      simple_block(1, 33, 0x00, {4, 5}), block_group(1, 66, {6}, true),
                      block_group(1, 100, {7, 8}, false), simple_block(1, -1, 0x80, {})});
  Bytes file = segment(cat({info(), tracks({v}), cluster(5000, blocks)}));
  auto s = scan(file);
  ASSERT_FALSE(s.error);
  ASSERT_TRUE(s.frames);
  ASSERT_EQ(s.frames->size(), 5u);
  const auto& f = *s.frames;
  // Time is (cluster time + relative time) * scale: (5000 + 0) * 1000000 ns. The next block, at
  // 33, gives 5033000000.
  EXPECT_EQ(f[0].time_ns, 5000000000);
  EXPECT_TRUE(f[0].key);
  EXPECT_EQ(f[0].size, 3u);
  // Positions count from the start of the whole file, so indexing the input must give the first
  // payload byte.
  EXPECT_EQ(file[f[0].position], 1);
  EXPECT_FALSE(f[1].key);
  EXPECT_EQ(f[1].time_ns, 5033000000);
  EXPECT_FALSE(f[2].key);  // a ReferenceBlock
  EXPECT_EQ(file[f[2].position], 6);
  EXPECT_TRUE(f[3].key);  // no ReferenceBlock
  EXPECT_EQ(f[3].size, 2u);
  EXPECT_EQ(file[f[3].position], 7);
  // The relative timecode is signed: 5000 - 1 = 4999 ticks. Frames stay in file order even though
  // this one is the earliest, and an empty payload still counts as a frame.
  EXPECT_EQ(f[4].time_ns, 4999000000);
  EXPECT_EQ(f[4].size, 0u);
}

TEST(MatroskaScan, LacingUnknownSizesAndTimecodes) {
  Track v;
  // The same lacing bits that were harmless on another track stop the scan when they are on the
  // video track.
  auto laced = scan(segment(cat({tracks({v}), cluster(0, simple_block(1, 0, 0x82, {1}))})));
  ASSERT_TRUE(laced.error);
  EXPECT_EQ(laced.error->kind, IoKind::InvalidData);
  EXPECT_EQ(laced.error->message, "laced video frames");

  // An unknown-size Cluster ends where the next Cluster begins; both are scanned.
  Bytes open_cluster = cat({id(0x1F43B675), kUnknown1, uint_el(0xE7, 10), simple_block(1, 0, 0x80, {1})});
  auto two = scan(segment(cat({tracks({v}), open_cluster, cluster(20, simple_block(1, 0, 0x80, {2}))})));
  ASSERT_TRUE(two.frames);
  ASSERT_EQ(two.frames->size(), 2u);
  // There is no Info element here, so the default scale of 1000000 applies and Timecode 10 becomes
  // 10000000 ns.
  EXPECT_EQ((*two.frames)[0].time_ns, 10000000);
  EXPECT_EQ((*two.frames)[1].time_ns, 20000000);

  // A block of unknown size inside a Cluster: no result.
  Bytes odd = cat({id(0xA3), kUnknown1, Bytes{0x81, 0, 0, 0x80, 1}});
  auto none = scan(segment(cat({tracks({v}), cluster(0, odd)})));
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(none.frames);

  // A negative 8-byte Timecode gives 0; a huge one saturates.
  auto neg = scan(segment(
      cat({tracks({v}), el(0x1F43B675, cat({el(0xE7, {0xFF, 0, 0, 0, 0, 0, 0, 1}), simple_block(1, 5, 0x80, {1})}))})));
  ASSERT_TRUE(neg.frames);
  // The cluster time counts as 0 and the block's own 5 ticks are still added.
  EXPECT_EQ((*neg.frames)[0].time_ns, 5000000);
  auto huge = scan(segment(
      cat({tracks({v}), el(0x1F43B675, cat({el(0xE7, {0x7F, 0, 0, 0, 0, 0, 0, 0}), simple_block(1, 5, 0x80, {1})}))})));
  ASSERT_TRUE(huge.frames);
  // Multiplying this Timecode by the scale goes past 64 bits, so the result must stop at the
  // maximum and not wrap to a negative time.
  EXPECT_EQ((*huge.frames)[0].time_ns, INT64_MAX);
}

// Each fixture's frames equal ffprobe's packets: the frame data follows the block
// header (track number 1 in one byte, timecode, flags), so it starts 4 bytes after
// ffprobe's packet position.
TEST(MatroskaScan, FramesEqualFfprobe) {
  for (const char* name : {"vp9.webm", "h264.mkv", "bg.mkv", "live.webm"}) {
    SCOPED_TRACE(name);
    auto probe = nlohmann::json::parse(read_file(mkv_fixture(std::string(name) + ".probe.json")));
    MediaFile f = open(mkv_fixture(name));
    auto len = f.length();
    ASSERT_TRUE(len.ok());
    auto seg = read_matroska_headers(f, *len);
    ASSERT_TRUE(seg.ok() && *seg && (*seg)->video);
    auto frames = scan_matroska_frames(f, **seg);
    ASSERT_TRUE(frames.ok() && *frames);
    const auto& packets = probe["packets"];
    // The counts must match before the loop, because it indexes the frames by packet number.
    ASSERT_EQ((*frames)->size(), packets.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      const auto& p = packets[i];
      const auto& fr = (**frames)[i];
      // ffprobe writes `pos` and `size` as JSON strings, hence the conversion, while `pts` is a
      // number.
      ASSERT_EQ(fr.position, std::stoull(p["pos"].get<std::string>()) + 4) << i;
      ASSERT_EQ(fr.size, std::stoull(p["size"].get<std::string>())) << i;
      ASSERT_EQ(fr.key, p["flags"].get<std::string>()[0] == 'K') << i;
      // The factor turns milliseconds into nanoseconds, so a new fixture must use a 1 ms time base
      // too.
      ASSERT_EQ(fr.time_ns, p["pts"].get<int64_t>() * 1000000) << i;
    }
  }
}

}  // namespace
