/*
 * Decides whether a file is an MP4 that can be uploaded and gathers its duration, shown size,
 * length and metadata strip plan. The checks run from the file's first bytes to the `moov` box,
 * the first usable video track, the duration and the plan. The box helpers return two layers: an
 * error for a failed read, and an empty optional for something absent or unfit. The probe refuses
 * the file when the track or the plan is empty, but passes an empty duration on.
 */
#include "src/features/upload/probe.hpp"

#include "src/features/upload/answer.hpp"
#include "src/media/video/mp4_box.hpp"
#include "src/media/video/mp4_movie.hpp"
#include "src/media/video/mp4_patched.hpp"

#include <algorithm>
#include <array>

namespace qarvo::app::upload {

namespace {

namespace fs = std::filesystem;
using media::fourcc;
using media::FourCc;
using media::MediaFile;
using media::Mp4BoxRef;

AppError read_error(const media::IoError& e) { return media_error(media::media_error_from_io(e).message); }

// Reads `n` bytes as a big-endian number: 01 2C gives 300. The caller must have checked that `b`
// reaches at + n, and `n` may be at most 8.
std::uint64_t be(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

// At most `limit` bytes of a box's payload.
media::Result<std::vector<std::uint8_t>> read_head(const MediaFile& f, const Mp4BoxRef& box, std::uint64_t limit) {
  // A box shorter than `limit` gives a shorter vector, so callers check its size before each be().
  return media::read_exact_at(f, box.payload_start, std::min(limit, box.end - box.payload_start));
}

media::Result<std::optional<Mp4BoxRef>> child(const MediaFile& f, const Mp4BoxRef& parent, FourCc type) {
  return media::find_mp4_box(f, parent.payload_start, parent.end, type);
}

struct VideoSize {
  std::uint32_t width = 0, height = 0;
};

// The sample entry's size when the track is a video track that passes every check.
media::Result<std::optional<VideoSize>> usable_video_track(const MediaFile& f, const Mp4BoxRef& trak) {
  using R = std::optional<VideoSize>;
  auto mdia = child(f, trak, fourcc("mdia"));
  if (!mdia) return mdia.error();
  if (!*mdia) return R{};
  auto hdlr = child(f, **mdia, fourcc("hdlr"));
  if (!hdlr) return hdlr.error();
  // The handler type follows eight bytes of other fields, so the payload needs 12 bytes before the
  // four at offset 8 can be read.
  if (!*hdlr || (*hdlr)->end - (*hdlr)->payload_start < 12) return R{};
  auto handler = media::read_exact_at(f, (*hdlr)->payload_start + 8, 4);
  if (!handler) return handler.error();
  if (!std::equal(handler->begin(), handler->end(), fourcc("vide").begin())) return R{};
  // Each search runs inside the box found just before it; a missing level makes the track
  // unusable, not the read a failure.
  std::optional<Mp4BoxRef> box = *mdia;
  for (FourCc type : {fourcc("minf"), fourcc("stbl"), fourcc("stsd")}) {
    auto next = child(f, *box, type);
    if (!next) return next.error();
    if (!*next) return R{};
    box = *next;
  }
  // Four bytes of version and flags and a four-byte entry count come before the entries. The count
  // is not used; the entries are listed up to the end of the box.
  if (box->end - box->payload_start < 8) return R{};
  auto entries = media::list_mp4_boxes(f, box->payload_start + 8, box->end);
  if (!entries) return entries.error();
  if (entries->empty()) return R{};
  // Only the first entry counts. Its width and height are two 16-bit numbers at offset 24: 07 80
  // 04 38 gives 1920 by 1080.
  const auto& entry = entries->front();
  if (entry.end - entry.payload_start < 28) return R{};
  auto dims = media::read_exact_at(f, entry.payload_start + 24, 4);
  if (!dims) return dims.error();
  VideoSize size{static_cast<std::uint32_t>(be(*dims, 0, 2)), static_cast<std::uint32_t>(be(*dims, 2, 2))};
  if (size.width == 0 || size.height == 0) return R{};
  return R{size};
}

bool excluded(std::uint64_t v, bool wide) {
  return v == 0 || v == 0xFFFFFFFFu || (wide && v == UINT64_MAX) || v == UINT64_MAX;
}

// The fragment duration of mvex/mehd when the movie header states none.
media::Result<std::optional<std::uint64_t>> fragment_duration(const MediaFile& f, const Mp4BoxRef& moov) {
  using R = std::optional<std::uint64_t>;
  auto mvex = child(f, moov, fourcc("mvex"));
  if (!mvex) return mvex.error();
  if (!*mvex) return R{};
  auto mehd = child(f, **mvex, fourcc("mehd"));
  if (!mehd) return mehd.error();
  if (!*mehd) return R{};
  auto p = read_head(f, **mehd, 12);
  if (!p) return p.error();
  std::optional<std::uint64_t> value;
  // Version 1 stores the duration in eight bytes, other versions in four. A payload too short for
  // its version leaves `value` empty.
  if (!p->empty() && (*p)[0] == 1) {
    if (p->size() >= 12) value = be(*p, 4, 8);
  } else if (p->size() >= 8) {
    value = be(*p, 4, 4);
  }
  if (!value || excluded(*value, true)) return R{};
  return R{value};
}

// Gives whole milliseconds, or empty when there is no `mvhd`, no timescale or no usable duration
// in either place.
media::Result<std::optional<std::uint64_t>> movie_duration_ms(const MediaFile& f, const Mp4BoxRef& moov) {
  using R = std::optional<std::uint64_t>;
  auto mvhd = child(f, moov, fourcc("mvhd"));
  if (!mvhd) return mvhd.error();
  if (!*mvhd) return R{};
  auto p = read_head(f, **mvhd, 32);
  if (!p) return p.error();
  std::optional<std::uint64_t> scale, duration;
  // Version 1 has 64-bit creation and modification times, which moves the timescale from offset 12
  // to 20 and the duration from 16 to 24. The longest layout ends at byte 32, hence the limit
  // above.
  if (!p->empty() && (*p)[0] == 1) {
    if (p->size() >= 24) scale = be(*p, 20, 4);
    if (p->size() >= 32) duration = be(*p, 24, 8);
  } else {
    if (p->size() >= 16) scale = be(*p, 12, 4);
    if (p->size() >= 20) duration = be(*p, 16, 4);
  }
  if (!scale || *scale == 0) return R{};
  if (!duration || excluded(*duration, true)) {
    // The fragment duration counts in the same movie timescale, so `scale` serves for both.
    auto fragment = fragment_duration(f, moov);
    if (!fragment) return fragment.error();
    duration = *fragment;
    if (!duration) return R{};
  }
  // The product is taken in 128 bits because duration * 1000 can overflow 64. Division rounds
  // down: 100100 at scale 30000 gives 3336 ms.
  const unsigned __int128 ms = static_cast<unsigned __int128>(*duration) * 1000 / *scale;
  if (ms > UINT64_MAX) return R{};
  return R{static_cast<std::uint64_t>(ms)};
}

}  // namespace

CommandResult<UploadVideoProbe> probe_upload_video(const fs::path& path) {
  return probe_upload_video(path, media::current_mp4_time());
}

// `mp4_now` is used only for the strip plan, so passing it in makes the result independent of the
// clock.
CommandResult<UploadVideoProbe> probe_upload_video(const fs::path& path, std::uint64_t mp4_now) {
  auto file = MediaFile::open(path.string());
  if (!file) return codec::fail(read_error(file.error()));
  const MediaFile& f = *file;
  auto size = f.length();
  if (!size) return codec::fail(read_error(size.error()));

  std::array<std::uint8_t, 64> head{};
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until the head is full or the file
  // ends; an interrupted read is tried again at the same offset. For a file under 64 bytes only
  // the `got` bytes are judged.
  while (got < head.size()) {
    auto n = f.read_some_at(got, std::span<std::uint8_t>(head).subspan(got));
    if (!n) {
      if (n.error().kind == media::IoKind::Interrupted) continue;
      return codec::fail(read_error(n.error()));
    }
    if (*n == 0) break;
    got += *n;
  }
  if (!media::is_mp4_family(std::span<const std::uint8_t>(head.data(), got)))
    return codec::fail(media_error(kNotMedia));

  auto moov = media::find_mp4_box(f, 0, *size, fourcc("moov"));
  if (!moov) return codec::fail(read_error(moov.error()));
  if (!*moov) return codec::fail(media_error(kNotMedia));
  auto children = media::list_mp4_boxes(f, (*moov)->payload_start, (*moov)->end);
  if (!children) return codec::fail(read_error(children.error()));

  std::optional<VideoSize> shown;
  // The first usable track wins. Unusable tracks are skipped, but a failed read ends the whole
  // probe.
  for (const auto& box : *children) {
    if (box.fourcc != fourcc("trak")) continue;
    auto usable = usable_video_track(f, box);
    if (!usable) return codec::fail(read_error(usable.error()));
    if (!*usable) continue;
    auto turn = media::read_quarter_turn(f, box.payload_start, box.end);
    if (!turn) return codec::fail(read_error(turn.error()));
    shown = **usable;
    // With a quarter turn the picture is shown on its side, so a stored 1920 by 1080 is reported
    // as 1080 by 1920.
    if (*turn) std::swap(shown->width, shown->height);
    break;
  }
  if (!shown) return codec::fail(media_error(kNotMedia));

  auto duration = movie_duration_ms(f, **moov);
  if (!duration) return codec::fail(read_error(duration.error()));

  auto plan = media::plan_mp4_metadata_strip(f, mp4_now);
  if (!plan) return codec::fail(read_error(plan.error()));
  if (!*plan) return codec::fail(media_error(kVideoUnstrippable));

  UploadVideoProbe probe;
  probe.duration_ms = *duration;
  probe.width = shown->width;
  probe.height = shown->height;
  // Shared and const, so copies of the probe use one plan that none of them can change through it.
  probe.patches = std::make_shared<const media::StripPlan>(std::move(**plan));
  probe.size = *size;
  return probe;
}

}  // namespace qarvo::app::upload
