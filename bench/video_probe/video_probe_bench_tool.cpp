// The driver that video_probe_bench.sh times against ffprobe (a plain program, not a
// Google Benchmark binary: the comparisons are end to end on large files).
//   scan <file>                      the whole-file read a decode window starts with
//   probe <file> <bytes>             the trim probe on the file's first bytes
//   page <file> <window-ms> <max-bytes>
//                                    every window of the file, page by page, without and
//                                    with the scan cache; one line per window
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "src/media/video/decode_window.hpp"
#include "src/media/video/mkv_reader.hpp"
#include "src/media/video/mp4_movie.hpp"
#include "src/media/video/video_edit.hpp"
#include "src/media/video/video_probe.hpp"

using namespace qarvo::media;
namespace fs = std::filesystem;

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int scan(const std::string& path) {
  auto f = MediaFile::open(path);
  if (!f) return fail(f.error().message);
  auto mkv = is_matroska_file(*f);
  if (!mkv) return fail(mkv.error().message);
  if (*mkv) {
    auto len = f->length();
    auto seg = read_matroska_headers(*f, *len);
    if (!seg || !*seg) return fail("not matroska");
    auto frames = scan_matroska_frames(*f, **seg);
    if (!frames || !*frames) return fail("no frames");
    std::printf("%zu\n", (*frames)->size());
  } else {
    auto movie = read_mp4_movie(*f);
    if (!movie || !*movie) return fail("no movie");
    size_t n = 0;
    for (const auto& t : (*movie)->tracks) n += t.samples.size();
    std::printf("%zu\n", n);
  }
  return 0;
}

int probe(const std::string& path, uint64_t count) {
  auto f = MediaFile::open(path);
  if (!f) return fail(f.error().message);
  auto len = f->length();
  auto head = read_exact_at(*f, 0, std::min<uint64_t>(count, *len));
  if (!head) return fail(head.error().message);
  auto p = probe_video_for_trim(*head);
  if (!p) return fail(p.error().message);
  std::printf("%s\n", trim_points_json(*p).c_str());
  return 0;
}

// Stages the file under a UUID name beside itself (a hard link) and pages through each
// window of window_ms, as the UI does.
int page(const std::string& path, uint64_t window_ms, uint64_t max_bytes) {
  const std::string id = "6f1c4a52-3b9e-4d77-9a0e-2f5d8c1b7e40";
  fs::path dir = fs::path(path).parent_path();
  fs::path staged = dir / id;
  std::error_code ec;
  fs::remove(staged, ec);
  fs::create_hard_link(path, staged, ec);
  if (ec) return fail(ec.message());
  auto head = MediaFile::open(path);
  auto len = head->length();
  auto bytes = read_exact_at(*head, 0, std::min<uint64_t>(*len, 64 << 20));
  auto points = probe_video_for_trim(*bytes);
  uint64_t duration = points.ok() && *points ? (*points)->durationMs : 0;
  if (duration == 0) duration = 600000;
  std::printf("%-12s %8s %8s %14s %14s\n", "window at s", "samples", "pages", "ms, no cache", "ms, cache");
  DecodeWindowCache cache;
  for (uint64_t start = 0; start < duration; start += window_ms) {
    double times[2] = {0, 0};
    uint64_t total = 0, pages = 0;
    for (int cached = 0; cached < 2; ++cached) {
      double t0 = now_ms();
      uint64_t from = 0;
      pages = 0;
      do {
        auto w = read_decode_window(dir, id, start, window_ms, from, max_bytes, cached ? &cache : nullptr);
        if (!w) return fail(w.error().message);
        if (!*w) break;
        total = (*w)->total;
        from += (*w)->samples.size();
        ++pages;
      } while (from < total);
      times[cached] = now_ms() - t0;
    }
    std::printf("%-12.0f %8llu %8llu %14.1f %14.1f\n", start / 1000.0, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(pages), times[0], times[1]);
  }
  fs::remove(staged, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "scan") return scan(a[1]);
  if (a.size() == 3 && a[0] == "probe") return probe(a[1], std::stoull(a[2]));
  if (a.size() == 4 && a[0] == "page") return page(a[1], std::stoull(a[2]), std::stoull(a[3]));
  return fail("usage: video_probe_bench_tool scan FILE | probe FILE BYTES | page FILE WINDOW_MS MAX_BYTES");
}
