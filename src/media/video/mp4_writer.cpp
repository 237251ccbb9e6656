/*
 * Writes an MP4 whose sample data is copied, not re-encoded, from the input files. write_mp4_file
 * is the entry point: it lays out ftyp, then moov, then one mdat, and streams the kept samples of
 * the cuts in cut order. The index comes from build_moov, which runs three times because moov
 * precedes the data and its length moves the chunk offsets stored inside it. Output goes through
 * an Mp4Sink, either a buffered file or memory. The build_* helpers make header payloads and boxes
 * of the kind build_moov later patches, so their field offsets and the ones it patches must agree.
 */
#include "src/media/video/mp4_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <functional>

#include "src/media/video/detail/bytes.hpp"

namespace qarvo::media {
using namespace detail;

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFF;
// elst media_time is a signed 32-bit field in version 0; larger values would read
// as negative or as the "empty edit" marker.
constexpr int64_t kMaxMediaTime = 0x7FFFFFFF;
constexpr size_t kCopyBlock = 1 << 20;

// write(2) may take fewer bytes than asked or be interrupted by a signal, so this loops until all
// n bytes are out; on an error, part of the data may already be in the file.
Result<void> write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Copies through a large buffer; used where the kernel cannot copy between the files.
Result<void> copy_by_blocks(const MediaFile& in, uint64_t offset, uint64_t count,
                            const std::function<Result<void>(std::span<const uint8_t>)>& emit) {
  // Smaller copies allocate only what they need; a count of 0 gives an empty block and the loop
  // never runs.
  std::vector<uint8_t> block(std::min<uint64_t>(count, kCopyBlock));
  while (count > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(count, block.size()));
    auto n = in.read_some_at(offset, std::span<uint8_t>(block.data(), want));
    if (!n) {
      if (n.error().kind == IoKind::Interrupted) continue;
      return n.error();
    }
    // A read of 0 bytes with count still above 0 means the input is shorter than its sample tables
    // claim.
    if (*n == 0) return unexpected_eof(kVideoEndedEarlyText);
    if (auto r = emit(std::span<const uint8_t>(block.data(), *n)); !r) return r;
    offset += *n;
    count -= *n;
  }
  return {};
}

// A box whose size would not fit its 32-bit size field is refused rather than wrapped.
struct BoxBuilder {
  // Set to false by an oversized box and never set back, so build_moov checks it once at the end.
  // Tables built without this helper are covered too: they end up inside stbl or trak, and an
  // oversized child makes its parent oversized.
  bool ok = true;
  Bytes box(FourCc type, std::span<const uint8_t> payload) {
    if (payload.size() + 8 > kMax32) ok = false;
    return write_box(type, payload);
  }
};

// Saturates instead of wrapping, so an overlong duration stays the largest 32-bit value rather
// than turning into a short one.
uint32_t clamp32(uint64_t v) { return v > kMax32 ? 0xFFFFFFFF : static_cast<uint32_t>(v); }

// Every cut names a track with a timescale and a run inside that track's samples.
bool cuts_are_sound(std::span<const TrackCut> cuts) {
  for (const auto& c : cuts) {
    if (!c.track || c.track->timescale == 0) return false;
    size_t n = c.track->samples.size();
    // The first test keeps n - first from underflowing, and comparing count with that difference
    // avoids the overflow that first + count could have.
    if (c.samples.first > n || c.samples.count > n - c.samples.first) return false;
  }
  return true;
}

}  // namespace

// --- sinks ---

Result<BufferedFileWriter> BufferedFileWriter::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return IoError::from_errno(errno);
  return BufferedFileWriter(fd);
}

// The source is left with -1 so that its destructor does not close the descriptor now owned here.
BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)) {}

// Only closes the descriptor. Bytes still in buf_ are not written, so flush() must be called after
// the last write.
BufferedFileWriter::~BufferedFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> BufferedFileWriter::write(std::span<const uint8_t> bytes) {
  // Flushing first keeps the byte order when a large span then bypasses the buffer.
  if (buf_.size() + bytes.size() > kCapacity) {
    if (auto r = flush(); !r) return r;
    if (bytes.size() >= kCapacity) return write_all(fd_, bytes.data(), bytes.size());
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  return {};
}

Result<void> BufferedFileWriter::flush() {
  if (buf_.empty()) return {};
  auto r = write_all(fd_, buf_.data(), buf_.size());
  // Cleared even when the write failed, since some of the bytes may be in the file already and a
  // second flush would repeat them.
  buf_.clear();
  return r;
}

Result<void> BufferedFileWriter::copy_from(const MediaFile& file, uint64_t offset, uint64_t count) {
  // Buffered bytes must reach the file first, because the kernel copy writes at the descriptor's
  // current position.
  if (auto r = flush(); !r) return r;
  // The kernel copies between the files without passing the bytes through user space.
  while (count > 0) {
    loff_t in_off = static_cast<loff_t>(offset);
    // The input offset is passed explicitly, so the input descriptor's own position is not moved;
    // the null output offset makes the kernel write at fd_'s position and advance it. One call
    // asks for at most 1 GiB and may copy less.
    ssize_t n = ::copy_file_range(file.fd(), &in_off, fd_, nullptr, std::min<uint64_t>(count, 1u << 30), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between this pair of files. offset and count
      // already reflect what was copied, so the block copy below carries on from there.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) break;
      return IoError::from_errno(errno);
    }
    if (n == 0) return unexpected_eof(kVideoEndedEarlyText);
    offset += static_cast<uint64_t>(n);
    count -= static_cast<uint64_t>(n);
  }
  if (count == 0) return {};
  return copy_by_blocks(file, offset, count,
                        [this](std::span<const uint8_t> b) { return write_all(fd_, b.data(), b.size()); });
}

Result<void> MemorySink::write(std::span<const uint8_t> b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return {};
}

Result<void> MemorySink::copy_from(const MediaFile& file, uint64_t offset, uint64_t count) {
  return copy_by_blocks(file, offset, count, [this](std::span<const uint8_t> b) { return write(b); });
}

// --- box builders ---

Bytes write_box(FourCc type, std::span<const uint8_t> payload) {
  // The size field counts the 8 header bytes as well as the payload. It is cast to 32 bits here
  // without a check; BoxBuilder does the checking for boxes that may grow large.
  Bytes b;
  b.reserve(payload.size() + 8);
  put32(b, static_cast<uint32_t>(payload.size() + 8));
  append(b, type);
  append(b, payload);
  return b;
}

Bytes write_full_box(FourCc type, uint8_t version, uint32_t flags, std::span<const uint8_t> payload) {
  Bytes p;
  p.reserve(payload.size() + 4);
  p.push_back(version);
  p.push_back(static_cast<uint8_t>(flags >> 16));
  p.push_back(static_cast<uint8_t>(flags >> 8));
  p.push_back(static_cast<uint8_t>(flags));
  append(p, payload);
  return write_box(type, p);
}

// count is separate from values because an entry may span several values: stsc passes one entry of
// three. prefix holds fields that come before the count, such as the 4 zero bytes of stsz, which
// say that a size per sample follows.
Bytes write_table_full_box(FourCc type, std::span<const uint8_t> prefix, uint32_t count,
                           std::span<const uint32_t> values) {
  Bytes p;
  p.reserve(prefix.size() + 4 + values.size() * 4);
  append(p, prefix);
  put32(p, count);
  for (uint32_t v : values) put32(p, v);
  return write_full_box(type, 0, 0, p);
}

namespace {
void put_matrix(Bytes& b) {
  const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) put32(b, v);
}
}  // namespace

// Returns the payload without a box header, starting with version and flags. In this version 0
// layout the track ID is at offset 12 and the duration at 20, where build_moov overwrites them.
// Width and height are 16.16 fixed point: the low 16 bits of the value, then a zero fraction.
Bytes build_tkhd(uint32_t width, uint32_t height) {
  Bytes b;
  put32(b, 3);  // version 0, flags: enabled, in movie
  put32(b, 0);
  put32(b, 0);
  put32(b, 1);  // track_ID
  put32(b, 0);
  put32(b, 0);  // duration, set when the moov is built
  put64(b, 0);
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);  // volume
  put16(b, 0);
  put_matrix(b);
  put16(b, static_cast<uint16_t>(width));
  put16(b, 0);
  put16(b, static_cast<uint16_t>(height));
  put16(b, 0);
  return b;
}

Bytes build_audio_tkhd() {
  Bytes b = build_tkhd(0, 0);
  // Offset 36 is the volume field of the payload above, an 8.8 fixed-point number, so 01 00 is
  // full volume.
  b[36] = 0x01;
  b[37] = 0x00;
  return b;
}

// Payload only, version 0: timescale at offset 12 and duration at 16, which build_moov fills in.
Bytes build_mdhd(uint32_t timescale) {
  Bytes b;
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, timescale);
  put32(b, 0);
  put16(b, 0x55C4);
  put16(b, 0);
  return b;
}

// Returns a whole box, header included. The name is cut or zero-padded to 12 bytes and then
// terminated, so the box is 45 bytes long whatever the name.
Bytes build_hdlr(FourCc handler, std::string_view name12) {
  Bytes p;
  put32(p, 0);
  append(p, handler);
  p.insert(p.end(), 12, 0);
  std::string name(name12.substr(0, 12));
  name.resize(12, '\0');
  append(p, name);
  p.push_back(0);
  return write_full_box(fourcc("hdlr"), 0, 0, p);
}

Bytes build_dinf() {
  // Flag 1 says the media data is in this same file, so the entry carries no URL string.
  Bytes url = write_full_box(fourcc("url "), 0, 1, {});
  Bytes dref;
  put32(dref, 1);
  append(dref, url);
  return write_box(fourcc("dinf"), write_full_box(fourcc("dref"), 0, 0, dref));
}

Bytes build_avc1_stsd(uint32_t width, uint32_t height, std::span<const uint8_t> avcc) {
  Bytes e(6, 0);
  // Data reference index, 1-based: the single entry that build_dinf writes.
  put16(e, 1);
  e.insert(e.end(), 16, 0);
  put16(e, static_cast<uint16_t>(width));
  put16(e, static_cast<uint16_t>(height));
  put32(e, 0x00480000);
  put32(e, 0x00480000);
  put32(e, 0);
  put16(e, 1);
  e.insert(e.end(), 32, 0);
  put16(e, 0x0018);
  put16(e, 0xFFFF);
  append(e, write_box(fourcc("avcC"), avcc));
  Bytes p;
  put32(p, 1);
  append(p, write_box(fourcc("avc1"), e));
  return write_full_box(fourcc("stsd"), 0, 0, p);
}

Bytes write_descriptor(uint8_t tag, std::span<const uint8_t> payload) {
  Bytes b{tag};
  uint64_t len = payload.size();
  // The length is written in 7-bit groups, highest first, with the top bit set on all but the
  // last. A length of 200 needs two groups and becomes 0x81 0x48; a length of 0 still writes one
  // byte. The limit of 10 keeps the shift below 64.
  int groups = 1;
  while (groups < 10 && (len >> (7 * groups)) != 0) ++groups;
  for (int g = groups - 1; g >= 0; --g) {
    uint8_t v = static_cast<uint8_t>((len >> (7 * g)) & 0x7F);
    b.push_back(g > 0 ? static_cast<uint8_t>(v | 0x80) : v);
  }
  append(b, payload);
  return b;
}

Bytes write_es_descriptor(std::span<const uint8_t> asc) {
  // Built from the inside out, since each descriptor's length precedes its content: asc goes into
  // tag 0x05, that into 0x04, and 0x04 followed by 0x06 into 0x03.
  Bytes dc{0x40, 0x15, 0, 0, 0};
  put32(dc, 0);
  put32(dc, 0);
  append(dc, write_descriptor(0x05, asc));
  Bytes es{0x00, 0x01, 0x00};
  append(es, write_descriptor(0x04, dc));
  const uint8_t sl[1] = {0x02};
  append(es, write_descriptor(0x06, sl));
  return write_descriptor(0x03, es);
}

Bytes build_mp4a_stsd(uint32_t channels, uint32_t rate, std::span<const uint8_t> asc) {
  Bytes e(6, 0);
  put16(e, 1);
  e.insert(e.end(), 8, 0);
  put16(e, static_cast<uint16_t>(channels));
  put16(e, 16);
  put32(e, 0);
  // The integer half of this 16.16 field has 16 bits, so 96000 is stored as 65535 rather than
  // wrapping to 30464.
  put16(e, static_cast<uint16_t>(std::min<uint32_t>(rate, 65535)));
  put16(e, 0);
  append(e, write_full_box(fourcc("esds"), 0, 0, write_es_descriptor(asc)));
  Bytes p;
  put32(p, 1);
  append(p, write_box(fourcc("mp4a"), e));
  return write_full_box(fourcc("stsd"), 0, 0, p);
}

Bytes build_mvhd(uint32_t timescale) {
  Bytes b;
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, timescale);
  put32(b, 0);
  put32(b, 0x00010000);
  put16(b, 0x0100);
  b.insert(b.end(), 10, 0);
  put_matrix(b);
  b.insert(b.end(), 24, 0);
  // Next track ID, the last 4 bytes of the payload; build_moov finds it from the end when it
  // renumbers.
  put32(b, 1);
  return b;
}

Bytes mdat_header(uint64_t total) {
  Bytes b;
  // The 8-byte header serves while the whole box fits 32 bits. Otherwise a size of 1 says that a
  // 64-bit size follows the type, and the header grows to 16 bytes.
  if (total + 8 <= kMax32) {
    put32(b, static_cast<uint32_t>(total + 8));
    append(b, fourcc("mdat"));
  } else {
    put32(b, 1);
    append(b, fourcc("mdat"));
    put64(b, total + 16);
  }
  return b;
}

// --- moov ---

std::optional<Bytes> build_moov(const Mp4Movie& movie, std::span<const TrackCut> cuts,
                                std::span<const uint64_t> offsets, bool offsets64, bool renumber) {
  if (cuts.empty() || !cuts_are_sound(cuts)) return std::nullopt;
  BoxBuilder bb;
  std::vector<uint64_t> media_dur(cuts.size()), movie_dur(cuts.size());
  uint64_t longest = 0;
  for (size_t i = 0; i < cuts.size(); ++i) {
    uint64_t d = 0;
    for (const auto& s : cuts[i].kept()) d += s.duration;
    media_dur[i] = d;
    // The media duration counts all kept samples, the movie duration only what is shown. With
    // 270000 ticks kept at 90000 per second and a lead of 45000, mdhd gets 270000 and, at a movie
    // timescale of 1000, tkhd gets 2500.
    const u128 hidden = u128{cuts[i].lead} + cuts[i].tail;
    uint64_t shown = d > hidden ? static_cast<uint64_t>(d - hidden) : 0;
    movie_dur[i] = mul_div(shown, movie.timescale, cuts[i].track->timescale);
    longest = std::max(longest, movie_dur[i]);
  }

  Bytes mvhd = movie.mvhd;
  if (mvhd.empty()) return std::nullopt;
  // Version 1 stores the times in 64 bits, which moves the duration from offset 16 to 24. The size
  // checks guard the patch that follows.
  if (mvhd[0] == 1) {
    if (mvhd.size() < 32) return std::nullopt;
    set64(mvhd, 24, longest);
  } else {
    if (mvhd.size() < 20) return std::nullopt;
    set32(mvhd, 16, clamp32(longest));
  }
  if (renumber) set32(mvhd, mvhd.size() - 4, static_cast<uint32_t>(cuts.size() + 1));

  Bytes moov_payload = bb.box(fourcc("mvhd"), mvhd);
  for (size_t i = 0; i < cuts.size() && i < offsets.size(); ++i) {
    const TrackCut& cut = cuts[i];
    const Mp4Track& t = *cut.track;
    auto kept = cut.kept();

    Bytes tkhd = t.tkhd;
    if (tkhd.empty()) return std::nullopt;
    if (tkhd[0] == 1) {
      if (tkhd.size() < 36) return std::nullopt;
      set64(tkhd, 28, movie_dur[i]);
      if (renumber) set32(tkhd, 20, static_cast<uint32_t>(i + 1));
    } else {
      if (tkhd.size() < 24) return std::nullopt;
      set32(tkhd, 20, clamp32(movie_dur[i]));
      if (renumber) set32(tkhd, 12, static_cast<uint32_t>(i + 1));
    }
    Bytes mdhd = t.mdhd;
    if (mdhd.empty()) return std::nullopt;
    if (mdhd[0] == 1) {
      if (mdhd.size() < 32) return std::nullopt;
      set64(mdhd, 24, media_dur[i]);
    } else {
      if (mdhd.size() < 20) return std::nullopt;
      set32(mdhd, 16, clamp32(media_dur[i]));
    }

    // stsd, hdlr and minf_extras are kept as whole boxes and appended as they are, while mvhd,
    // tkhd and mdhd are bare payloads that get their header here.
    Bytes stbl = t.stsd;
    {  // stts: runs of equal duration
      Bytes p;
      uint32_t runs = 0;
      // Room for the entry count, filled in once the runs are known. Durations 1000, 1000, 1000,
      // 500 give two entries: (3, 1000) and (1, 500).
      put32(p, 0);
      for (size_t j = 0; j < kept.size();) {
        size_t k = j;
        while (k < kept.size() && kept[k].duration == kept[j].duration) ++k;
        put32(p, static_cast<uint32_t>(k - j));
        put32(p, kept[j].duration);
        ++runs;
        j = k;
      }
      set32(p, 0, runs);
      append(stbl, write_full_box(fourcc("stts"), 0, 0, p));
    }
    bool any_offset = false, negative = false, all_sync = true;
    for (const auto& s : kept) {
      any_offset |= s.composition_offset != 0;
      negative |= s.composition_offset < 0;
      all_sync &= s.sync;
    }
    // Without a ctts box, readers take composition offsets as 0, so it is written only when one
    // differs. Version 1 makes the offsets signed, which a negative one needs.
    if (any_offset) {
      Bytes p;
      uint32_t runs = 0;
      put32(p, 0);
      for (size_t j = 0; j < kept.size();) {
        uint32_t v = static_cast<uint32_t>(kept[j].composition_offset);
        size_t k = j;
        while (k < kept.size() && static_cast<uint32_t>(kept[k].composition_offset) == v) ++k;
        put32(p, static_cast<uint32_t>(k - j));
        put32(p, v);
        ++runs;
        j = k;
      }
      set32(p, 0, runs);
      append(stbl, write_full_box(fourcc("ctts"), negative ? 1 : 0, 0, p));
    }
    // A missing stss means that every sample is a sync sample, so the table is needed only when
    // one is not. Its sample numbers start at 1 and count within the kept run.
    if (!all_sync) {
      std::vector<uint32_t> sync;
      for (size_t j = 0; j < kept.size(); ++j)
        if (kept[j].sync) sync.push_back(static_cast<uint32_t>(j + 1));
      append(stbl, write_table_full_box(fourcc("stss"), {}, static_cast<uint32_t>(sync.size()), sync));
    }
    // All kept samples of a track form a single chunk, so one offset per track is enough. This
    // holds only because write_mp4_file writes them back to back in the same order.
    const uint32_t stsc[3] = {1, static_cast<uint32_t>(kept.size()), 1};
    append(stbl, write_table_full_box(fourcc("stsc"), {}, 1, stsc));
    {
      std::vector<uint32_t> sizes;
      sizes.reserve(kept.size());
      for (const auto& s : kept) sizes.push_back(s.size);
      const uint8_t zero[4] = {0, 0, 0, 0};
      append(stbl, write_table_full_box(fourcc("stsz"), zero, static_cast<uint32_t>(sizes.size()), sizes));
    }
    if (offsets64) {
      Bytes p;
      put32(p, 0);
      put32(p, 1);
      put64(p, offsets[i]);
      append(stbl, write_box(fourcc("co64"), p));
    } else {
      // Refused rather than truncated, as a wrapped offset would point at other data.
      if (offsets[i] > kMax32) return std::nullopt;
      const uint32_t off[1] = {static_cast<uint32_t>(offsets[i])};
      append(stbl, write_table_full_box(fourcc("stco"), {}, 1, off));
    }

    Bytes minf;
    for (const auto& e : t.minf_extras) append(minf, e);
    append(minf, bb.box(fourcc("stbl"), stbl));
    Bytes mdia = bb.box(fourcc("mdhd"), mdhd);
    append(mdia, t.hdlr);
    append(mdia, bb.box(fourcc("minf"), minf));

    Bytes trak = bb.box(fourcc("tkhd"), tkhd);
    if (!kept.empty()) {
      // The new track's time starts at 0 with its first kept sample, so m is the earliest
      // presentation time on that new timeline. A first composition offset of 1000, if it is the
      // earliest, and a lead of 500 give a media_time of 1500.
      int64_t m = INT64_MAX;
      for (const auto& s : kept) {
        int64_t rel = static_cast<int64_t>(s.decode_time - kept[0].decode_time) + s.composition_offset;
        m = std::min(m, rel);
      }
      // The presentation starts at the chosen start: lead ticks after the first frame
      // shown. A negative m (frames shown before the key frame's decode time) still has
      // a correct start at m + lead as long as that lies after 0.
      i128 media_time = static_cast<i128>(m) + static_cast<i128>(cut.lead);
      // A tail to hide needs the edit list even where the shown part starts at 0.
      if (media_time >= 1 || (cut.tail > 0 && media_time == 0)) {
        Bytes elst;
        put32(elst, 0);
        put32(elst, 1);
        // The edit's duration is in movie timescale units, but the media time after it is in track
        // ticks. As the duration leaves out lead and tail, playback ends before the tail.
        put32(elst, clamp32(movie_dur[i]));
        put32(elst, static_cast<uint32_t>(std::min<i128>(media_time, kMaxMediaTime)));
        put32(elst, 0x00010000);
        append(trak, write_box(fourcc("edts"), write_box(fourcc("elst"), elst)));
      }
    }
    append(trak, bb.box(fourcc("mdia"), mdia));
    append(moov_payload, bb.box(fourcc("trak"), trak));
  }
  Bytes moov = bb.box(fourcc("moov"), moov_payload);
  if (!bb.ok) return std::nullopt;
  return moov;
}

Result<WriteOutcome> write_mp4_file(std::span<const MediaFile* const> inputs, const Mp4Movie& movie,
                                    std::span<const TrackCut> cuts, bool renumber, Mp4Sink& out) {
  if (!cuts_are_sound(cuts)) return WriteOutcome::NotWritten;
  uint64_t total = 0;
  for (const auto& c : cuts)
    for (const auto& s : c.kept()) total += s.size;
  Bytes mdat = mdat_header(total);
  std::vector<uint64_t> offsets(cuts.size(), 0);
  // This pass uses 64-bit offsets, the larger form, so the size estimate is never too low: if it
  // fits 32 bits, the real offsets do as well.
  auto first = build_moov(movie, cuts, offsets, true, renumber);
  if (!first) return WriteOutcome::NotWritten;
  u128 file_size = u128{total} + mdat.size() + first->size() + movie.ftyp.size();
  bool use64 = file_size > kMax32;
  // Offset values do not change the length of moov, only their width does, so this pass with zero
  // offsets already has the final length.
  auto second = build_moov(movie, cuts, offsets, use64, renumber);
  if (!second) return WriteOutcome::NotWritten;
  // With an ftyp of 32 bytes, a moov of 2000 and an mdat header of 8, the first track's chunk
  // starts at 2040; if its samples take 50000 bytes, the next starts at 52040.
  uint64_t pos = movie.ftyp.size() + second->size() + mdat.size();
  for (size_t i = 0; i < cuts.size(); ++i) {
    offsets[i] = pos;
    for (const auto& s : cuts[i].kept()) pos += s.size;
  }
  auto moov = build_moov(movie, cuts, offsets, use64, renumber);
  if (!moov) return WriteOutcome::NotWritten;
  if (auto r = out.write(movie.ftyp); !r) return r.error();
  if (auto r = out.write(*moov); !r) return r.error();
  if (auto r = out.write(mdat); !r) return r.error();
  for (const auto& cut : cuts) {
    if (cut.source >= inputs.size() || inputs[cut.source] == nullptr) return WriteOutcome::NotWritten;
    const MediaFile& in = *inputs[cut.source];
    auto kept = cut.kept();
    // Samples that lie next to each other in the input are copied in one call. Samples at 100 (50
    // bytes), 150 (30 bytes) and 300 become a copy of 100 to 180 and another from 300. Runs of
    // zero bytes are skipped.
    for (size_t j = 0; j < kept.size();) {
      uint64_t start = kept[j].offset, end = start + kept[j].size;
      size_t k = j + 1;
      while (k < kept.size() && kept[k].offset == end) end += kept[k++].size;
      if (end > start)
        if (auto r = out.copy_from(in, start, end - start); !r) return r.error();
      j = k;
    }
  }
  return WriteOutcome::Written;
}

}  // namespace qarvo::media
