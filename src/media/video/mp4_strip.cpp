/*
 * Plans how to remove metadata from an MP4 by overwriting bytes in place, so that the file keeps
 * its length and the sample offsets in its tables stay valid. The walk classifies each box by its
 * type and its parent, then keeps, zeroes, frees, stamps or descends into it. Patches, the failure
 * flag and the IDs of emptied tracks gather in the StripPlanner shared by the whole walk. The same
 * templates run over a file or over memory. The patches are sorted only at the end, and a failed
 * run gives no plan at all.
 */
#include "src/media/video/mp4_strip.hpp"

#include <algorithm>
#include <ctime>

#include "src/media/video/detail/source.hpp"

namespace qarvo::media {
using namespace detail;

namespace {

constexpr FourCc kMdat = fourcc("mdat"), kTref = fourcc("tref");
// A track reference box lists a few track IDs; one longer than this is left as it is.
constexpr uint64_t kMaxReferenceBytes = 4096;

bool is_one_of(FourCc t, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::equal(t.begin(), t.end(), reinterpret_cast<const uint8_t*>(n))) return true;
  return false;
}

// The planner must carry the pointer that matches the source type: file for FileSource, memory for
// MemSource. It is dereferenced without a check.
template <class S>
S make_source(StripPlanner& p);
template <>
FileSource make_source<FileSource>(StripPlanner& p) {
  return FileSource{*p.file};
}
template <>
MemSource make_source<MemSource>(StripPlanner& p) {
  return MemSource{*p.memory};
}

// Gives none for a box that is absent, shorter than 8 bytes or longer than kMaxStripTable; only a
// failed read is an error. Callers rely on the 8 bytes to read the version, flags and entry count
// without checking again.
template <class S>
Result<std::optional<Bytes>> strip_table(S& src, std::span<const Mp4BoxRef> children, FourCc type) {
  auto it = std::find_if(children.begin(), children.end(), [&](const Mp4BoxRef& b) { return b.fourcc == type; });
  if (it == children.end()) return std::optional<Bytes>{};
  uint64_t len = it->end > it->payload_start ? it->end - it->payload_start : 0;
  if (len < 8 || len > kMaxStripTable) return std::optional<Bytes>{};
  Bytes out(len);
  if (auto r = src.read_at(it->payload_start, out); !r) return r.error();
  return std::optional<Bytes>{std::move(out)};
}

template <class S>
Result<void> stamp_times(S& src, StripPlanner& p, const Mp4BoxRef& box) {
  // The version decides the width of the creation and modification times, which follow 4 bytes of
  // version and flags. Version 1 needs 4 + 2 * 8 = 20 bytes, other versions 4 + 2 * 4 = 12. A box
  // too short for both is left as it is.
  uint8_t version = 0;
  if (auto r = src.read_at(box.payload_start, std::span<uint8_t>(&version, 1)); !r) return r.error();
  Bytes value;
  if (version == 1) {
    if (box.payload_start + 20 > box.end) return {};
    put64(value, p.now);
  } else {
    if (box.payload_start + 12 > box.end) return {};
    // A time beyond 32 bits is held at the maximum instead of wrapping round to an early date.
    put32(value, p.now > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(p.now));
  }
  Bytes both = value;
  append(both, value);
  uint64_t at = box.payload_start + 4;
  p.patches.push_back(StripPatch{std::move(both), at, at + 2 * value.size()});
  return {};
}

// Empties a track that is neither sound nor video: its chunks are zeroed and the trak
// becomes "free". Tables that cannot be trusted mark the whole run as failed.
template <class S>
Result<void> empty_track(S& src, StripPlanner& p, const Mp4BoxRef& trak) {
  auto mdia = find_box(src, trak.payload_start, trak.end, kMdia);
  if (!mdia) return mdia.error();
  std::optional<Mp4BoxRef> minf, stbl;
  if (*mdia) {
    auto m = find_box(src, (*mdia)->payload_start, (*mdia)->end, kMinf);
    if (!m) return m.error();
    minf = *m;
  }
  if (minf) {
    auto s = find_box(src, minf->payload_start, minf->end, kStbl);
    if (!s) return s.error();
    stbl = *s;
  }
  if (!stbl) {
    // Without a sample table there are no chunks to locate, so only the trak itself is freed.
    free_box_patch(p, trak);
    return {};
  }
  auto children = list_boxes(src, stbl->payload_start, stbl->end);
  if (!children) return children.error();
  // Reports success but sets the flag, so the walk runs on and top_level_walk then discards the
  // plan. Real read errors take the other way out and stop at once.
  auto unusable = [&p]() -> Result<void> {
    p.failed = true;
    return {};
  };

  auto stsz = strip_table(src, *children, kStsz);
  if (!stsz) return stsz.error();
  if (!*stsz || (*stsz)->size() < 12) return unusable();
  const Bytes& sz = **stsz;
  uint32_t sample_size = be32(sz.data() + 4), sample_count = be32(sz.data() + 8);
  // With one common size, the samples together may not exceed the input; the product is 128 bits
  // wide so it cannot wrap. Otherwise each sample needs its own 4-byte size: a 24-byte payload has
  // room for (24 - 12) / 4 = 3 samples.
  if (sample_size != 0) {
    if (static_cast<u128>(sample_size) * sample_count > p.input_length) return unusable();
  } else if ((sz.size() - 12) / 4 < sample_count) {
    return unusable();
  }

  std::vector<uint64_t> offsets;
  auto co64 = strip_table(src, *children, kCo64);
  if (!co64) return co64.error();
  // A usable co64 takes precedence, and stco is read only without one. The count is checked
  // against the table's length before reserve, so a false count cannot cause a huge allocation.
  if (*co64) {
    const Bytes& t = **co64;
    uint64_t n = be32(t.data() + 4);
    if ((t.size() - 8) / 8 < n) return unusable();
    offsets.reserve(n);
    for (uint64_t j = 0; j < n; ++j) offsets.push_back(be64(t.data() + 8 + 8 * j));
  } else {
    auto stco = strip_table(src, *children, kStco);
    if (!stco) return stco.error();
    if (!*stco) return unusable();
    const Bytes& t = **stco;
    uint64_t n = be32(t.data() + 4);
    if ((t.size() - 8) / 4 < n) return unusable();
    offsets.reserve(n);
    for (uint64_t j = 0; j < n; ++j) offsets.push_back(be32(t.data() + 8 + 4 * j));
  }

  auto stsc = strip_table(src, *children, kStsc);
  if (!stsc) return stsc.error();
  if (!*stsc) return unusable();
  const Bytes& sc = **stsc;
  uint64_t entry_count = be32(sc.data() + 4);
  if ((sc.size() - 8) / 12 < entry_count) return unusable();
  std::vector<StscEntry> entries(entry_count);
  // Entries are 12 bytes long, but the third field, the sample description index, has no bearing
  // on where the bytes lie.
  for (uint64_t k = 0; k < entry_count; ++k)
    entries[k] = StscEntry{be32(sc.data() + 8 + 12 * k), be32(sc.data() + 12 + 12 * k)};

  auto ranges = sample_chunk_ranges(sz, offsets, entries, p.input_length);
  if (!ranges) return unusable();
  // Nothing is patched until the tables have passed their checks. The zeroed ranges lie outside
  // the trak, in media data whose own box is kept.
  for (const auto& [a, b] : *ranges) p.patches.push_back(StripPatch{std::nullopt, a, b});
  free_box_patch(p, trak);
  return {};
}

// Declared ahead because the walk is recursive: children_walk calls act, which calls check_track,
// which comes back here for the trak's children.
template <class S>
Result<void> children_walk(S& src, StripPlanner& p, uint64_t start, uint64_t end, BoxAction parent);

// Whether a trak carries sound or pictures, the tracks the plan keeps.
template <class S>
Result<bool> carries_media(S& src, const Mp4BoxRef& trak) {
  auto mdia = find_box(src, trak.payload_start, trak.end, kMdia);
  if (!mdia) return mdia.error();
  if (!*mdia) return false;
  auto hdlr = find_box(src, (*mdia)->payload_start, (*mdia)->end, kHdlr);
  if (!hdlr) return hdlr.error();
  // The handler type sits at payload bytes 8 to 11, after the version, flags and one 4-byte field.
  // A track without a readable handler counts as neither sound nor video.
  if (!*hdlr || (*hdlr)->end - (*hdlr)->payload_start < 12) return false;
  FourCc handler{};
  if (auto r = src.read_at((*hdlr)->payload_start + 8, handler); !r) return r.error();
  return handler == fourcc("soun") || handler == fourcc("vide");
}

template <class S>
Result<void> check_track(S& src, StripPlanner& p, const Mp4BoxRef& trak) {
  // Uses the same test as emptied_track_ids, so the IDs gathered beforehand agree with the tracks
  // emptied here.
  auto media = carries_media(src, trak);
  if (!media) return media.error();
  if (*media) return children_walk(src, p, trak.payload_start, trak.end, BoxAction::DescendTrak);
  return empty_track(src, p, trak);
}

// The IDs of the moov's tracks that the walk will empty, read from their tkhd.
template <class S>
Result<std::vector<uint32_t>> emptied_track_ids(S& src, const Mp4BoxRef& moov) {
  std::vector<uint32_t> ids;
  for (uint64_t pos = moov.payload_start; pos < moov.end;) {
    auto h = header_at(src, pos, moov.end);
    if (!h) return h.error();
    if (!*h) break;
    pos = (*h)->end;
    if ((*h)->fourcc != kTrak) continue;
    auto media = carries_media(src, **h);
    if (!media) return media.error();
    if (*media) continue;
    auto tkhd = find_box(src, (*h)->payload_start, (*h)->end, kTkhd);
    if (!tkhd) return tkhd.error();
    // A track without a usable tkhd contributes no ID, yet the walk still empties it.
    if (!*tkhd) continue;
    uint8_t version = 0;
    if ((*tkhd)->end - (*tkhd)->payload_start < 1) continue;
    if (auto r = src.read_at((*tkhd)->payload_start, std::span<uint8_t>(&version, 1)); !r) return r.error();
    // The track ID follows the two times: at 4 + 2 * 8 = 20 in version 1, at 4 + 2 * 4 = 12
    // otherwise.
    const uint64_t at = (*tkhd)->payload_start + (version == 1 ? 20 : 12);
    if ((*tkhd)->end < at + 4) continue;
    uint8_t id[4];
    if (auto r = src.read_at(at, id); !r) return r.error();
    ids.push_back(be32(id));
  }
  return ids;
}

// References to an emptied track would dangle: players look for a chapter or timecode
// track that is gone and complain on every open. A reference box that names only
// emptied tracks becomes "free", and the whole tref does when nothing else is left.
template <class S>
Result<void> drop_dangling_references(S& src, StripPlanner& p, const Mp4BoxRef& tref) {
  if (p.emptied_tracks.empty()) return {};
  std::vector<Mp4BoxRef> dangling;
  size_t kinds = 0;
  for (uint64_t pos = tref.payload_start; pos < tref.end;) {
    auto h = header_at(src, pos, tref.end);
    if (!h) return h.error();
    if (!*h) break;
    pos = (*h)->end;
    // Counted before the length check, so a reference box that is skipped for its length still
    // keeps the tref from being freed as a whole.
    ++kinds;
    const uint64_t len = (*h)->end - (*h)->payload_start;
    if (len < 4 || len > kMaxReferenceBytes) continue;
    Bytes ids(len);
    if (auto r = src.read_at((*h)->payload_start, ids); !r) return r.error();
    // With track 3 emptied, a box listing only 3 is dangling, while one listing 2 and 3 stays
    // untouched. Trailing bytes that do not fill an ID are ignored.
    bool all = true;
    for (size_t i = 0; all && i + 4 <= ids.size(); i += 4)
      all = std::find(p.emptied_tracks.begin(), p.emptied_tracks.end(), be32(ids.data() + i)) != p.emptied_tracks.end();
    if (all) dangling.push_back(**h);
  }
  // The whole tref or the single boxes, not both, so that no patches overlap.
  if (!dangling.empty() && dangling.size() == kinds) {
    free_box_patch(p, tref);
  } else {
    for (const auto& d : dangling) free_box_patch(p, d);
  }
  return {};
}

template <class S>
Result<void> act(S& src, StripPlanner& p, const Mp4BoxRef& box, BoxAction action) {
  switch (action) {
    case BoxAction::Keep: return {};
    case BoxAction::ZeroPayload:
      if (box.end > box.payload_start) p.patches.push_back(StripPatch{std::nullopt, box.payload_start, box.end});
      return {};
    case BoxAction::MakeFree: free_box_patch(p, box); return {};
    case BoxAction::StampTimes: return stamp_times(src, p, box);
    case BoxAction::CheckTrack: return check_track(src, p, box);
    case BoxAction::DescendMoov: {
      // The IDs are needed before any child is visited, since a video trak may refer to a track
      // that comes later in the moov.
      auto ids = emptied_track_ids(src, box);
      if (!ids) return ids.error();
      p.emptied_tracks = std::move(*ids);
      return children_walk(src, p, box.payload_start, box.end, action);
    }
    case BoxAction::DescendTrak:
    case BoxAction::DescendMdia: return children_walk(src, p, box.payload_start, box.end, action);
  }
  return {};
}

template <class S>
Result<void> children_walk(S& src, StripPlanner& p, uint64_t start, uint64_t end, BoxAction parent) {
  uint64_t pos = start;
  while (pos < end) {
    auto h = header_at(src, pos, end);
    if (!h) return h.error();
    if (!*h) {
      // Where no header can be read, the next box cannot be found either, so the rest of the
      // parent becomes filler.
      free_range_patch(p, pos, end);
      return {};
    }
    const BoxAction action = classify_child_box(parent, (*h)->fourcc);
    if (auto r = act(src, p, **h, action); !r) return r;
    // The classifier keeps a tref, so act has left it alone and its references can be patched here
    // without overlap.
    if (action == BoxAction::Keep && parent == BoxAction::DescendTrak && (*h)->fourcc == kTref)
      if (auto r = drop_dangling_references(src, p, **h); !r) return r;
    pos = (*h)->end;
  }
  return {};
}

template <class S>
Result<std::optional<StripPlan>> top_level_walk(S& src, StripPlanner& p) {
  using R = std::optional<StripPlan>;
  bool moov_seen = false;
  uint64_t pos = 0;
  const uint64_t len = p.input_length;
  while (pos < len) {
    auto h = header_at(src, pos, len);
    if (!h) return h.error();
    if (!*h) {
      // A last mdat that claims more bytes than the file holds is the media itself, cut
      // short: turning it into a zeroed "free" box would upload a video without pictures.
      if (len - pos >= 8) {
        uint8_t head[8];
        if (auto r = src.read_at(pos, head); !r) return r.error();
        if (std::equal(head + 4, head + 8, kMdat.begin())) return R{};
      }
      // Without a moov so far the input cannot be taken for a movie, so no plan is made. After
      // one, the unreadable remainder is only trailing data and is freed.
      if (!moov_seen) return R{};
      free_range_patch(p, pos, len);
      break;
    }
    BoxAction a = classify_top_level_box((*h)->fourcc);
    if (auto r = act(src, p, **h, a); !r) return r.error();
    if (a == BoxAction::DescendMoov) moov_seen = true;
    pos = (*h)->end;
  }
  if (!moov_seen || p.failed) return R{};
  // Readers walk the plan once from the front and need ascending starts. Patches arrive out of
  // order, since emptying a track inside the moov adds ranges that may lie in an mdat before it.
  std::stable_sort(p.patches.begin(), p.patches.end(),
                   [](const StripPatch& x, const StripPatch& y) { return x.start < y.start; });
  return R{std::move(p.patches)};
}

}  // namespace

uint64_t mp4_time_from_filetime(uint32_t low, uint32_t high) {
  constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
  uint64_t ft = (uint64_t{high} << 32) | low;
  // The input counts units of 100 ns and the result counts seconds since 1904. A value 25000000
  // units past kUnixEpoch is 2 whole seconds, giving 2082844802; anything earlier is held at the
  // Unix epoch.
  uint64_t secs = ft > kUnixEpoch ? (ft - kUnixEpoch) / 10000000 : 0;
  return sat_add(secs, 2082844800ULL);
}

std::pair<uint32_t, uint32_t> current_filetime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t units = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  uint64_t ft = static_cast<uint64_t>(units + 116444736000000000LL);
  return {static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32)};
}

uint64_t current_mp4_time() {
  auto [lo, hi] = current_filetime();
  return mp4_time_from_filetime(lo, hi);
}

// Types not listed are freed, so one that must survive has to be added here. Fragment boxes such
// as moof and sidx are kept whole. Existing filler keeps its type but is zeroed, as it can still
// hold old data.
BoxAction classify_top_level_box(FourCc t) {
  if (t == kMoov) return BoxAction::DescendMoov;
  if (is_one_of(t, {"ftyp", "mdat", "mfra", "moof", "sidx", "ssix", "styp"})) return BoxAction::Keep;
  if (is_one_of(t, {"free", "skip", "wide"})) return BoxAction::ZeroPayload;
  return BoxAction::MakeFree;
}

// A parent other than moov or trak is handled as an mdia. As at the top level, unlisted types are
// freed, which is what removes user data and meta boxes.
BoxAction classify_child_box(BoxAction parent, FourCc t) {
  if (parent == BoxAction::DescendMoov) {
    if (is_one_of(t, {"iods", "mvex", "pssh"})) return BoxAction::Keep;
    if (is_one_of(t, {"mvhd"})) return BoxAction::StampTimes;
    if (t == kTrak) return BoxAction::CheckTrack;
    return BoxAction::MakeFree;
  }
  if (parent == BoxAction::DescendTrak) {
    if (is_one_of(t, {"clip", "edts", "imap", "load", "matt", "tapt", "tref", "txas"})) return BoxAction::Keep;
    if (is_one_of(t, {"tkhd"})) return BoxAction::StampTimes;
    if (t == kMdia) return BoxAction::DescendMdia;
    return BoxAction::MakeFree;
  }
  if (is_one_of(t, {"elng", "hdlr", "minf"})) return BoxAction::Keep;
  if (is_one_of(t, {"mdhd"})) return BoxAction::StampTimes;
  return BoxAction::MakeFree;
}

void free_box_patch(StripPlanner& p, const Mp4BoxRef& box) {
  // Only the type is overwritten; the size field stays, including a 64-bit one, so the next box is
  // found where it was. A box on [100, 150) with an 8-byte header gets "free" at [104, 108) and
  // zeros over [108, 150).
  p.patches.push_back(StripPatch{Bytes{'f', 'r', 'e', 'e'}, box.start + 4, box.start + 8});
  if (box.end > box.start + box.header_len)
    p.patches.push_back(StripPatch{std::nullopt, box.start + box.header_len, box.end});
}

void free_range_patch(StripPlanner& p, uint64_t a, uint64_t b) {
  uint64_t len = b > a ? b - a : 0;
  // A range of 8 bytes or more gets a header of its own: [200, 230) becomes a free box of size 30
  // with zeros from 208. A length beyond 32 bits is written as 0, the format's mark for a box that
  // runs to the end of the file. Shorter ranges have no room for a header and are just zeroed.
  if (len >= 8) {
    Bytes head;
    put32(head, len > 0xFFFFFFFF ? 0 : static_cast<uint32_t>(len));
    append(head, std::string_view("free"));
    p.patches.push_back(StripPatch{std::move(head), a, a + 8});
    if (b > a + 8) p.patches.push_back(StripPatch{std::nullopt, a + 8, b});
  } else if (len > 0) {
    p.patches.push_back(StripPatch{std::nullopt, a, b});
  }
}

Result<void> plan_box_children_strip(StripPlanner& p, uint64_t start, uint64_t end, BoxAction parent) {
  auto src = make_source<FileSource>(p);
  return children_walk(src, p, start, end, parent);
}
Result<void> plan_box_children_strip_in_memory(StripPlanner& p, uint64_t start, uint64_t end, BoxAction parent) {
  auto src = make_source<MemSource>(p);
  return children_walk(src, p, start, end, parent);
}

Result<std::optional<Bytes>> read_strip_table(const MediaFile& file, std::span<const Mp4BoxRef> children, FourCc type) {
  FileSource s{file};
  return strip_table(s, children, type);
}
Result<std::optional<Bytes>> read_strip_table_in_memory(MemoryInput& mem, std::span<const Mp4BoxRef> children,
                                                        FourCc type) {
  MemSource s{mem};
  return strip_table(s, children, type);
}

// Gives the byte range of each chunk, sorted and merged, or none when a table is too short or a
// chunk reaches past the input. Chunks without bytes add no range.
std::optional<std::vector<std::pair<uint64_t, uint64_t>>> sample_chunk_ranges(std::span<const uint8_t> stsz,
                                                                              std::span<const uint64_t> chunks,
                                                                              std::span<const StscEntry> entries,
                                                                              uint64_t input_length) {
  if (stsz.size() < 12) return std::nullopt;
  const uint64_t sample_size = be32(stsz.data() + 4), total = be32(stsz.data() + 8);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  // h is the first sample of the current chunk, and per_chunk holds until an entry replaces it;
  // first_chunk counts from 1, hence j + 1. Entries (1, 3) and (3, 2) over four chunks and 9
  // samples give 3, 3, 2 and 1 samples, the last cut off by the total.
  uint64_t h = 0, per_chunk = 0;
  size_t k = 0;
  for (size_t j = 0; j < chunks.size(); ++j) {
    while (k < entries.size() && entries[k].first_chunk <= j + 1) per_chunk = entries[k++].samples_per_chunk;
    uint64_t o = std::min(sat_add(h, per_chunk), total);
    uint64_t bytes = 0;
    if (sample_size != 0) {
      bytes = o > h ? sat_mul(o - h, sample_size) : 0;
    } else {
      for (uint64_t i = h; i < o; ++i) {
        if (i >= total || 12 + 4 * i + 4 > stsz.size()) return std::nullopt;
        // Sums saturate, so an overflow ends up beyond the input length and is refused below
        // instead of wrapping to a small range.
        bytes = sat_add(bytes, be32(stsz.data() + 12 + 4 * i));
      }
    }
    uint64_t end = sat_add(chunks[j], bytes);
    if (end > input_length) return std::nullopt;
    if (bytes != 0) ranges.emplace_back(chunks[j], end);
    h = o;
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& r : ranges) {
    // Touching ranges join as well as overlapping ones: [10, 20), [20, 30) and [50, 60) become
    // [10, 30) and [50, 60). The zeroing patches made from them therefore do not overlap each
    // other.
    if (!merged.empty() && r.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, r.second);
    else merged.push_back(r);
  }
  return merged;
}

Result<std::optional<StripPlan>> plan_mp4_metadata_strip(const MediaFile& file, uint64_t now) {
  auto len = file.length();
  if (!len) return len.error();
  StripPlanner p;
  p.file = &file;
  p.now = now;
  // This one length bounds both the walk and the check on chunk ranges.
  p.input_length = *len;
  FileSource src{file};
  return top_level_walk(src, p);
}

Result<std::optional<StripPlan>> plan_mp4_metadata_strip_in_memory(MemoryInput& mem, uint64_t now) {
  StripPlanner p;
  p.memory = &mem;
  p.now = now;
  p.input_length = mem.bytes.size();
  MemSource src{mem};
  return top_level_walk(src, p);
}

}  // namespace qarvo::media
