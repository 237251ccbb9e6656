// Photo re-encoding figures. Without arguments: Google Benchmark runs over a generated
// 12-megapixel picture, stage by stage. With `--sanitize <in> <out>`: one whole
// sanitisation of a file, for reencode_vs_tools.sh to time against other tools.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "runtime/runtime.hpp"
#include "src/media/photo/image_ops.hpp"
#include "src/media/photo/photo.hpp"
#include "src/media/photo/row_split.hpp"

namespace {

using qarvo::media::Image;

// As the app runs it: row bands on the runtime's blocking pool, one helper per other core.
qarvo::media::ReencodeSettings pooled(qarvo::rt::Runtime& runtime) {
  qarvo::media::ReencodeSettings settings;
  // hardware_concurrency may return 0 when the count is unknown. Raising it to 1 keeps cores - 1
  // at 0 helpers instead of wrapping to a huge unsigned number; 8 cores give 7 helpers.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The split works on the runtime's executor, so the runtime must outlive the settings.
  settings.split = qarvo::media::split_on(runtime.blocking_executor(), cores - 1);
  return settings;
}

// Three bytes per pixel, rows without padding. The fixed seed gives the same picture in each run,
// so figures from different runs can be compared.
Image noisy_picture(std::uint32_t w, std::uint32_t h) {
  Image img;
  img.width = w;
  img.height = h;
  img.pixels.resize(std::size_t{w} * h * 3);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The noise below is
      // taken from its high bits.
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 3;
      // A ramp from left to right plus noise of 0 to 15. At x = 3999 of 4000 the ramp is 254, so
      // noise of 15 makes 269, which the cast wraps to 13.
      p[0] = static_cast<std::uint8_t>(x * 255 / w + (seed >> 28));
      p[1] = static_cast<std::uint8_t>(y * 255 / h + ((seed >> 24) & 15));
      p[2] = static_cast<std::uint8_t>((x + y) & 255);
    }
  }
  return img;
}

// Encoded at the first call and kept, so the decode and sanitise benchmarks work on the same
// bytes.
const std::vector<std::uint8_t>& twelve_megapixel_jpeg() {
  static const std::vector<std::uint8_t> jpeg = *qarvo::media::encode_baseline_jpeg(noisy_picture(4000, 3000), 95);
  return jpeg;
}

void BM_Decode12MP(benchmark::State& state) {
  for (auto _ : state) {
    auto photo = qarvo::media::decode_photo(qarvo::media::ImageKind::Jpeg, twelve_megapixel_jpeg());
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(photo);
  }
}
BENCHMARK(BM_Decode12MP)->Unit(benchmark::kMillisecond);

void BM_Resample12MPTo2048(benchmark::State& state) {
  // Made outside the loop, so generating the picture is not timed.
  const Image picture = noisy_picture(4000, 3000);
  for (auto _ : state) {
    auto small = qarvo::media::resample_lanczos3(picture, 2048, 1536);
    benchmark::DoNotOptimize(small);
  }
}
BENCHMARK(BM_Resample12MPTo2048)->Unit(benchmark::kMillisecond);

void BM_Resample12MPTo2048Pooled(benchmark::State& state) {
  // Starting the pool stays outside the timed loop, and the declaration order destroys the
  // settings before the runtime they refer to.
  qarvo::rt::Runtime runtime;
  const auto settings = pooled(runtime);
  const Image picture = noisy_picture(4000, 3000);
  for (auto _ : state) {
    auto small = qarvo::media::resample_lanczos3(picture, 2048, 1536, settings.split);
    benchmark::DoNotOptimize(small);
  }
}
// Wall-clock time, because CPU time is by default that of the benchmark's own thread and would
// miss the helpers' work.
BENCHMARK(BM_Resample12MPTo2048Pooled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Encode2048Q92(benchmark::State& state) {
  const Image picture = noisy_picture(2048, 1536);
  for (auto _ : state) {
    auto jpeg = qarvo::media::encode_baseline_jpeg(picture, 92);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_Encode2048Q92)->Unit(benchmark::kMillisecond);

// Decodes in each iteration because the re-encoder consumes the photo. No settings are passed
// here; the pooled variant below differs only in that.
void BM_Sanitize12MP(benchmark::State& state) {
  for (auto _ : state) {
    auto photo = qarvo::media::decode_photo(qarvo::media::ImageKind::Jpeg, twelve_megapixel_jpeg());
    auto jpeg = qarvo::media::reencode_photo_jpeg(std::move(*photo));
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_Sanitize12MP)->Unit(benchmark::kMillisecond);

void BM_Sanitize12MPPooled(benchmark::State& state) {
  qarvo::rt::Runtime runtime;
  const auto settings = pooled(runtime);
  for (auto _ : state) {
    auto photo = qarvo::media::decode_photo(qarvo::media::ImageKind::Jpeg, twelve_megapixel_jpeg());
    auto jpeg = qarvo::media::reencode_photo_jpeg(std::move(*photo), settings);
    benchmark::DoNotOptimize(jpeg);
  }
}
BENCHMARK(BM_Sanitize12MPPooled)->Unit(benchmark::kMillisecond)->UseRealTime();

// The exit code tells the stage that failed: 2 for reading or recognising the file, 3 for
// decoding, 4 for re-encoding.
int sanitize(const char* in_path, const char* out_path) {
  // One read of the whole file, as the tools it is timed against do.
  std::ifstream in(in_path, std::ios::binary | std::ios::ate);
  // tellg gives -1 if the file did not open. Clamping it to 0 avoids a huge allocation, and the
  // stream's failed state is caught after the read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::fprintf(stderr, "unreadable file\n"), 2;
  // The format must be found first, since the next call moves the bytes away.
  const auto kind = qarvo::media::sniff_image_format(bytes);
  if (!kind) return std::fprintf(stderr, "not a photo\n"), 2;
  auto photo = qarvo::media::decode_photo(*kind, std::move(bytes));
  if (!photo) return std::fprintf(stderr, "unreadable\n"), 3;
  qarvo::rt::Runtime runtime;
  const auto jpeg = qarvo::media::reencode_photo_jpeg(std::move(*photo), pooled(runtime));
  if (!jpeg) return std::fprintf(stderr, "unreadable\n"), 4;
  std::ofstream(out_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library parses the arguments; any other command line goes to it.
  if (argc == 4 && std::strcmp(argv[1], "--sanitize") == 0) return sanitize(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
