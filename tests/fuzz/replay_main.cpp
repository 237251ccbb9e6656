// The driver of the fuzz targets in an ordinary build (no libFuzzer): it runs every seed
// given to the target named, then a fixed number of inputs made from them by small random
// edits, so each target is built and exercised by every test run and its seeds keep passing.
//
//   qarvo_fuzz_replay fuzz_<reader> [-runs=N] [-seed=S] <file or folder>...
//
// The edits are deterministic for a seed: a failure names the input it made, and the same
// command makes it again.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/replay_targets.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

void run(Entry entry, const std::string& input) {
  // A copy of exactly the input's size, so a read past its end is seen under ASan.
  std::vector<std::uint8_t> bytes(input.begin(), input.end());
  entry(bytes.data(), bytes.size());
}

Entry find_target(std::string_view name) {
  for (const auto& target : qarvo::fuzz::kReplayTargets)
    if (name == target.name) return target.entry;
  return nullptr;
}

std::string mutate(std::string input, const std::vector<std::string>& seeds, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 6) {
      case 0:  // flip a bit
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // an interesting byte
        if (!input.empty()) {
          static constexpr char kBytes[] = {0, 1, '\x7f', '\x80', '\xff', '"', '\\', '{', '[', '/', '%', ','};
          input[pick(input.size())] = kBytes[pick(sizeof kBytes)];
        }
        break;
      case 2:  // cut a piece out
        if (!input.empty()) {
          const auto at = pick(input.size());
          input.erase(at, 1 + pick(std::min<std::size_t>(64, input.size() - at)));
        }
        break;
      case 3:  // repeat a piece
        if (!input.empty() && input.size() < (1u << 20)) {
          const auto at = pick(input.size());
          const auto piece = input.substr(at, 1 + pick(32));
          input.insert(pick(input.size() + 1), piece);
        }
        break;
      case 4:  // splice in part of another seed
        if (!seeds.empty()) {
          const auto& other = seeds[pick(seeds.size())];
          if (!other.empty()) input.insert(pick(input.size() + 1), other.substr(pick(other.size()), 1 + pick(64)));
        }
        break;
      default:  // cut the end off
        input.resize(pick(input.size() + 1));
        break;
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  const Entry entry = argc > 1 ? find_target(argv[1]) : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "usage: %s <target> [-runs=N] [-seed=S] <file or folder>...\ntargets:", argv[0]);
    for (const auto& target : qarvo::fuzz::kReplayTargets) std::fprintf(stderr, " %s", target.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  long runs = 1000;
  std::uint64_t seed = 1;
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("-runs=")) {
      runs = std::stol(std::string(arg.substr(6)));
    } else if (arg.starts_with("-seed=")) {
      seed = std::stoull(std::string(arg.substr(6)));
    } else if (arg.starts_with("-")) {
      continue;  // libFuzzer's own options mean nothing here
    } else if (fs::is_directory(argv[i])) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) seeds.push_back(read_file(f));
    } else {
      seeds.push_back(read_file(argv[i]));
    }
  }
  run(entry, "");
  for (const auto& s : seeds) run(entry, s);
  std::mt19937_64 rng(seed);
  for (long i = 0; i < runs; ++i) {
    const std::string base = seeds.empty() ? std::string() : seeds[static_cast<std::size_t>(rng() % seeds.size())];
    run(entry, mutate(base, seeds, rng));
  }
  std::printf("%zu seeds and %ld edited inputs ran\n", seeds.size(), runs);
  return 0;
}
