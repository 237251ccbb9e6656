// Unpacking a bundle whose entries take turns between two folders 2,040 levels down (they
// part at the last level), beside the same entries in one folder of that depth: what moving
// between folders costs over writing the files. Each figure is the median of `runs` runs
// (default 3); the "ratio:" lines are what scripts/run-benches gathers into its table.
// Usage: extract_bench [entries] [runs]

#include "bench/lib/spread.hpp"
#include "ui_updater/extract.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDepth = 2'040;

std::string archive_of(const std::vector<std::string>& names) {
  std::vector<char> out(256 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format(a, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& name : names) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, 1);
    archive_write_header(a, entry);
    archive_write_data(a, "x", 1);
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

// Seconds to unpack `archive` into a fresh folder.
double unpack_seconds(const std::string& archive, const fs::path& scratch) {
  const auto dest = scratch / ".tmp-seq-1";
  fs::remove_all(dest);
  fs::create_directories(dest);
  const auto start = Clock::now();
  auto done = qarvo::ui_updater::extract_bundle(archive, dest);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!done) {
    std::fprintf(stderr, "extraction failed: %s\n", done.error().text().c_str());
    std::exit(1);
  }
  fs::remove_all(dest);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 9'999;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const auto scratch = fs::temp_directory_path() / ("qarvo-extract-bench-" + std::to_string(::getpid()));
  std::string shared;
  for (int i = 1; i < kDepth; ++i) shared += "d/";
  std::vector<std::string> turns, one;
  for (int i = 0; i < entries; ++i) {
    turns.push_back(shared + (i % 2 ? "b/" : "a/") + std::to_string(i));
    one.push_back(shared + "a/" + std::to_string(i));
  }
  const auto turns_archive = archive_of(turns), one_archive = archive_of(one);
  std::vector<double> turns_s, one_s;
  for (int r = 0; r < runs; ++r) {
    turns_s.push_back(unpack_seconds(turns_archive, scratch));
    one_s.push_back(unpack_seconds(one_archive, scratch));
  }
  fs::remove_all(scratch);
  const double t = qarvo::bench::summarise(turns_s).median, o = qarvo::bench::summarise(one_s).median;
  std::printf("%d entries %d levels down, median of %d runs: two folders taking turns %.3f s, one folder %.3f s\n",
              entries, kDepth, runs, t, o);
  std::printf(
      "ratio: bundle of %d entries taking turns between two folders %d deep vs the 3 s budget (s)|%.3f|3|%.2f|<= 1.0\n",
      entries, kDepth, t, t / 3);
  std::printf("ratio: the same, vs its entries in one folder (s)|%.3f|%.3f|%.2f|<= 1.5\n", t, o, t / o);
  return 0;
}
