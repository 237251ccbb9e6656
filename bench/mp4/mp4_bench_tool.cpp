// Command-line driver for bench/mp4/mp4_bench.sh: one trim, or one read of a file
// through its strip plan (written to a file when one is named, as ffmpeg writes its
// copy), so the script can time them next to ffmpeg and cat.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "src/media/video/mp4_patched.hpp"
#include "src/media/video/mp4_strip.hpp"
#include "src/media/video/mp4_trim.hpp"

using namespace qarvo::media;

namespace {

// Returns the exit code, so that callers can report and leave in one statement.
int fail(const std::string& what) {
  std::fprintf(stderr, "mp4_bench_tool: %s\n", what.c_str());
  return 1;
}

// The clock starts once both files are open, so the figure covers the trim and the final flush but
// not the opening.
int trim(const char* in_path, const char* out_path, uint64_t start_ms, uint64_t max_ms) {
  auto in = MediaFile::open(in_path);
  if (!in) return fail(in.error().message);
  auto out = BufferedFileWriter::create(out_path);
  if (!out) return fail(out.error().message);
  auto t0 = std::chrono::steady_clock::now();
  auto r = trim_mp4(*in, start_ms, max_ms, *out);
  if (!r) return fail(r.error().message);
  // The call can succeed without having written a trimmed file, so the outcome is checked apart
  // from the error.
  if (*r != WriteOutcome::Written) return fail("video_untrimmable");
  if (auto f = out->flush(); !f) return fail(f.error().message);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("trim_seconds %.3f\n", s);
  return 0;
}

// Times two phases: opening the file and planning up to t1, then reading through the plan, with
// any writing, up to t2.
int strip_read(const char* path, size_t block, const char* out_path) {
  auto t0 = std::chrono::steady_clock::now();
  auto f = MediaFile::open(path);
  if (!f) return fail(f.error().message);
  auto size = f->length();
  if (!size) return fail(size.error().message);
  auto plan = plan_mp4_metadata_strip(*f, current_mp4_time());
  if (!plan) return fail(plan.error().message);
  // Two layers: the outer result holds an error, the inner value may be empty, meaning there is no
  // plan for this file.
  if (!*plan) return fail("video_unstrippable");
  auto t1 = std::chrono::steady_clock::now();
  // Plan and file are moved into the reader and must not be used below this line; the size was
  // taken beforehand for that reason.
  PatchedFileReader reader(std::make_shared<const StripPlan>(std::move(**plan)), std::move(*f), *size);
  std::vector<uint8_t> buf(block);
  std::ofstream out;
  if (out_path) {
    out.open(out_path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::string("cannot write ") + out_path);
  }
  uint64_t total = 0, sum = 0;
  for (;;) {
    auto n = read_patched_file(reader, buf);
    if (!n) return fail(n.error().message);
    // Leaving on 0 before the sum below means buf[0] was filled by this read.
    if (*n == 0) break;
    if (out_path && !out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(*n)))
      return fail(std::string("cannot write ") + out_path);
    total += *n;
    sum += buf[0];  // touch the data so the read cannot be skipped
  }
  // Flushed before the clock is read, so bytes still in the stream's buffer count towards the time
  // and a late write error is noticed.
  if (out_path && !out.flush()) return fail(std::string("cannot write ") + out_path);
  auto t2 = std::chrono::steady_clock::now();
  // The last figure is the parity of the summed first bytes, not a count: blocks starting with 0,
  // 3 and 4 sum to 7 and print 1. Printing it keeps the sum in use.
  std::printf("plan_seconds %.4f read_seconds %.3f bytes %llu patches_touched %llu\n",
              std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(sum % 2));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "trim" && argc == 6)
    return trim(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[5], nullptr, 10));
  // The operands are positional, so naming an output file requires giving the block size too.
  // Without one, blocks are 65536 bytes.
  if (cmd == "strip-read" && argc >= 3 && argc <= 5)
    return strip_read(argv[2], argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 65536, argc == 5 ? argv[4] : nullptr);
  std::fprintf(stderr, "usage: mp4_bench_tool trim IN OUT START_MS MAX_MS | strip-read IN [BLOCK [OUT]]\n");
  return 2;
}
