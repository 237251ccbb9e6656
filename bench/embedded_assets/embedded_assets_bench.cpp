// Per-request cost of the embedded UI: every request decompresses its file afresh.

#include "context/assets.hpp"
#include "context/context.hpp"
#include "context/page_handler.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace qarvo::context;

void BM_GetLargestFile(benchmark::State& state) {
  EmbeddedAssets assets(embedded_ui_table());
  auto largest =
      *std::max_element(assets.entries().begin(), assets.entries().end(),
                        [](const AssetEntry& a, const AssetEntry& b) { return a.data.size() < b.data.size(); });
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto got = assets.get(largest.key);
    bytes = got->bytes.size();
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
