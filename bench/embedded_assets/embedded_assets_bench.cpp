// Per-request cost of the embedded UI: a file's first read decompresses it, later reads
// copy what the first one kept.

#include "context/assets.hpp"
#include "context/context.hpp"
#include "context/page_handler.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace qarvo::context;

AssetEntry largest_file() {
  auto entries = embedded_ui_table().entries;
  return *std::max_element(entries.begin(), entries.end(),
                           [](const AssetEntry& a, const AssetEntry& b) { return a.data.size() < b.data.size(); });
}

// The first read of the largest file (the main script): what the first load of a run pays.
void BM_FirstReadOfLargestFile(benchmark::State& state) {
  auto largest = largest_file();
  std::size_t bytes = 0;
  for (auto _ : state) {
    EmbeddedAssets assets(embedded_ui_table());
    auto got = assets.get(largest.key);
    bytes = got->bytes.size();
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(std::string(largest.key));
}
BENCHMARK(BM_FirstReadOfLargestFile);

// A later read of the same file: what each reload pays.
void BM_GetLargestFile(benchmark::State& state) {
  EmbeddedAssets assets(embedded_ui_table());
  auto largest = largest_file();
  std::size_t bytes = assets.get(largest.key)->bytes.size();
  for (auto _ : state) {
    auto got = assets.get(largest.key);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(std::string(largest.key));
}
BENCHMARK(BM_GetLargestFile);

// An in-app route: three misses, then the page with its CSP header.
void BM_ServeInAppRoute(benchmark::State& state) {
  auto context = generate_context();
  for (auto _ : state) {
    auto r = serve_page(*context.assets, context.config.security, "app", "app://localhost/settings/privacy");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ServeInAppRoute);

}  // namespace

BENCHMARK_MAIN();
