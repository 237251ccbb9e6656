// Command name lookup over the 69 app commands (and misses), and reading a 10 MiB
// byte-list argument from an already parsed payload, with the allocations of each
// measured by a counting global allocator.

#include "shell/command_args.hpp"
#include "src/app/compose.hpp"
#include "src/core/dispatcher.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts allocations made so far, while g_live holds the bytes allocated now and g_peak their
// highest sum since it was last set.
std::atomic<std::size_t> g_count{0};
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// Room in front of the block for its size. Using the strictest ordinary alignment keeps the
// returned pointer as well aligned as the one from malloc.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  g_count.fetch_add(1, std::memory_order_relaxed);
  auto live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  auto peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
  // another has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p + kHeader;
}

// Accepts only pointers from counted_alloc, since it steps back to the header to find the size and
// the start of the block.
void counted_free(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

// The operators are replaced together, because memory from one of these forms must be released
// through the matching header logic.
void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace qarvo;

void BM_LookupAllNames(benchmark::State& state) {
  auto services = app::make_services();
  auto tables = app::command_tables(services);
  app::CommandDispatcher dispatcher(app::LaunchInfo{}, services.state, std::move(tables));
  std::vector<std::string> names;
  for (const auto& c : dispatcher.commands()) names.emplace_back(c.name);
  for (const char* miss : {"Login", "login ", "xlogin", "abcdefgh", "create_child_instancf", "ws_statu"})
    names.emplace_back(miss);
  // Summed over all iterations, not per lookup, so a single allocation anywhere shows up.
  std::size_t allocations = 0;
  for (auto _ : state) {
    // Counting around the lookups alone leaves out the setup above.
    auto before = g_count.load();
    for (const auto& n : names) benchmark::DoNotOptimize(dispatcher.find(n));
    allocations += g_count.load() - before;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_LookupAllNames);

void BM_ReadTenMiBByteList(benchmark::State& state) {
  constexpr std::size_t kBody = 10 * 1024 * 1024;
  shell::Json array = shell::Json::array();
  array.get_ref<shell::Json::array_t&>().reserve(kBody);
  // The cast keeps the low byte, so the values vary: index 9 gives 279, stored as 23.
  for (std::size_t i = 0; i < kBody; ++i) array.push_back(static_cast<std::uint8_t>(i * 31));
  shell::InvokePayload payload(shell::Json{{"method", "POST"}, {"path", "/x"}, {"body", std::move(array)}});
  double peak_ratio = 0;
  for (auto _ : state) {
    auto base = g_live.load();
    // Starting the peak at the current live bytes keeps the parsed payload out of the figure.
    g_peak.store(base);
    shell::CommandArguments args("request", payload, nullptr);
    auto body = args.opt_byte_list("body");
    benchmark::DoNotOptimize(body);
    // Covers a failed read, an absent argument and a wrong length.
    if (!body || !*body || (*body)->size() != kBody) state.SkipWithError("body not read");
    // A ratio of 1.0 means extra memory equal to the body at the peak; the last iteration's value
    // is the one reported.
    peak_ratio = static_cast<double>(g_peak.load() - base) / kBody;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBody));
  state.counters["peak_over_body"] = peak_ratio;
}
BENCHMARK(BM_ReadTenMiBByteList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
