/*
 * Turns the moov box of an MP4 into tracks whose samples each have a file position, size, decode
 * time, composition offset and sync flag. load_movie finds the boxes of each video or sound track,
 * track_timing expands the time tables, and track_layout joins the result with the size and chunk
 * tables. Timing has to come first, because its sample count is what the other tables are checked
 * against. The templates take a file or memory source, so both forms share one path. A failed read
 * is an error, while an empty optional means that boxes are missing or tables do not fit together.
 */
#include "src/media/video/mp4_movie.hpp"

#include <algorithm>

#include "src/media/video/detail/source.hpp"

namespace qarvo::media {
using namespace detail;

namespace {

// An edit list longer than this is read only this far: the start is in its first entries.
constexpr uint64_t kMaxEditListBytes = 0x10000;

constexpr FourCc kEdts = fourcc("edts"), kElst = fourcc("elst");
constexpr FourCc kMvhd = fourcc("mvhd"), kMdhd = fourcc("mdhd"), kStsd = fourcc("stsd"), kStts = fourcc("stts"),
                 kCtts = fourcc("ctts"), kStss = fourcc("stss"), kFtyp = fourcc("ftyp"), kVide = fourcc("vide"),
                 kSoun = fourcc("soun");

// The timescale of an mvhd or mdhd payload: at byte 20 in version 1, else at byte 12.
std::optional<uint32_t> header_timescale(std::span<const uint8_t> p) {
  if (p.empty()) return std::nullopt;
  // Version 1 stores the two times before the timescale in 8 bytes each instead of 4: 4 + 8 + 8 =
  // 20 against 4 + 4 + 4 = 12.
  size_t at = p[0] == 1 ? 20 : 12;
  if (p.size() < at + 4) return std::nullopt;
  uint32_t ts = be32(p.data() + at);
  // Zero is refused here, so no TrackTiming or Mp4Movie built in this file carries a timescale
  // that cannot be divided by.
  if (ts == 0) return std::nullopt;
  return ts;
}

// Eight bytes cover the version, the flags and the entry count. Callers test this before they read
// the count at byte 4 or subtract 8 from the length, which would otherwise wrap.
bool table_size_ok(const Mp4BoxRef& b) {
  uint64_t len = b.end > b.payload_start ? b.end - b.payload_start : 0;
  return len >= 8 && len <= kMaxBoxPayload;
}

// The pointer leads into children, which must stay alive and unchanged while it is used. When a
// type occurs twice, the first box wins.
const Mp4BoxRef* first_of(std::span<const Mp4BoxRef> children, FourCc type) {
  for (const auto& b : children)
    if (b.fourcc == type) return &b;
  return nullptr;
}

// The samples a stts payload describes, counted without expanding it; none when the
// table does not hold its entries or names more samples than a track may have.
std::optional<uint64_t> stts_sample_count(std::span<const uint8_t> stts) {
  if (stts.size() < 8) return std::nullopt;
  const uint64_t entries = be32(stts.data() + 4);
  // A 24-byte payload has room for (24 - 8) / 8 = 2 entries, so a claimed count of 3 is refused
  // before the loop could read past the end.
  if ((stts.size() - 8) / 8 < entries) return std::nullopt;
  uint64_t total = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    total += be32(stts.data() + 8 + 8 * i);
    // Testing after each addition keeps the sum within one 32-bit step of the limit, so it cannot
    // wrap round to a small number.
    if (total > kMaxTrackSamples) return std::nullopt;
  }
  return total;
}

// Whether the size and chunk tables can describe `samples` samples. A stts of a few
// bytes can claim millions of samples; expanding them before looking at stsz and stsc
// costs seconds and hundreds of megabytes only to find that the tables disagree. The
// size table must confirm the count: each sample takes an entry of it or, at a common
// size, bytes of the file. Missing chunk tables say nothing here: the layout refuses them.
template <class S>
Result<bool> tables_agree(S& src, std::span<const Mp4BoxRef> children, uint64_t samples,
                          std::optional<uint64_t> byte_limit) {
  const Mp4BoxRef* stsz = first_of(children, kStsz);
  if (!stsz || !table_size_ok(*stsz)) return false;
  const uint64_t len = stsz->end - stsz->payload_start;
  if (len < 12) return false;
  uint8_t sizes[12];
  if (auto r = src.read_at(stsz->payload_start, sizes); !r) return r.error();
  const uint64_t common = be32(sizes + 4), count = be32(sizes + 8);
  // expand_sample_timing will create exactly this many samples and read_sample_sizes demands the
  // same number, so a mismatch can be settled here from 12 bytes.
  if (count != samples) return false;
  if (common == 0 && (len - 12) / 4 < count) return false;
  // 5000 samples of a common 1000 bytes need 5,000,000 bytes of file. Without a byte_limit the
  // claim cannot be tested and is let through.
  if (common != 0 && byte_limit && u128{common} * count > *byte_limit) return false;
  // The same choice as in track_layout: co64 first, then stco if co64 is absent or of unusable
  // size. The two must stay alike, or this check would vouch for a table that the layout does not
  // use.
  const Mp4BoxRef* offsets = first_of(children, kCo64);
  uint64_t entry = 8;
  if (!offsets || !table_size_ok(*offsets)) {
    offsets = first_of(children, kStco);
    entry = 4;
  }
  const Mp4BoxRef* stsc = first_of(children, kStsc);
  if (!offsets || !table_size_ok(*offsets) || !stsc || !table_size_ok(*stsc)) return true;
  // Only the count is needed, so the chunk offsets themselves are not loaded here.
  uint8_t head[8];
  if (auto r = src.read_at(offsets->payload_start, head); !r) return r.error();
  const uint64_t chunks = be32(head + 4);
  if ((offsets->end - offsets->payload_start - 8) / entry < chunks) return false;
  auto sc = payload(src, stsc->payload_start, stsc->end);
  if (!sc) return sc.error();
  const uint64_t runs = be32(sc->data() + 4);
  if ((sc->size() - 8) / 12 < runs) return false;
  // Field 0 of a 12-byte stsc entry is the first chunk it applies to, counted from 1, and field 1
  // is the number of samples in each such chunk.
  auto run = [&](uint64_t k, size_t field) { return be32(sc->data() + 8 + 12 * k + 4 * field); };
  // The samples the chunks hold, walked as build_samples places them.
  u128 room = 0;
  uint64_t per_chunk = 0, k = 0;
  // Each run holds until the next one starts. With runs (1, 10) and (3, 4) and four chunks, the
  // room is 10 + 10 + 4 + 4 = 28. The walk ends early once the samples fit.
  for (uint64_t c = 1; c <= chunks && room < samples; ++c) {
    while (k < runs && run(k, 0) <= c) per_chunk = run(k++, 1);
    room += per_chunk;
  }
  // Spare room is accepted, since build_samples stops when the last sample is placed.
  return room >= samples;
}

// Reads the timescale from mdhd and the sample times from stbl, both inside the given mdia range.
// The samples are counted and compared with the other tables before anything is expanded, so a
// small stts with a huge claim is turned away while it is still cheap.
template <class S>
Result<std::optional<TrackTiming>> track_timing(S& src, uint64_t mdia_start, uint64_t mdia_end,
                                                std::optional<uint64_t> byte_limit = std::nullopt) {
  using R = std::optional<TrackTiming>;
  auto mdhd = find_box(src, mdia_start, mdia_end, kMdhd);
  if (!mdhd) return mdhd.error();
  if (!*mdhd) return R{};
  auto mdhd_payload = payload(src, (*mdhd)->payload_start, (*mdhd)->end);
  if (!mdhd_payload) return mdhd_payload.error();
  auto ts = header_timescale(*mdhd_payload);
  if (!ts) return R{};
  auto minf = find_box(src, mdia_start, mdia_end, kMinf);
  if (!minf) return minf.error();
  if (!*minf) return R{};
  auto stbl = find_box(src, (*minf)->payload_start, (*minf)->end, kStbl);
  if (!stbl) return stbl.error();
  if (!*stbl) return R{};
  // Listed once and used for stts, ctts, stss and the agreement check, which saves a walk over
  // stbl for each table.
  auto children = list_boxes(src, (*stbl)->payload_start, (*stbl)->end);
  if (!children) return children.error();
  auto stts = table(src, *children, kStts);
  if (!stts) return stts.error();
  if (!*stts) return R{};
  // ctts and stss are optional. When they are absent, every composition offset stays 0 and every
  // sample counts as a sync sample.
  auto ctts = table(src, *children, kCtts);
  if (!ctts) return ctts.error();
  auto stss = table(src, *children, kStss);
  if (!stss) return stss.error();
  auto count = stts_sample_count(**stts);
  if (!count) return R{};
  auto agree = tables_agree(src, *children, *count, byte_limit);
  if (!agree) return agree.error();
  if (!*agree) return R{};
  // These spans look into the vectors held by ctts and stss, which live until the return; the
  // expanded timing holds values and no views.
  std::optional<std::span<const uint8_t>> c, s;
  if (*ctts) c = std::span<const uint8_t>(**ctts);
  if (*stss) s = std::span<const uint8_t>(**stss);
  auto timing = expand_sample_timing(**stts, c, s);
  if (!timing) return R{};
  return R{TrackTiming{*ts, std::move(*timing)}};
}

// Loads the size, chunk offset and chunk run tables and lets build_samples combine them. children
// and timing must belong to the same track, because a differing sample count gives an empty
// result.
template <class S>
Result<std::optional<std::vector<Mp4Sample>>> track_layout(S& src, std::span<const Mp4BoxRef> children,
                                                           std::span<const SampleTiming> timing, uint64_t limit) {
  using R = std::optional<std::vector<Mp4Sample>>;
  const Mp4BoxRef* stsz = first_of(children, kStsz);
  if (!stsz || !table_size_ok(*stsz)) return R{};
  const Mp4BoxRef* offsets = first_of(children, kCo64);
  // The width of one chunk offset, 8 bytes in co64 and 4 in stco. build_samples depends on it both
  // to split the table and to decode it.
  size_t entry = 8;
  if (!offsets || !table_size_ok(*offsets)) {
    offsets = first_of(children, kStco);
    entry = 4;
    if (!offsets || !table_size_ok(*offsets)) return R{};
  }
  const Mp4BoxRef* stsc = first_of(children, kStsc);
  if (!stsc || !table_size_ok(*stsc)) return R{};
  auto sz = payload(src, stsz->payload_start, stsz->end);
  if (!sz) return sz.error();
  auto co = payload(src, offsets->payload_start, offsets->end);
  if (!co) return co.error();
  auto sc = payload(src, stsc->payload_start, stsc->end);
  if (!sc) return sc.error();
  return build_samples(*sz, *sc, *co, entry, timing, limit);
}

// An empty result means the track has no usable edit list, and presentation_offset then falls back
// to the earliest sample.
template <class S>
Result<std::optional<EditStart>> edit_start(S& src, uint64_t trak_start, uint64_t trak_end) {
  using R = std::optional<EditStart>;
  auto edts = find_box(src, trak_start, trak_end, kEdts);
  if (!edts) return edts.error();
  if (!*edts) return R{};
  auto elst = find_box(src, (*edts)->payload_start, (*edts)->end, kElst);
  if (!elst) return elst.error();
  if (!*elst) return R{};
  const uint64_t start = (*elst)->payload_start;
  // The cap leaves room for 5460 whole entries of 12 bytes or 3276 of 20. A cut through the middle
  // of an entry does no harm, as parse_edit_list stops at the last whole one.
  auto p = payload(src, start, std::min((*elst)->end, start + kMaxEditListBytes));
  if (!p) return p.error();
  return parse_edit_list(*p);
}

// True when the track's matrix swaps the axes, so that width and height change places on display.
// A missing or short tkhd counts as not turned.
template <class S>
Result<bool> quarter_turn(S& src, uint64_t trak_start, uint64_t trak_end) {
  auto tkhd = find_box(src, trak_start, trak_end, kTkhd);
  if (!tkhd) return tkhd.error();
  if (!*tkhd) return false;
  uint8_t version = 0;
  if (auto r = src.read_at((*tkhd)->payload_start, std::span<uint8_t>(&version, 1)); !r) return r.error();
  // The matrix follows the header fields. Version 1 widens two times and the duration by 4 bytes
  // each, which moves it from byte 40 to byte 52.
  uint64_t matrix = (*tkhd)->payload_start + (version == 1 ? 52 : 40);
  if ((*tkhd)->end < matrix + 36) return false;
  uint8_t m[36];
  if (auto r = src.read_at(matrix, m); !r) return r.error();
  uint32_t a = be32(m), b = be32(m + 4), c = be32(m + 12), d = be32(m + 16);
  // A quarter turn in either direction passes, and so does a mirrored one, since signs are not
  // looked at. A half turn has nonzero a and d and fails.
  return a == 0 && d == 0 && b != 0 && c != 0;
}

}  // namespace

// 90000 ticks at a timescale of 30000 are 3000 ms. A zero timescale is taken as 1 to avoid
// dividing by zero.
uint64_t media_time_to_ms(uint64_t t, uint32_t timescale) { return mul_div(t, 1000, timescale == 0 ? 1 : timescale); }

// Finds where playback starts: the durations of leading empty edits are added up and the first
// real edit supplies the media time. Entries (500, -1) and (10000, 1024) give empty = 500 and
// media_time = 1024. Later edits are not looked at.
std::optional<EditStart> parse_edit_list(std::span<const uint8_t> p) {
  if (p.size() < 8) return std::nullopt;
  const bool wide = p[0] == 1;
  const size_t entry = wide ? 20 : 12;
  const uint64_t count = be32(p.data() + 4);
  EditStart edit;
  // The count may exceed the bytes at hand, because edit_start caps its read; whatever whole
  // entries are present are used.
  for (uint64_t i = 0; i < count && 8 + (i + 1) * entry <= p.size(); ++i) {
    const uint8_t* e = p.data() + 8 + i * entry;
    const uint64_t duration = wide ? be64(e) : be32(e);
    // The 32-bit form must pass through int32_t, so that 0xFFFFFFFF becomes -1 and marks an empty
    // edit instead of reading as 4294967295.
    const int64_t media_time = wide ? static_cast<int64_t>(be64(e + 8)) : static_cast<int32_t>(be32(e + 4));
    if (media_time == -1) {  // an empty edit: nothing is shown for its duration
      edit.empty = sat_add(edit.empty, duration);
      continue;
    }
    // Of the negative times only -1 has a meaning, so another one makes the whole list unusable.
    if (media_time < 0) return std::nullopt;
    edit.media_time = media_time;
    return edit;
  }
  // Only empty edits (or none readable): the track starts at media time 0 after them.
  if (count == 0) return std::nullopt;
  return edit;
}

// Gives the value, in media ticks, to add to a sample's composition time to get its time on the
// movie's clock. Without an edit list it shifts the track so that the earliest sample shows at 0:
// a first time of 1024 gives -1024.
int64_t presentation_offset(const std::optional<EditStart>& edit, uint32_t movie_timescale, uint32_t media_timescale,
                            std::span<const SampleTiming> timing) {
  if (!edit) {
    if (timing.empty()) return 0;
    i128 first = i128{timing[0].decode_time} + timing[0].composition_offset;
    // All samples are examined because, with reordered frames, the first one decoded need not be
    // the first one shown.
    for (const auto& t : timing) first = std::min(first, i128{t.decode_time} + t.composition_offset);
    return clamp_i64(-first);
  }
  // The empty time is in movie ticks and has to be rescaled: 500 at 1000 per second is 15000 at
  // 30000, and a media_time of 1024 leaves 13976. The 128-bit product holds even a saturated
  // duration.
  const i128 empty = movie_timescale == 0 ? 0 : i128{edit->empty} * media_timescale / movie_timescale;
  return clamp_i64(empty - edit->media_time);
}

// All three values must be in the media timescale. The sum is formed in 128 bits and clamped, so
// extreme tables give a limit value instead of wrapping.
int64_t presentation_time(uint64_t decode_time, int64_t composition_offset, int64_t offset) {
  return clamp_i64(i128{decode_time} + composition_offset + offset);
}

// The range is that of the trak payload, since edts lies beside mdia; read_track_timing takes the
// mdia range instead.
Result<std::optional<EditStart>> read_edit_start(const MediaFile& file, uint64_t a, uint64_t b) {
  FileSource s{file};
  return edit_start(s, a, b);
}
Result<std::optional<EditStart>> read_edit_start_in_memory(MemoryInput& mem, uint64_t a, uint64_t b) {
  MemSource s{mem};
  return edit_start(s, a, b);
}

// Splits a table into its entries without copying: the spans point into p, which must outlive
// them. Bytes after the last claimed entry are ignored.
std::optional<std::vector<std::span<const uint8_t>>> table_entries(std::span<const uint8_t> p, size_t entry_size) {
  if (p.size() < 8 || entry_size == 0) return std::nullopt;
  uint64_t count = be32(p.data() + 4);
  // Checked before the reserve, so a false count cannot ask for more entries than the payload
  // could hold.
  if ((p.size() - 8) / entry_size < count) return std::nullopt;
  std::vector<std::span<const uint8_t>> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) out.push_back(p.subspan(8 + i * entry_size, entry_size));
  return out;
}

// Produces one SampleTiming per sample in decode order. A malformed table, or one that refers to
// samples beyond those in stts, gives an empty result instead of partly filled timing.
std::optional<std::vector<SampleTiming>> expand_sample_timing(std::span<const uint8_t> stts,
                                                              std::optional<std::span<const uint8_t>> ctts,
                                                              std::optional<std::span<const uint8_t>> stss) {
  auto runs = table_entries(stts, 8);
  if (!runs) return std::nullopt;
  uint64_t total = 0;
  // The total is bounded before memory is reserved, since one 8-byte run can claim over four
  // billion samples.
  for (auto e : *runs) {
    total += be32(e.data());
    if (total > kMaxTrackSamples) return std::nullopt;
  }
  std::vector<SampleTiming> out;
  out.reserve(total);
  uint64_t t = 0;
  // Runs (3, 1000) and (1, 500) give decode times 0, 1000, 2000 and 3000, the last sample lasting
  // 500.
  for (auto e : *runs) {
    uint32_t count = be32(e.data()), delta = be32(e.data() + 4);
    for (uint32_t i = 0; i < count; ++i) {
      out.push_back(SampleTiming{t, 0, delta, true});
      t += delta;
    }
  }
  if (ctts) {
    auto entries = table_entries(*ctts, 8);
    if (!entries) return std::nullopt;
    // Version 1 offsets are signed: 0xFFFFFC00 is -1024 there but 4294966272 in version 0.
    bool is_signed = !ctts->empty() && (*ctts)[0] == 1;
    size_t at = 0;
    for (auto e : *entries) {
      uint64_t count = be32(e.data());
      uint32_t raw = be32(e.data() + 4);
      int64_t off = is_signed ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw};
      // at never exceeds the sample count, so the subtraction cannot wrap. A ctts that covers
      // fewer samples is accepted, and the rest keep offset 0.
      if (count > out.size() - at) return std::nullopt;
      for (uint64_t i = 0; i < count; ++i) out[at++].composition_offset = off;
    }
  }
  if (stss) {
    auto entries = table_entries(*stss, 4);
    if (!entries) return std::nullopt;
    // Once an stss exists, only the samples it names are sync samples, so an stss without entries
    // leaves none.
    for (auto& s : out) s.sync = false;
    for (auto e : *entries) {
      uint64_t n = be32(e.data());
      // Sample numbers start at 1, so 0 would index before the first element. A repeated number
      // just sets the flag again.
      if (n == 0 || n > out.size()) return std::nullopt;
      out[n - 1].sync = true;
    }
  }
  return out;
}

std::optional<std::vector<uint32_t>> read_sample_sizes(std::span<const uint8_t> p, uint64_t expected) {
  if (p.size() < 12) return std::nullopt;
  uint64_t count = be32(p.data() + 8);
  // Compared before either vector is made, so the allocation is bounded by the caller's own sample
  // count and not by the table's claim.
  if (count != expected) return std::nullopt;
  uint32_t common = be32(p.data() + 4);
  // A nonzero common size applies to all samples, and no per-sample entries are read.
  if (common != 0) return std::vector<uint32_t>(count, common);
  if ((p.size() - 12) / 4 < count) return std::nullopt;
  std::vector<uint32_t> out(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = be32(p.data() + 12 + 4 * i);
  return out;
}

// Places the samples in the chunks in order, each directly behind the one before it in its chunk,
// and pairs sample n with sizes[n] and timing[n]. The result is either complete or empty.
std::optional<std::vector<Mp4Sample>> build_samples(std::span<const uint8_t> stsz, std::span<const uint8_t> stsc,
                                                    std::span<const uint8_t> chunk_offsets, size_t offset_size,
                                                    std::span<const SampleTiming> timing, uint64_t limit) {
  auto sizes = read_sample_sizes(stsz, timing.size());
  if (!sizes) return std::nullopt;
  auto entries = table_entries(stsc, 12);
  if (!entries) return std::nullopt;
  // The third stsc field picks a sample description. The samples built here do not record one, so
  // a track that uses any but the first is refused.
  for (auto e : *entries)
    if (be32(e.data() + 8) != 1) return std::nullopt;
  auto chunks = table_entries(chunk_offsets, offset_size);
  if (!chunks) return std::nullopt;
  std::vector<Mp4Sample> out;
  out.reserve(timing.size());
  // k is the next stsc run to take up and c the current chunk number, counted from 1 like the run
  // starts. Runs (1, 3) and (3, 1) over four chunks give 3, 3, 1 and 1 samples.
  size_t k = 0;
  uint64_t per_chunk = 0;
  uint64_t c = 1;
  for (auto ch : *chunks) {
    if (out.size() == timing.size()) break;
    while (k < entries->size() && be32((*entries)[k].data()) <= c) per_chunk = be32((*entries)[k++].data() + 4);
    // A chunk at 1000 with sizes 200 and 300 places its samples at 1000 and 1200.
    uint64_t pos = offset_size == 8 ? be64(ch.data()) : be32(ch.data());
    for (uint64_t i = 0; i < per_chunk && out.size() < timing.size(); ++i) {
      size_t n = out.size();
      uint32_t size = (*sizes)[n];
      // The wide sum matters for 64-bit offsets: near the top of the range a 64-bit sum would wrap
      // and slip under the limit. Passing this test also keeps pos += size from wrapping.
      if (static_cast<u128>(pos) + size > limit) return std::nullopt;
      const SampleTiming& t = timing[n];
      out.push_back(Mp4Sample{pos, t.decode_time, t.composition_offset, t.duration, t.sync, size});
      pos += size;
    }
    ++c;
  }
  // The chunks ran out before the samples did.
  if (out.size() < timing.size()) return std::nullopt;
  return out;
}

// The range is the mdia payload. No file length is passed on, so the byte check for tracks with a
// common sample size is skipped.
Result<std::optional<TrackTiming>> read_track_timing(const MediaFile& file, uint64_t a, uint64_t b) {
  FileSource s{file};
  return track_timing(s, a, b);
}
Result<std::optional<TrackTiming>> read_track_timing_in_memory(MemoryInput& mem, uint64_t a, uint64_t b) {
  MemSource s{mem};
  return track_timing(s, a, b);
}
Result<std::optional<std::vector<Mp4Sample>>> read_track_layout(const MediaFile& file,
                                                                std::span<const Mp4BoxRef> children,
                                                                std::span<const SampleTiming> timing, uint64_t limit) {
  FileSource s{file};
  return track_layout(s, children, timing, limit);
}
Result<std::optional<std::vector<Mp4Sample>>> read_track_layout_in_memory(MemoryInput& mem,
                                                                          std::span<const Mp4BoxRef> children,
                                                                          std::span<const SampleTiming> timing,
                                                                          uint64_t limit) {
  MemSource s{mem};
  return track_layout(s, children, timing, limit);
}

Result<std::optional<std::vector<uint8_t>>> read_track_stsd_in_memory(MemoryInput& mem, uint64_t a, uint64_t b) {
  using R = std::optional<std::vector<uint8_t>>;
  MemSource s{mem};
  auto minf = find_box(s, a, b, kMinf);
  if (!minf) return minf.error();
  if (!*minf) return R{};
  auto stbl = find_box(s, (*minf)->payload_start, (*minf)->end, kStbl);
  if (!stbl) return stbl.error();
  if (!*stbl) return R{};
  auto children = list_boxes(s, (*stbl)->payload_start, (*stbl)->end);
  if (!children) return children.error();
  const Mp4BoxRef* stsd = first_of(*children, kStsd);
  if (!stsd) return R{};
  auto bytes = copy(s, *stsd);
  if (!bytes) return bytes.error();
  return R{std::move(*bytes)};
}

// Reads the timing first and then calls the overload below; a caller that already holds the
// TrackTiming can use that one and save the expansion.
Result<bool> add_bytes_per_second(MemoryInput& mem, uint64_t a, uint64_t b, std::vector<uint64_t>& totals) {
  auto timing = read_track_timing_in_memory(mem, a, b);
  if (!timing) return timing.error();
  if (!*timing) return false;
  return add_bytes_per_second(mem, a, b, **timing, totals);
}

// Adds each sample's size to the entry for the second in which its decoding starts. Existing
// values are kept, so calls for several tracks build up a joint total. The timing must come from
// the same mdia range, or the sample counts differ and the result is false.
Result<bool> add_bytes_per_second(MemoryInput& mem, uint64_t a, uint64_t b, const TrackTiming& timing,
                                  std::vector<uint64_t>& totals) {
  MemSource s{mem};
  auto minf = find_box(s, a, b, kMinf);
  if (!minf) return minf.error();
  if (!*minf) return false;
  auto stbl = find_box(s, (*minf)->payload_start, (*minf)->end, kStbl);
  if (!stbl) return stbl.error();
  if (!*stbl) return false;
  auto children = list_boxes(s, (*stbl)->payload_start, (*stbl)->end);
  if (!children) return children.error();
  const Mp4BoxRef* stsz = first_of(*children, kStsz);
  if (!stsz || !table_size_ok(*stsz)) return false;
  auto p = payload(s, stsz->payload_start, stsz->end);
  if (!p) return p.error();
  // The timing comes from the caller and the loop divides by its timescale.
  if (timing.timescale == 0) return false;
  auto sizes = read_sample_sizes(*p, timing.samples.size());
  if (!sizes) return false;
  const auto& samples = timing.samples;
  for (size_t i = 0; i < samples.size(); ++i) {
    // Decode time 75000 at 30000 ticks per second is 2.5 s, so all of the sample's bytes go to
    // entry 2, even if it lasts into the next second.
    uint64_t second = samples[i].decode_time / timing.timescale;
    // Tested before the resize, so a huge decode time cannot force a huge vector. Bytes added by
    // earlier samples stay in totals when this error is returned.
    if (second >= kMaxBytesPerSecondEntries) return invalid_data(kSampleTableTooLargeText);
    if (totals.size() <= second) totals.resize(second + 1, 0);
    totals[second] += (*sizes)[i];
  }
  return true;
}

// The times follow decode order, one for each sync sample, so a track without stss yields one for
// every sample.
std::vector<uint64_t> key_frame_times_ms(std::span<const SampleTiming> timing, uint32_t timescale,
                                         int64_t presentation_offset) {
  std::vector<uint64_t> out;
  for (const auto& t : timing) {
    if (!t.sync) continue;
    const int64_t shown = presentation_time(t.decode_time, t.composition_offset, presentation_offset);
    // A key frame shown before time 0 is reported as 0; this test also keeps a negative value out
    // of the unsigned conversion.
    out.push_back(shown > 0 ? media_time_to_ms(static_cast<uint64_t>(shown), timescale) : 0);
  }
  return out;
}

// Totals 5, 7 and 1 give 5, 12 and 13. first, if given, is put in front as it is and is not added
// to the sums.
std::vector<uint64_t> running_totals(std::optional<uint64_t> first, std::span<const uint64_t> totals) {
  std::vector<uint64_t> out;
  out.reserve(totals.size() + 1);
  if (first) out.push_back(*first);
  uint64_t sum = 0;
  for (uint64_t t : totals) out.push_back(sum += t);
  return out;
}

Result<bool> read_quarter_turn(const MediaFile& file, uint64_t a, uint64_t b) {
  FileSource s{file};
  return quarter_turn(s, a, b);
}
Result<bool> read_quarter_turn_in_memory(MemoryInput& mem, uint64_t a, uint64_t b) {
  MemSource s{mem};
  return quarter_turn(s, a, b);
}

namespace {

// The movie in [0, scan_end) of `src`; samples must lie within `byte_limit` (the file's
// length, which an in-memory head of the file does not reach).
template <class S>
Result<std::optional<Mp4Movie>> load_movie(S& src, uint64_t scan_end, uint64_t byte_limit) {
  using R = std::optional<Mp4Movie>;
  auto moov = find_box(src, 0, scan_end, kMoov);
  if (!moov) return moov.error();
  if (!*moov) return R{};
  auto mvhd = find_box(src, (*moov)->payload_start, (*moov)->end, kMvhd);
  if (!mvhd) return mvhd.error();
  if (!*mvhd) return R{};
  Mp4Movie movie;
  auto mvhd_payload = payload(src, (*mvhd)->payload_start, (*mvhd)->end);
  if (!mvhd_payload) return mvhd_payload.error();
  auto movie_ts = header_timescale(*mvhd_payload);
  if (!movie_ts) return R{};
  movie.mvhd = std::move(*mvhd_payload);
  movie.timescale = *movie_ts;

  auto children = list_boxes(src, (*moov)->payload_start, (*moov)->end);
  if (!children) return children.error();
  uint64_t movie_samples = 0;
  for (const auto& trak : *children) {
    if (trak.fourcc != kTrak) continue;
    auto mdia = find_box(src, trak.payload_start, trak.end, kMdia);
    if (!mdia) return mdia.error();
    if (!*mdia) continue;
    auto hdlr = find_box(src, (*mdia)->payload_start, (*mdia)->end, kHdlr);
    if (!hdlr) return hdlr.error();
    // The handler type occupies bytes 8 to 11 of the hdlr payload, so a shorter one cannot name it
    // and the track is passed over.
    if (!*hdlr || (*hdlr)->end - (*hdlr)->payload_start < 12) continue;
    FourCc handler;
    if (auto r = src.read_at((*hdlr)->payload_start + 8, handler); !r) return r.error();
    if (handler != kVide && handler != kSoun) continue;

    auto tkhd = find_box(src, trak.payload_start, trak.end, kTkhd);
    if (!tkhd) return tkhd.error();
    auto mdhd = find_box(src, (*mdia)->payload_start, (*mdia)->end, kMdhd);
    if (!mdhd) return mdhd.error();
    auto minf = find_box(src, (*mdia)->payload_start, (*mdia)->end, kMinf);
    if (!minf) return minf.error();
    // From this point a gap in a video or sound track makes the whole movie unreadable, whereas
    // the tracks passed over above are merely left out.
    if (!*tkhd || !*mdhd || !*minf) return R{};
    auto stbl = find_box(src, (*minf)->payload_start, (*minf)->end, kStbl);
    if (!stbl) return stbl.error();
    if (!*stbl) return R{};

    Mp4Track track;
    track.handler = handler;
    auto minf_children = list_boxes(src, (*minf)->payload_start, (*minf)->end);
    if (!minf_children) return minf_children.error();
    // The other children of minf are kept as copies in file order; stbl is left out because its
    // content is held as parsed samples and the stsd copy.
    for (const auto& c : *minf_children) {
      if (c.fourcc == kStbl) continue;
      auto bytes = copy(src, c);
      if (!bytes) return bytes.error();
      track.minf_extras.push_back(std::move(*bytes));
    }
    auto stbl_children = list_boxes(src, (*stbl)->payload_start, (*stbl)->end);
    if (!stbl_children) return stbl_children.error();
    const Mp4BoxRef* stsd = first_of(*stbl_children, kStsd);
    if (!stsd) return R{};
    auto stsd_bytes = copy(src, *stsd);
    if (!stsd_bytes) return stsd_bytes.error();
    track.stsd = std::move(*stsd_bytes);

    auto timing = track_timing(src, (*mdia)->payload_start, (*mdia)->end, byte_limit);
    if (!timing) return timing.error();
    if (!*timing) return R{};
    movie_samples += (*timing)->samples.size();
    // The sum runs over all tracks kept so far and is tested before this track's layout is built,
    // which limits the memory of a movie with many tracks.
    if (movie_samples > kMaxMovieSamples) return invalid_data(kSampleTableTooLargeText);
    track.timescale = (*timing)->timescale;
    auto edit = edit_start(src, trak.payload_start, trak.end);
    if (!edit) return edit.error();
    // Needs the edit list and the expanded samples, as a track without edits is shifted by its
    // earliest sample.
    track.presentation_offset = presentation_offset(*edit, movie.timescale, track.timescale, (*timing)->samples);
    auto samples = track_layout(src, *stbl_children, (*timing)->samples, byte_limit);
    if (!samples) return samples.error();
    if (!*samples) return R{};
    track.samples = std::move(**samples);

    // tkhd and mdhd are stored as bare payloads, whereas hdlr, stsd and the minf extras go through
    // copy.
    auto tkhd_payload = payload(src, (*tkhd)->payload_start, (*tkhd)->end);
    if (!tkhd_payload) return tkhd_payload.error();
    auto mdhd_bytes = payload(src, (*mdhd)->payload_start, (*mdhd)->end);
    if (!mdhd_bytes) return mdhd_bytes.error();
    auto hdlr_bytes = copy(src, **hdlr);
    if (!hdlr_bytes) return hdlr_bytes.error();
    track.tkhd = std::move(*tkhd_payload);
    track.mdhd = std::move(*mdhd_bytes);
    track.hdlr = std::move(*hdlr_bytes);
    movie.tracks.push_back(std::move(track));
  }

  auto ftyp = find_box(src, 0, scan_end, kFtyp);
  if (!ftyp) return ftyp.error();
  if (*ftyp) {
    auto p = payload(src, (*ftyp)->payload_start, (*ftyp)->end);
    if (!p) return p.error();
    // The box is rebuilt with an 8-byte header, the size and then the type, so a 24-byte payload
    // gets size 32.
    put32(movie.ftyp, static_cast<uint32_t>(p->size() + 8));
    append(movie.ftyp, kFtyp);
    append(movie.ftyp, *p);
  } else {
    movie.ftyp.assign(std::begin(kDefaultFtyp), std::end(kDefaultFtyp));
  }
  return R{std::move(movie)};
}

}  // namespace

// The file's length serves both as the end of the box search and as the limit for sample data.
Result<std::optional<Mp4Movie>> read_mp4_movie(const MediaFile& file) {
  FileSource src{file};
  auto length = file.length();
  if (!length) return length.error();
  return load_movie(src, *length, *length);
}

// Boxes are searched only within head, but samples are checked against file_size, so sample data
// may lie beyond the bytes in memory.
Result<std::optional<Mp4Movie>> read_mp4_movie_in_memory(std::span<const uint8_t> head, uint64_t file_size) {
  MemoryInput mem{head, 0};
  MemSource src{mem};
  return load_movie(src, head.size(), file_size);
}

}  // namespace qarvo::media
