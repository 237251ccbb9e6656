#pragma once
// The two inputs behind the twin readers: a file read by position and bytes in memory.
// The box algorithms are written once over either.

#include <algorithm>
#include <cstring>

#include "src/media/video/detail/bytes.hpp"
#include "src/media/video/io.hpp"
#include "src/media/video/mp4_box.hpp"

namespace qarvo::media::detail {

struct FileSource {
  const MediaFile& file;
  Result<void> read_at(uint64_t offset, std::span<uint8_t> out) { return read_exact_at(file, offset, out); }
  // How many bytes a read of `want` at offset can deliver without failing: the file
  // form learns that only by reading, so it claims all of them.
  uint64_t available(uint64_t, uint64_t want) const { return want; }
};

struct MemSource {
  MemoryInput& mem;
  Result<void> read_at(uint64_t offset, std::span<uint8_t> out) {
    uint64_t size = mem.bytes.size();
    if (offset > size || size - offset < out.size()) {
      mem.position = size;
      return unexpected_eof();
    }
    if (!out.empty()) std::memcpy(out.data(), mem.bytes.data() + offset, out.size());
    mem.position = offset + out.size();
    return {};
  }
  uint64_t available(uint64_t offset, uint64_t want) const {
    uint64_t size = mem.bytes.size();
    return offset >= size ? 0 : std::min(want, size - offset);
  }
};

inline constexpr FourCc kMeta = fourcc("meta");
// The path down to a track's sample tables, which both the movie reader and the stripper walk.
inline constexpr FourCc kMoov = fourcc("moov"), kTrak = fourcc("trak"), kTkhd = fourcc("tkhd"), kMdia = fourcc("mdia"),
                        kHdlr = fourcc("hdlr"), kMinf = fourcc("minf"), kStbl = fourcc("stbl"), kStsz = fourcc("stsz"),
                        kStsc = fourcc("stsc"), kStco = fourcc("stco"), kCo64 = fourcc("co64");

// The ISO meta carries version and flags ahead of its children, the QuickTime one does
// not; when the 4 bytes where a first child's type would sit are not printable, it is ISO.
template <class S>
Result<uint64_t> meta_payload_shift(S& src, uint64_t header_end) {
  uint8_t b[8];
  if (src.available(header_end, 8) < 8) return uint64_t{0};
  auto r = src.read_at(header_end, b);
  if (!r) {
    if (r.error().kind == IoKind::UnexpectedEof) return uint64_t{0};
    return r.error();
  }
  for (int i = 4; i < 8; ++i)
    if (b[i] < 0x20 || b[i] > 0x7E) return uint64_t{4};
  return uint64_t{0};
}

// What a box that claims more than its range holds is taken for.
enum class Oversize {
  clamp,   // cut to the range: find and list take what is there
  refuse,  // no box
};

// The box header at `s` inside [s, e); none when it is not a box there.
template <class S>
Result<std::optional<Mp4BoxRef>> read_header(S& src, uint64_t s, uint64_t e, Oversize oversize) {
  uint64_t remaining = e > s ? e - s : 0;
  if (remaining < 8) return std::optional<Mp4BoxRef>{};
  uint8_t h[8];
  if (auto r = src.read_at(s, h); !r) return r.error();
  uint64_t size = be32(h);
  uint8_t hl = 8;
  if (size == 0) {
    size = remaining;
  } else if (size == 1) {
    uint8_t l[8];
    if (auto r = src.read_at(s + 8, l); !r) return r.error();
    size = be64(l);
    hl = 16;
  }
  if (size < hl) return std::optional<Mp4BoxRef>{};
  if (size > remaining) {
    if (oversize == Oversize::refuse) return std::optional<Mp4BoxRef>{};
    size = remaining;
  }
  Mp4BoxRef box;
  std::memcpy(box.fourcc.data(), h + 4, 4);
  box.start = s;
  box.header_len = hl;
  box.end = s + size;
  uint64_t payload = s + hl;
  if (box.fourcc == kMeta) {
    auto shift = meta_payload_shift(src, payload);
    if (!shift) return shift.error();
    payload += *shift;
  }
  box.payload_start = std::min(box.end, payload);
  return std::optional<Mp4BoxRef>{box};
}

// Header parsing inside a range as find and list use it: none ends the scan.
template <class S>
Result<std::optional<Mp4BoxRef>> scan_header(S& src, uint64_t s, uint64_t e) {
  return read_header(src, s, e, Oversize::clamp);
}

template <class S>
Result<std::optional<Mp4BoxRef>> find_box(S& src, uint64_t start, uint64_t end, FourCc type) {
  uint64_t pos = start;
  while (pos < end && end - pos >= 8) {
    auto h = scan_header(src, pos, end);
    if (!h) return h.error();
    if (!*h) return std::optional<Mp4BoxRef>{};
    if ((*h)->fourcc == type) return *h;
    if ((*h)->end <= pos) return std::optional<Mp4BoxRef>{};
    pos = (*h)->end;
  }
  return std::optional<Mp4BoxRef>{};
}

template <class S>
Result<std::vector<Mp4BoxRef>> list_boxes(S& src, uint64_t start, uint64_t end) {
  std::vector<Mp4BoxRef> out;
  uint64_t pos = start;
  while (pos < end && end - pos >= 8) {
    auto h = scan_header(src, pos, end);
    if (!h) return h.error();
    if (!*h) break;
    out.push_back(**h);
    if ((*h)->end >= end || (*h)->end <= pos) break;
    pos = (*h)->end;
  }
  return out;
}

template <class S>
Result<std::optional<Mp4BoxRef>> header_at(S& src, uint64_t s, uint64_t e) {
  return read_header(src, s, e, Oversize::refuse);
}

template <class S>
Result<Bytes> payload(S& src, uint64_t start, uint64_t end) {
  uint64_t len = end > start ? end - start : 0;
  if (len > kMaxBoxPayload) return invalid_data(kHeaderBoxTooLargeText);
  if constexpr (std::is_same_v<S, MemSource>) {
    if (src.available(start, len) < len) {
      src.mem.position = src.mem.bytes.size();
      return unexpected_eof();
    }
  }
  Bytes out(len);
  if (auto r = src.read_at(start, out); !r) return r.error();
  return out;
}

template <class S>
Result<std::optional<Bytes>> table(S& src, std::span<const Mp4BoxRef> children, FourCc type) {
  auto it = std::find_if(children.begin(), children.end(), [&](const Mp4BoxRef& b) { return b.fourcc == type; });
  if (it == children.end()) return std::optional<Bytes>{};
  uint64_t len = it->end > it->payload_start ? it->end - it->payload_start : 0;
  if (len < 8 || len > kMaxBoxPayload) return std::optional<Bytes>{};
  auto p = payload(src, it->payload_start, it->end);
  if (!p) return p.error();
  return std::optional<Bytes>{std::move(*p)};
}

template <class S>
Result<Bytes> copy(S& src, const Mp4BoxRef& box) {
  auto pre = payload(src, box.start + box.header_len, box.payload_start);
  if (!pre) return pre.error();
  auto body = payload(src, box.payload_start, box.end);
  if (!body) return body.error();
  Bytes out;
  out.reserve(8 + pre->size() + body->size());
  put32(out, static_cast<uint32_t>(pre->size() + body->size() + 8));
  append(out, box.fourcc);
  append(out, *pre);
  append(out, *body);
  return out;
}

}  // namespace qarvo::media::detail
