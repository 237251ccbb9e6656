/*
 * Extracts from a Matroska file what a frame index needs: the Segment's timing values, the first
 * usable video track, and the position, time, size and key flag of that track's frames. Parsing is
 * written once over a source offering read_upto and read_exact, served by memory or by a file
 * behind a small window. Headers come first, since the frame scan takes its range, time scale and
 * track number from the resulting segment. Malformed structure mostly ends a walk or gives an
 * empty result, while failed reads, oversized payloads and laced frames give an error.
 */
#include "src/media/video/mkv_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "src/media/video/detail/bytes.hpp"

namespace qarvo::media {
using namespace detail;

namespace {

// Enough for a 4-byte ID with an 8-byte size, and for a block header, whose track number of up to
// 8 bytes is followed by 3 more. block_header indexes its array up to b[10] on the strength of
// this.
constexpr uint64_t kHeaderWindow = 12;
constexpr int64_t kMaxTimecodeScale = std::numeric_limits<int64_t>::max();

// Bytes in memory.
struct MemEbml {
  std::span<const uint8_t> bytes;
  // Running out of bytes is not an error here: the count says how many were placed, and
  // parse_header judges whether they suffice. read_exact, used for payloads, fails instead.
  Result<size_t> read_upto(uint64_t pos, std::span<uint8_t> out) const {
    if (pos >= bytes.size()) return size_t{0};
    size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes.size() - pos));
    std::memcpy(out.data(), bytes.data() + pos, n);
    return n;
  }
  Result<void> read_exact(uint64_t pos, std::span<uint8_t> out) const {
    if (pos > bytes.size() || bytes.size() - pos < out.size()) return unexpected_eof();
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + pos, out.size());
    return {};
  }
};

// An open file behind an 8 KiB read window. Header and block-header reads are small
// and often close together (an element header, then the block header right after
// it), so a read that the window already covers costs no system call.
class FileEbml {
 public:
  explicit FileEbml(const MediaFile& f) : file_(f), window_(8192) {}

  Result<size_t> read_upto(uint64_t pos, std::span<uint8_t> out) {
    if (!covers(pos, out.size())) {
      if (auto r = refill(pos); !r) return r.error();
    }
    // Either the window covers pos or refill has just moved start_ to pos, so neither this
    // subtraction nor filled_ - at can go below zero.
    uint64_t at = pos - start_;
    size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), filled_ - at));
    std::memcpy(out.data(), window_.data() + at, n);
    return n;
  }
  // Payloads go straight to the file and leave the window as it is, so a large payload does not
  // evict headers that are already buffered.
  Result<void> read_exact(uint64_t pos, std::span<uint8_t> out) { return read_exact_at(file_, pos, out); }

 private:
  bool covers(uint64_t pos, size_t len) const {
    if (pos < start_ || pos - start_ > filled_) return false;
    // Once the window has met the end of the file, a range reaching past filled_ counts as
    // covered, since reading again could add nothing. The caller then gets a short count.
    return pos - start_ + len <= filled_ || at_eof_;
  }
  Result<void> refill(uint64_t pos) {
    start_ = pos;
    filled_ = 0;
    at_eof_ = false;
    while (filled_ < window_.size()) {
      auto n = file_.read_some_at(pos + filled_, std::span<uint8_t>(window_).subspan(filled_));
      if (!n) {
        if (n.error().kind == IoKind::Interrupted) continue;
        // Dropping the partial fill while at_eof_ is false makes the next non-empty read refill,
        // rather than serve a window that failed halfway.
        filled_ = 0;
        return n.error();
      }
      if (*n == 0) {
        at_eof_ = true;
        break;
      }
      filled_ += *n;
    }
    return {};
  }

  const MediaFile& file_;
  std::vector<uint8_t> window_;
  uint64_t start_ = 0;
  size_t filled_ = 0;
  bool at_eof_ = false;
};

// The number of leading zero bits gives the length: 0x81 is 1 byte, 0x40 is 2, 0x01 is 8. A zero
// byte would give 9, so callers reject it first.
int vint_length(uint8_t first) { return std::countl_zero(first) + 1; }

// Decodes an ID and a size from the n bytes read at pos. A header that is cut short, or whose ID
// or size starts with a zero byte, comes back as the default element, which callers see as none().
EbmlElementHeader parse_header(const uint8_t* b, size_t n, uint64_t pos, uint64_t limit) {
  EbmlElementHeader h;
  if (n == 0 || b[0] == 0) return h;
  size_t id_len = static_cast<size_t>(vint_length(b[0]));
  if (n < id_len) return h;
  uint64_t id = 0;
  for (size_t i = 0; i < id_len; ++i) id = (id << 8) | b[i];
  if (n <= id_len || b[id_len] == 0) return h;
  size_t size_len = static_cast<size_t>(vint_length(b[id_len]));
  if (n - id_len < size_len) return h;
  // The ID keeps its length marker, but the size drops it. For the bytes 0x40 0x02 the length is
  // 2, the mask 0x3F leaves 0, and adding the second byte gives 2.
  uint64_t size = b[id_len] & (0xFFu >> size_len);
  for (size_t i = 1; i < size_len; ++i) size = (size << 8) | b[id_len + i];
  // A size with all its value bits set means unknown: 0xFF leaves 0x7F, which equals 2^7 - 1. The
  // same value in a longer form, 0x40 0x7F, is an ordinary size of 127.
  const bool unknown = size == (uint64_t{1} << (7 * size_len)) - 1;
  h.id = static_cast<uint32_t>(id);
  h.data_start = sat_add(pos, id_len + size_len);
  if (unknown) {
    h.kind = EbmlElementHeader::Kind::UnknownSize;
    return h;
  }
  h.end = sat_add(h.data_start, size);
  // An element that overruns its limit is treated as no element at all. The saturating sums matter
  // here, as a wrapped end could look small enough to pass.
  if (h.end > limit) return EbmlElementHeader{};
  h.kind = EbmlElementHeader::Kind::Known;
  return h;
}

// end_limit is where a known element must end; it differs from limit only for the
// Segment, whose end may lie beyond the bytes at hand (the head of a file).
template <class S>
Result<EbmlElementHeader> ebml_header_at(S& src, uint64_t pos, uint64_t limit, uint64_t end_limit) {
  if (pos >= limit) return EbmlElementHeader{};
  uint8_t b[kHeaderWindow];
  // The read is cut at limit so that bytes belonging to whatever follows the parent are not taken
  // for part of this header.
  size_t want = static_cast<size_t>(std::min<uint64_t>(kHeaderWindow, limit - pos));
  auto n = src.read_upto(pos, std::span<uint8_t>(b, want));
  if (!n) return n.error();
  return parse_header(b, *n, pos, end_limit);
}
template <class S>
Result<EbmlElementHeader> ebml_header_at(S& src, uint64_t pos, uint64_t limit) {
  return ebml_header_at(src, pos, limit, limit);
}

template <class S>
Result<Bytes> element_payload(S& src, const EbmlElementHeader& h) {
  if (!h.known()) return invalid_data(kUnknownSizeText);
  uint64_t len = h.end - h.data_start;
  // The length comes from the file, so it is checked before the buffer is allocated.
  if (len > kMaxMatroskaPayload) return invalid_data(kMatroskaTooLargeText);
  Bytes out(static_cast<size_t>(len));
  if (auto r = src.read_exact(h.data_start, out); !r) return r.error();
  return out;
}

// Calls f(id, data start, end) for each child of a payload held in memory, stopping
// at the first malformed child or when f returns false. A child of unknown size runs
// to the end of its parent.
template <class F>
void walk_children(std::span<const uint8_t> p, F&& f) {
  // Positions passed to f are relative to p, not to the file; a caller that needs file positions
  // must add the payload's own start.
  uint64_t pos = 0;
  while (pos < p.size()) {
    EbmlElementHeader h = read_ebml_element_header(p, pos, p.size());
    if (h.none()) break;
    uint64_t end = h.known() ? h.end : p.size();
    if (h.data_start > end) break;
    if (!f(h.id, h.data_start, end)) break;
    pos = end;
  }
}

std::optional<uint64_t> unsigned_value(std::span<const uint8_t> v) {
  // An empty value yields 0, and the bytes 0x01 0x00 yield 256. More than 8 bytes cannot fit and
  // yield nothing.
  if (v.size() > 8) return std::nullopt;
  uint64_t x = 0;
  for (uint8_t b : v) x = (x << 8) | b;
  return x;
}

std::optional<uint32_t> value32(std::span<const uint8_t> v) {
  auto x = unsigned_value(v);
  if (!x || *x > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*x);
}

void put_utf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-8 with each maximal invalid subpart replaced by U+FFFD.
std::string lossy_utf8(std::span<const uint8_t> b) {
  std::string out;
  size_t i = 0;
  while (i < b.size()) {
    uint8_t c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t need = 0;
    // The allowed range of the second byte depends on the lead byte. The special cases below shut
    // out overlong forms (0xE0, 0xF0), surrogates (0xED) and code points above U+10FFFF (0xF4).
    uint8_t lo = 0x80, hi = 0xBF;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      put_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    size_t k = 1;
    bool ok = true;
    for (; k <= need; ++k) {
      if (i + k >= b.size()) {
        ok = false;
        break;
      }
      uint8_t t = b[i + k];
      uint8_t tlo = k == 1 ? lo : 0x80, thi = k == 1 ? hi : 0xBF;
      if (t < tlo || t > thi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (t & 0x3F);
    }
    if (ok) {
      put_utf8(out, cp);
      i += need + 1;
    } else {
      put_utf8(out, 0xFFFD);
      // Skips only the lead byte and the continuation bytes that were valid, so the offending byte
      // is examined again. For E2 82 41, k stops at 2, one U+FFFD is written, and 0x41 then comes
      // out as "A".
      i += k;
    }
  }
  return out;
}

template <class S>
Result<std::optional<MatroskaSegment>> headers(S& src, uint64_t length) {
  using R = std::optional<MatroskaSegment>;
  auto ebml_header = ebml_header_at(src, 0, length);
  if (!ebml_header) return ebml_header.error();
  if (ebml_header->none() || ebml_header->id != ebml::kEbmlHeader) return R{};
  // With an EBML header of unknown size next becomes length, so no Segment is found and the result
  // is empty.
  uint64_t next = ebml_header->known() ? ebml_header->end : length;
  // A Segment that claims more than the source holds is cut to the source below, so
  // the head of a file (all the trim probe gets) still reads as Matroska.
  auto segment = ebml_header_at(src, next, length, UINT64_MAX);
  if (!segment) return segment.error();
  if (segment->none() || segment->id != ebml::kSegment) return R{};

  MatroskaSegment seg;
  seg.data_start = segment->data_start;
  // An unknown size, or an end past the source, falls back to length. With a length of 1000, a
  // Segment claiming to end at 5000 gets a limit of 1000.
  seg.limit = segment->known() && segment->end <= length ? segment->end : length;
  uint64_t pos = seg.data_start;
  while (pos < seg.limit) {
    auto child = ebml_header_at(src, pos, seg.limit);
    if (!child) return child.error();
    // The walk ends at the first Cluster, so Info or Tracks placed after it are not picked up. A
    // child that is malformed, overruns the limit or has an unknown size ends it too, keeping what
    // was found so far.
    if (!child->known() || child->id == ebml::kCluster) break;
    if (child->id == ebml::kInfo) {
      auto p = element_payload(src, *child);
      if (!p) return p.error();
      std::span<const uint8_t> info(*p);
      walk_children(info, [&](uint32_t id, uint64_t s, uint64_t e) {
        auto v = info.subspan(s, e - s);
        if (id == ebml::kTimecodeScale) {
          auto x = unsigned_value(v);
          // A zero or overlong scale is ignored, leaving the value seg already holds.
          if (x && *x != 0) seg.timecode_scale = *x;
        } else if (id == ebml::kDuration) {
          // EBML floats are 8 or 4 bytes wide; any other width clears the duration, even one set
          // by an earlier element.
          if (v.size() == 8) {
            seg.duration = std::bit_cast<double>(be64(v.data()));
          } else if (v.size() == 4) {
            seg.duration = static_cast<double>(std::bit_cast<float>(be32(v.data())));
          } else {
            seg.duration.reset();
          }
        }
        return true;
      });
    } else if (child->id == ebml::kTracks) {
      auto p = element_payload(src, *child);
      if (!p) return p.error();
      seg.video = find_matroska_video_track(*p);
    }
    pos = child->end;
  }
  return R{std::move(seg)};
}

// These IDs cannot be children of a Cluster, so meeting one is how scan_matroska_frames finds the
// end of a Cluster of unknown size.
bool is_segment_level(uint32_t id) {
  switch (id) {
    case ebml::kChapters:
    case ebml::kSeekHead:
    case ebml::kTags:
    case ebml::kCues:
    case ebml::kAttachments:
    case ebml::kInfo:
    case ebml::kTracks:
    case ebml::kCluster: return true;
    default: return false;
  }
}

// A scale beyond int64_t would turn negative when cast, so the default scale takes its place.
int64_t usable_scale(uint64_t scale) {
  return scale > static_cast<uint64_t>(kMaxTimecodeScale) ? static_cast<int64_t>(kDefaultTimecodeScale)
                                                          : static_cast<int64_t>(scale);
}

// Reads the start of a block: the track number as a variable-length integer, a signed 16-bit time
// relative to the cluster, and a flags byte. The result is empty when the block belongs to another
// track or its number cannot be read. cluster_time must already be multiplied by the scale, while
// the relative time is scaled here.
Result<std::optional<MatroskaFrame>> block_header(FileEbml& src, uint64_t start, uint64_t end, uint64_t track,
                                                  uint64_t scale, int64_t cluster_time, std::optional<bool> given_key) {
  using R = std::optional<MatroskaFrame>;
  uint8_t b[kHeaderWindow] = {};
  size_t want = end > start ? static_cast<size_t>(std::min<uint64_t>(kHeaderWindow, end - start)) : 0;
  auto n = src.read_upto(start, std::span<uint8_t>(b, want));
  if (!n) return n.error();
  if (*n == 0 || b[0] == 0) return R{};
  size_t len = static_cast<size_t>(vint_length(b[0]));
  if (*n < len) return R{};
  // The length marker is masked off as in a size, so 0x81 is track 1.
  uint64_t number = b[0] & (0xFFu >> len);
  for (size_t i = 1; i < len; ++i) number = (number << 8) | b[i];
  if (number != track) return R{};
  // Bytes the block does not hold read as 0.
  if (*n < kHeaderWindow) std::fill(b + *n, b + kHeaderWindow, 0);
  const auto relative = static_cast<int16_t>(be16(b + len));
  const uint8_t flags = b[len + 2];
  // These two bits select lacing, which packs several frames into one block. The track was
  // compared first, so lacing in other tracks does no harm to the scan.
  if (flags & 0x06) return invalid_data(kLacedFramesText);
  // Frame data starts after the track number, 2 time bytes and 1 flags byte: for track 1, stored
  // in one byte, that is start + 4.
  uint64_t data = sat_add(start, len + 3);
  uint64_t size = end > data ? end - data : 0;
  if (size > UINT32_MAX) return R{};
  // The relative time may be negative. With a scale of 1000000, a cluster time of 2000000000 and a
  // relative time of -40, the frame's time is 1960000000.
  int64_t offset = clamp_i64(i128{relative} * usable_scale(scale));
  int64_t time = clamp_i64(i128{cluster_time} + offset);
  // Only a SimpleBlock carries its own key flag; for a Block inside a group the caller works it
  // out and passes it in.
  bool key = given_key ? *given_key : (flags & 0x80) != 0;
  return R{MatroskaFrame{data, time, static_cast<uint32_t>(size), key}};
}

}  // namespace

EbmlElementHeader read_ebml_element_header(std::span<const uint8_t> bytes, uint64_t position, uint64_t limit) {
  MemEbml src{bytes};
  auto h = ebml_header_at(src, position, limit);
  // MemEbml's read_upto returns no error, so a none element here reflects the bytes themselves.
  return h ? *h : EbmlElementHeader{};
}

Result<EbmlElementHeader> read_ebml_element_header(const MediaFile& file, uint64_t position, uint64_t limit) {
  FileEbml src(file);
  return ebml_header_at(src, position, limit);
}

Result<std::vector<uint8_t>> read_matroska_element(std::span<const uint8_t> bytes, const EbmlElementHeader& e) {
  MemEbml src{bytes};
  return element_payload(src, e);
}

Result<std::vector<uint8_t>> read_matroska_element(const MediaFile& file, const EbmlElementHeader& e) {
  FileEbml src(file);
  return element_payload(src, e);
}

Result<std::optional<MatroskaSegment>> read_matroska_headers(std::span<const uint8_t> bytes) {
  MemEbml src{bytes};
  return headers(src, bytes.size());
}

Result<std::optional<MatroskaSegment>> read_matroska_headers(const MediaFile& file, uint64_t length) {
  FileEbml src(file);
  return headers(src, length);
}

std::optional<MatroskaVideoTrack> find_matroska_video_track(std::span<const uint8_t> p) {
  std::optional<MatroskaVideoTrack> found;
  walk_children(p, [&](uint32_t id, uint64_t s, uint64_t e) {
    if (id == ebml::kTrackEntry) found = read_matroska_track_entry(p.subspan(s, e - s));
    // Stops at the first entry that is accepted; refused entries, such as audio tracks, leave
    // found empty and the walk goes on.
    return !found;
  });
  return found;
}

std::optional<MatroskaVideoTrack> read_matroska_track_entry(std::span<const uint8_t> p) {
  std::optional<uint64_t> type, number;
  std::optional<uint32_t> width, height;
  // Set once a track number or pixel size cannot be decoded, and not cleared again, so a later
  // well-formed duplicate does not rescue the entry. For other repeated fields the last one wins.
  bool refused = false;
  MatroskaVideoTrack t;
  walk_children(p, [&](uint32_t id, uint64_t s, uint64_t e) {
    auto v = p.subspan(s, e - s);
    switch (id) {
      case ebml::kTrackType: type = unsigned_value(v); break;
      case ebml::kTrackNumber:
        number = unsigned_value(v);
        if (!number) refused = true;
        break;
      case ebml::kCodecId: {
        // Strings may be padded with trailing zero bytes, which are stripped so that the codec ID
        // compares equal to its plain text.
        std::string id_text = lossy_utf8(v);
        while (!id_text.empty() && id_text.back() == '\0') id_text.pop_back();
        t.codec_id = std::move(id_text);
        break;
      }
      case ebml::kCodecPrivate: t.codec_private.assign(v.begin(), v.end()); break;
      case ebml::kDefaultDuration: t.default_duration = unsigned_value(v); break;
      case ebml::kVideo:
        walk_children(v, [&](uint32_t vid, uint64_t vs, uint64_t ve) {
          auto x = v.subspan(vs, ve - vs);
          switch (vid) {
            case ebml::kPixelWidth:
              width = value32(x);
              if (!width) refused = true;
              break;
            case ebml::kPixelHeight:
              height = value32(x);
              if (!height) refused = true;
              break;
            case ebml::kDisplayWidth: t.display_width = value32(x); break;
            case ebml::kDisplayHeight: t.display_height = value32(x); break;
            default: break;
          }
          return true;
        });
        break;
      default: break;
    }
    return true;
  });
  // Type 1 is video. A missing or undecodable type is an empty optional, which also differs from 1
  // and so refuses the entry.
  if (refused || type != uint64_t{1} || !number || *number == 0 || !width || *width == 0 || !height || *height == 0)
    return std::nullopt;
  t.track_number = *number;
  t.pixel_width = *width;
  t.pixel_height = *height;
  return t;
}

Result<std::optional<MatroskaFrame>> read_matroska_block_header(const MediaFile& file, uint64_t block_start,
                                                                uint64_t block_end, uint64_t track_number,
                                                                uint64_t timecode_scale, int64_t cluster_time,
                                                                std::optional<bool> given_key) {
  FileEbml src(file);
  return block_header(src, block_start, block_end, track_number, timecode_scale, cluster_time, given_key);
}

// Walks the Clusters from the start of the Segment and collects the chosen track's frames in file
// order, which need not be time order. One FileEbml serves the whole walk, so neighbouring headers
// share a window. The result is empty without a video track or when a Cluster's child has an
// unknown size; a malformed header only ends the loop it occurs in.
Result<std::optional<std::vector<MatroskaFrame>>> scan_matroska_frames(const MediaFile& file,
                                                                       const MatroskaSegment& seg) {
  using R = std::optional<std::vector<MatroskaFrame>>;
  if (!seg.video) return R{};
  const uint64_t track = seg.video->track_number;
  FileEbml src(file);
  std::vector<MatroskaFrame> frames;
  uint64_t pos = seg.data_start;
  while (pos < seg.limit) {
    auto h = ebml_header_at(src, pos, seg.limit);
    if (!h) return h.error();
    if (h->none()) break;
    if (h->id != ebml::kCluster) {
      // Without a size there is no way to step over this element, so the scan ends with the frames
      // gathered so far.
      if (!h->known()) break;
      pos = h->end;
      continue;
    }
    const bool open_ended = h->unknown_size();
    const uint64_t cluster_end = open_ended ? seg.limit : std::min(h->end, seg.limit);
    // By default the scan resumes after the Cluster, even when its children break off early at a
    // malformed header.
    uint64_t next = cluster_end;
    int64_t cluster_time = 0;
    uint64_t at = h->data_start;
    while (at < cluster_end) {
      auto c = ebml_header_at(src, at, cluster_end);
      if (!c) return c.error();
      if (c->none()) break;
      if (open_ended && is_segment_level(c->id)) {
        // The element found here belongs to the Segment, so the outer loop reads it again from its
        // own start. That is how one open-ended Cluster hands over to the next.
        next = at;
        break;
      }
      // The whole result is given up, including frames already found, rather than returning an
      // index that stops partway.
      if (c->unknown_size()) return R{};
      switch (c->id) {
        case ebml::kSimpleBlock: {
          auto f = block_header(src, c->data_start, c->end, track, seg.timecode_scale, cluster_time, std::nullopt);
          if (!f) return f.error();
          if (*f) frames.push_back(**f);
          break;
        }
        case ebml::kBlockGroup: {
          auto p = element_payload(src, *c);
          if (!p) return p.error();
          std::span<const uint8_t> group(*p);
          // A group holding a ReferenceBlock depends on another frame and is no key frame. This
          // takes a pass of its own because the reference may come after the Block it describes.
          bool key = true;
          walk_children(group, [&](uint32_t id, uint64_t, uint64_t) {
            if (id == ebml::kReferenceBlock) key = false;
            return true;
          });
          // The callback can only say whether to go on, so an error is carried out of the walk in
          // this variable.
          std::optional<IoError> failed;
          walk_children(group, [&](uint32_t id, uint64_t s, uint64_t e) {
            if (id != ebml::kBlock) return true;
            // s is an offset within the group's payload, and adding the payload's file position
            // gives what block_header needs to read from the file.
            uint64_t start = c->data_start + s;
            auto f = block_header(src, start, start + (e - s), track, seg.timecode_scale, cluster_time, key);
            if (!f) {
              failed = f.error();
            } else if (*f) {
              frames.push_back(**f);
            }
            // Ends the walk at the first Block, whether or not it gave a frame.
            return false;
          });
          if (failed) return *failed;
          break;
        }
        case ebml::kTimecode: {
          auto p = element_payload(src, *c);
          if (!p) return p.error();
          // Blocks use the time in force when they are met, so those ahead of the Timecode count
          // from 0. An overlong value, or one that turns negative as int64_t, also leaves 0.
          cluster_time = 0;
          if (auto v = unsigned_value(*p)) {
            auto signed_v = static_cast<int64_t>(*v);
            if (signed_v > 0) cluster_time = clamp_i64(i128{signed_v} * usable_scale(seg.timecode_scale));
          }
          break;
        }
        default: break;
      }
      // A header takes at least 2 bytes, so even an empty child moves the position forward and the
      // loop ends.
      at = c->end;
    }
    pos = next;
  }
  return R{std::move(frames)};
}

}  // namespace qarvo::media
