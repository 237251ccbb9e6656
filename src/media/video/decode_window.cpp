/*
 * Plans and reads the run of encoded samples a decoder needs for a time range, starting from a key
 * frame. read_decode_window opens the staged file, takes its sample tables from the cache or scans
 * for them, builds a plan for the container and then reads one page of sample bytes. The plan is
 * rebuilt on every call; only the scan result is cached, and the mutex guards just the cache list,
 * so scanning and reading run without it. Across these functions an error means the work failed,
 * while an empty optional means the input offers no window. The range functions apply the same MP4
 * cut to the movie header alone, and a strict base64 decoder completes the file.
 */
#include "src/media/video/decode_window.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "codec/text.hpp"
#include "src/media/media_reasons.hpp"
#include "src/media/video/codec_string.hpp"
#include "src/media/video/detail/source.hpp"
#include "src/media/video/mp4_trim.hpp"
#include "src/media/video/video_edit.hpp"

namespace qarvo::media {
using namespace detail;

namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

// Milliseconds as a signed nanosecond count, saturating at the largest value.
int64_t ms_to_ns(uint64_t ms) {
  if (ms > static_cast<uint64_t>(kI64Max)) return kI64Max;
  // The product is formed in 128 bits because a large ms times 1000000 would overflow int64_t
  // before it could be clamped.
  return clamp_i64(i128{static_cast<int64_t>(ms)} * 1000000);
}

const Mp4Track* first_video(const Mp4Movie& movie) {
  for (const auto& t : movie.tracks)
    if (t.handler == fourcc("vide")) return &t;
  return nullptr;
}

// Uses the open descriptor rather than the path, so the identity belongs to the very file whose
// bytes are read, even if the path is replaced meanwhile.
Result<DecodeWindowCache::FileIdentity> identify(const MediaFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return IoError::from_errno(errno);
  return DecodeWindowCache::FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                         static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// What a file holds, from the cache when it knows the file, else read and offered to it.
Result<std::shared_ptr<const DecodeWindowCache::Entry>> learn(const MediaFile& file, bool matroska,
                                                              DecodeWindowCache* cache) {
  using Entry = DecodeWindowCache::Entry;
  using P = std::shared_ptr<const Entry>;
  DecodeWindowCache::FileIdentity id;
  // Without a cache the identity stays all zero, which does no harm because the entry is then
  // never stored.
  if (cache) {
    auto got = identify(file);
    if (!got) return got.error();
    id = *got;
    if (auto hit = cache->find(id)) return hit;
  }
  auto entry = std::make_shared<Entry>();
  entry->identity = id;
  uint64_t count = 0;
  if (matroska) {
    auto length = file.length();
    if (!length) return length.error();
    auto seg = read_matroska_headers(file, *length);
    if (!seg) return seg.error();
    // A null pointer without an error says the file has nothing to plan from. That answer is not
    // cached, so the next call scans again.
    if (!*seg || !(*seg)->video) return P{};
    auto frames = scan_matroska_frames(file, **seg);
    if (!frames) return frames.error();
    if (!*frames) return P{};
    entry->segment = std::move(**seg);
    entry->frames = std::move(**frames);
    count = entry->frames.size();
  } else {
    auto movie = read_mp4_movie(file);
    if (!movie) return movie.error();
    if (!*movie) return P{};
    for (const auto& t : (*movie)->tracks) count += t.samples.size();
    entry->movie = std::move(**movie);
  }
  // A file with too many samples is still returned to this caller, only not kept. Two workers that
  // miss at the same moment both scan, and the later put replaces the earlier entry.
  if (cache && count <= cache->max_samples()) cache->put(entry);
  return P{std::move(entry)};
}

using codec::text::base64_digit;

std::string symbol_error(const char* what, uint8_t byte, size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::shared_ptr<const DecodeWindowCache::Entry> DecodeWindowCache::find(const FileIdentity& id) {
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->identity == id) {
      // Copied before erase, which destroys the list node, then put back in front so that eviction
      // at the tail drops the least recently used file.
      auto e = *it;
      entries_.erase(it);
      entries_.push_front(e);
      return e;
    }
  }
  return nullptr;
}

void DecodeWindowCache::put(std::shared_ptr<const Entry> entry) {
  if (max_files_ == 0) return;
  std::lock_guard lock(mu_);
  // A changed file leaves its old entry behind under another identity; same device and
  // inode means the old one can go at once.
  entries_.remove_if([&](const std::shared_ptr<const Entry>& e) {
    return e->identity.device == entry->identity.device && e->identity.inode == entry->identity.inode;
  });
  // Eviction drops only the list's reference; a worker still holding the shared_ptr goes on using
  // its entry.
  entries_.push_front(std::move(entry));
  while (entries_.size() > max_files_) entries_.pop_back();
}

size_t DecodeWindowCache::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

uint16_t rotation_from_tkhd(std::span<const uint8_t> p) {
  if (p.empty()) return 0;
  // Where the matrix starts: version 1 stores its two times and the duration in 64 bits, which
  // makes the fields before the matrix 12 bytes longer.
  size_t at = p[0] == 1 ? 52 : 40;
  if (p.size() < at + 20) return 0;
  // Reads the matrix as signed 32-bit words, row by row. Word 2 belongs to the first row's third
  // column and is skipped, so c and d are words 3 and 4.
  auto word = [&](size_t i) { return static_cast<int32_t>(be32(p.data() + at + 4 * i)); };
  const int32_t a = word(0), b = word(1), c = word(3), d = word(4);
  // Only signs and zeros are compared, so scaling does not matter. Mirrored, skewed or other
  // matrices that are not a plain quarter turn count as 0.
  if (a != 0) return b == 0 && c == 0 && a < 0 && d < 0 ? 180 : 0;
  if (d != 0) return 0;
  if (b > 0 && c < 0) return 90;
  if (b < 0 && c > 0) return 270;
  return 0;
}

Result<std::optional<WindowPlan>> mp4_decode_window(const Mp4Movie& movie, uint64_t start_ms, uint64_t max_ms) {
  using R = std::optional<WindowPlan>;
  const Mp4Track* video = first_video(movie);
  if (!video) return R{};
  auto cut = cut_video_track(*video, start_ms, max_ms);
  if (!cut) return R{};
  auto cfg = mp4_codec_string(video->stsd);
  if (!cfg) return R{};
  WindowPlan plan;
  plan.codec = std::move(cfg->codec);
  plan.description = std::move(cfg->description);
  plan.coded_width = cfg->coded_width;
  plan.coded_height = cfg->coded_height;
  plan.rotation = rotation_from_tkhd(video->tkhd);
  const i128 ts = video->timescale;
  const auto kept = std::span<const Mp4Sample>(video->samples).subspan(cut->samples.first, cut->samples.count);
  // The earliest presentation time among the kept samples becomes zero. It needs a full pass
  // because samples are in decode order: with timescale 90000, decode times 0, 3000, 6000 and
  // offsets 3000, 6000, 0 present at 3000, 9000, 6000, so the base is 3000 and the timestamps are
  // 0, 66666 and 33333 microseconds.
  int64_t base = kI64Max;
  for (const auto& s : kept)
    base = std::min(base, static_cast<int64_t>(s.decode_time + static_cast<uint64_t>(s.composition_offset)));
  plan.lead_us = clamp_i64(i128{std::min<uint64_t>(cut->lead, kI64Max)} * 1000000 / ts);
  plan.samples.reserve(kept.size());
  for (const auto& s : kept) {
    i128 presented = i128{s.decode_time} + s.composition_offset - base;
    plan.samples.push_back(WindowSample{s.offset, clamp_i64(presented * 1000000 / ts),
                                        static_cast<uint64_t>(i128{s.duration} * 1000000 / ts), s.size, s.sync});
  }
  return R{std::move(plan)};
}

Result<std::optional<WindowPlan>> matroska_decode_window(const MatroskaSegment& seg,
                                                         std::span<const MatroskaFrame> frames, uint64_t start_ms,
                                                         uint64_t max_ms) {
  using R = std::optional<WindowPlan>;
  if (!seg.video) return R{};
  auto cfg = matroska_codec_string(*seg.video);
  if (!cfg) return R{};
  const int64_t start = ms_to_ns(start_ms);
  const int64_t window_end = clamp_i64(i128{start} + ms_to_ns(max_ms));
  // Looks backwards for the last key frame at or before the start, since decoding cannot begin
  // between key frames. With keys at 0, 2, 4 and 6 s, a start of 3 s and a length of 2 s, it picks
  // the one at 2 s.
  std::optional<size_t> key;
  for (size_t i = frames.size(); i-- > 0;)
    if (frames[i].key && frames[i].time_ns <= start) {
      key = i;
      break;
    }
  // When every key frame lies after the start, the first one in the file has to do.
  if (!key)
    for (size_t i = 0; i < frames.size(); ++i)
      if (frames[i].key) {
        key = i;
        break;
      }
  if (!key) return R{};
  // The window runs up to the next key frame at or past its end, or to the end of the file, so
  // groups of frames stay whole. In the example above the end is 5 s, and frames up to the key at
  // 6 s are taken.
  size_t end = frames.size();
  for (size_t i = *key + 1; i < frames.size(); ++i)
    if (frames[i].key && frames[i].time_ns >= window_end) {
      end = i;
      break;
    }
  WindowPlan plan;
  plan.codec = std::move(cfg->codec);
  plan.description = std::move(cfg->description);
  plan.coded_width = seg.video->pixel_width;
  plan.coded_height = seg.video->pixel_height;
  const int64_t key_time = frames[*key].time_ns;
  // Nanoseconds to microseconds; a track that states no duration gets 33333, about 30 frames a
  // second.
  const uint64_t duration = seg.video->default_duration ? *seg.video->default_duration / 1000 : 33333;
  // How far the requested start lies behind the key frame, 1000000 in the example; zero when the
  // fallback key frame comes after the start.
  plan.lead_us = clamp_i64(std::max<i128>(0, i128{start} - key_time) / 1000);
  plan.samples.reserve(end - *key);
  for (size_t i = *key; i < end; ++i) {
    const auto& f = frames[i];
    plan.samples.push_back(
        WindowSample{f.position, clamp_i64((i128{f.time_ns} - key_time) / 1000), duration, f.size, f.key});
  }
  return R{std::move(plan)};
}

Result<DecodeWindow> pack_window_samples(const MediaFile& file, const WindowPlan& plan, uint64_t from,
                                         uint64_t max_bytes) {
  DecodeWindow w;
  w.codec = plan.codec;
  w.description = plan.description;
  w.codedWidth = plan.coded_width;
  w.codedHeight = plan.coded_height;
  w.rotation = plan.rotation;
  w.leadUs = plan.lead_us;
  // The count for the whole plan, not for this page, so a reader can tell how many samples remain.
  // A `from` at or past the end gives no samples but still this total.
  w.total = plan.samples.size();
  u128 sum = 0;
  for (uint64_t i = from; i < plan.samples.size(); ++i) {
    const WindowSample& s = plan.samples[i];
    sum += s.size;
    // The first sample goes in whatever its size, so each page makes progress. Sizes 40, 50 and 30
    // with a budget of 100 pack two samples, as the third would bring the sum to 120.
    if (!w.samples.empty() && sum > max_bytes) break;
    // Checked before the buffer is allocated, and after the budget test: an oversized sample later
    // in a page just ends that page and fails when a page starts with it.
    if (s.size > kMaxDecodedSampleBytes) return invalid_data(kSampleTooLargeText);
    DecodedSample d;
    d.data.resize(s.size);
    if (auto r = read_exact_at(file, s.offset, std::span<uint8_t>(d.data)); !r) return r.error();
    d.timestampUs = s.timestamp_us;
    d.durationUs = s.duration_us;
    d.key = s.key;
    w.samples.push_back(std::move(d));
  }
  return w;
}

Result<std::optional<DecodeWindow>> read_decode_window(const std::filesystem::path& staged_dir,
                                                       const std::string& staged_id, uint64_t start_ms, uint64_t max_ms,
                                                       uint64_t from, uint64_t max_bytes, DecodeWindowCache* cache) {
  using R = std::optional<DecodeWindow>;
  auto path = resolve_staged_path(staged_dir, staged_id);
  if (!path) return path.error();
  auto file = MediaFile::open(path->string());
  if (!file) return file.error();
  auto matroska = is_matroska_file(*file);
  if (!matroska) return matroska.error();
  auto known = learn(*file, *matroska, cache);
  if (!known) return known.error();
  if (!*known) return R{};
  const auto& e = **known;
  // learn fills segment and frames for Matroska and movie otherwise, so the same flag decides
  // which optional may be dereferenced. The reference e stays valid because known holds the entry.
  auto plan = *matroska ? matroska_decode_window(*e.segment, e.frames, start_ms, max_ms)
                        : mp4_decode_window(*e.movie, start_ms, max_ms);
  if (!plan) return plan.error();
  if (!*plan) return R{};
  auto packed = pack_window_samples(*file, **plan, from, max_bytes);
  if (!packed) return packed.error();
  return R{std::move(*packed)};
}

Result<std::optional<std::vector<NeededRange>>> compute_needed_ranges(std::span<const uint8_t> bytes,
                                                                      uint64_t file_size, uint64_t start_ms,
                                                                      uint64_t max_ms) {
  using R = std::optional<std::vector<NeededRange>>;
  auto movie = read_mp4_movie_in_memory(bytes, file_size);
  if (!movie) return movie.error();
  if (!*movie) return R{};
  const Mp4Track* video = first_video(**movie);
  if (!video) return R{};
  auto cut = cut_video_track(*video, start_ms, max_ms);
  if (!cut) return R{};
  std::vector<NeededRange> ranges;
  // Sample offsets count from the start of the whole file, so the ranges do too, although only the
  // header bytes were passed in.
  auto add = [&](std::span<const Mp4Sample> samples) {
    for (const auto& s : samples) ranges.push_back(NeededRange{s.offset, s.offset + s.size});
  };
  add(std::span<const Mp4Sample>(video->samples).subspan(cut->samples.first, cut->samples.count));
  for (const auto& a : cut_audio_tracks(**movie, *video, *cut, 0)) add(a.kept());
  return R{merge_needed_ranges(std::move(ranges))};
}

std::vector<NeededRange> merge_needed_ranges(std::vector<NeededRange> ranges) {
  // Sorting by start lets one pass join ranges, as each has to be compared with the last output
  // range only.
  std::sort(ranges.begin(), ranges.end(), [](const NeededRange& a, const NeededRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<NeededRange> out;
  for (const auto& r : ranges) {
    // The gap is 65536 bytes: [0,100) and [50000,60000) become [0,60000), while [200000,200100)
    // stays apart. The saturating add keeps an end near the 64-bit limit from wrapping to a small
    // number.
    if (!out.empty() && r.start <= sat_add(out.back().end, kNeededRangeGap)) {
      // The maximum matters when a range lies inside the previous one, whose end must not shrink.
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::string needed_ranges_json(const std::optional<std::vector<NeededRange>>& ranges) {
  // Keeps "no ranges could be worked out" (null) distinct from an empty list ([]).
  if (!ranges) return "null";
  std::string s = "[";
  for (size_t i = 0; i < ranges->size(); ++i) {
    if (i) s += ',';
    s += "[" + std::to_string((*ranges)[i].start) + "," + std::to_string((*ranges)[i].end) + "]";
  }
  return s + "]";
}

// Validates the whole text first and decodes afterwards, so the second loop needs no checks. Empty
// text is valid and gives no bytes.
codec::Result<std::vector<uint8_t>, MediaError> decode_base64_field(std::string_view text) {
  std::optional<size_t> pad_at;
  size_t symbols = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '=') {
      if (!pad_at) pad_at = i;
      continue;
    }
    if (base64_digit(c) < 0) return codec::fail(MediaError{symbol_error("Invalid symbol", c, i)});
    // Padding may only end the text.
    if (pad_at) return codec::fail(MediaError{symbol_error("Invalid symbol", '=', *pad_at)});
    ++symbols;
  }
  // One leftover symbol carries 6 bits, too few for a byte.
  if (symbols % 4 == 1) return codec::fail(MediaError{"Invalid input length: " + std::to_string(symbols)});
  // The scan has shown that everything after the symbols is padding, so the difference is the pad
  // count: two for 2 leftover symbols, one for 3, none for 0.
  const size_t pads = text.size() - symbols;
  if (pads != (4 - symbols % 4) % 4) return codec::fail(MediaError{std::string("Invalid padding")});
  if (symbols % 4 != 0) {
    const size_t last = symbols - 1;
    const int v = base64_digit(static_cast<uint8_t>(text[last]));
    // Two leftover symbols hold 12 bits for one byte, three hold 18 for two, so the last 4 or 2
    // bits must be zero. "QQ==" decodes to 0x41, while "QR==" is refused because R is 17 and sets
    // the lowest bit.
    const int unused = symbols % 4 == 2 ? 0x0F : 0x03;
    if (v & unused)
      return codec::fail(MediaError{symbol_error("Invalid last symbol", static_cast<uint8_t>(text[last]), last)});
  }
  std::vector<uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    // Old bits shift out of the top of acc harmlessly: only the newest bits are still pending, and
    // the cast below keeps just 8 of them.
    acc = (acc << 6) | static_cast<uint32_t>(base64_digit(static_cast<uint8_t>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

MediaError video_untrimmable_error() { return MediaError{std::string(reason::kVideoUntrimmable)}; }

}  // namespace qarvo::media
