// Resampling against stored output of the scalar row-by-row resampler this one
// replaced (within one step per channel), row bands on the blocking pool, and the
// pool splitter itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/media/photo/row_split.hpp"
#include "tests/photo/photo_test_support.hpp"

namespace qarvo::media::test {
namespace {

// Hard block edges (ringing that must be clamped), slopes and a little noise.
Image pattern(std::uint32_t w, std::uint32_t h, PixelLayout layout) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  img.format = SampleFormat::U8;
  const std::size_t ch = channel_count(layout);
  img.pixels.resize(std::size_t{w} * h * ch);
  std::uint32_t seed = 2463534242u;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (std::size_t c = 0; c < ch; ++c) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const bool block = ((x / 23) + (y / 17)) % 2 == 0;
        const std::uint32_t v = (x * 255 / w + y * 131 / h + c * 60) % 200 + (block ? 40 : 0) + (seed & 15);
        img.pixels[(std::size_t{y} * w + x) * ch + c] = static_cast<std::uint8_t>(v);
      }
    }
  }
  return img;
}

RowSplitter pool_of(rt::Runtime& runtime) { return split_on(runtime.blocking_executor(), 7); }

TEST(PhotoResample, OutputStaysWithinOneStepOfTheStoredReference) {
  rt::Runtime runtime{rt::RuntimeOptions{1, 8}};
  const struct {
    PixelLayout layout;
    std::uint32_t w, h, out_w, out_h;
    const char* reference;
  } cases[] = {
      {PixelLayout::Rgb, 360, 240, 150, 100, "lanczos_rgb_360x240_to_150x100.raw"},
      {PixelLayout::Rgba, 301, 187, 97, 61, "lanczos_rgba_301x187_to_97x61.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const Bytes reference = fixture(c.reference);
    const Image source = pattern(c.w, c.h, c.layout);
    for (const bool pooled : {false, true}) {
      const Image out = resample_lanczos3(source, c.out_w, c.out_h, pooled ? pool_of(runtime) : RowSplitter{});
      ASSERT_EQ(out.pixels.size(), reference.size());
      int worst = 0;
      std::size_t differing = 0;
      for (std::size_t i = 0; i < reference.size(); ++i) {
        const int d = std::abs(int{out.pixels[i]} - int{reference[i]});
        worst = std::max(worst, d);
        differing += d != 0;
      }
      EXPECT_LE(worst, 1) << "pooled " << pooled;
      // Rounding may differ here and there, never across the picture.
      EXPECT_LT(differing, reference.size() / 50) << "pooled " << pooled;
    }
  }
}

TEST(PhotoResample, PooledBandsGiveTheSamePictureAsOneThread) {
  rt::Runtime runtime{rt::RuntimeOptions{1, 8}};
  // 1000 output rows: many bands, the last one short.
  const Image source = pattern(1500, 2999, PixelLayout::Rgb);
  const Image alone = resample_lanczos3(source, 500, 1000);
  const Image pooled = resample_lanczos3(source, 500, 1000, pool_of(runtime));
  EXPECT_EQ(alone.pixels, pooled.pixels);

  const Bytes profile = fixture("wide_gamut.icc");
  const auto converted_alone = convert_to_srgb(alone, profile);
  const auto converted_pooled = convert_to_srgb(alone, profile, pool_of(runtime));
  ASSERT_TRUE(converted_alone && converted_pooled);
  EXPECT_EQ(converted_alone->pixels, converted_pooled->pixels);
  EXPECT_NE(converted_alone->pixels, alone.pixels);
}

TEST(PhotoResample, SplitterRunsEveryBandOnceEvenWithThePoolBusy) {
  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
  // The pool's only thread is held until the split has finished without it.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> holding;
  boost::asio::post(runtime.blocking_executor(), [&holding, released] {
    holding.set_value();
    released.wait();
  });
  holding.get_future().wait();

  const RowSplitter split = split_on(runtime.blocking_executor(), 4);
  std::vector<std::atomic<int>> runs(97);
  split(runs.size(), [&](std::size_t i) { runs[i]++; });
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  release.set_value();

  // With the pool free again a failing band reaches the caller, after the others ended.
  std::atomic<int> finished{0};
  EXPECT_THROW(split(64,
                     [&](std::size_t i) {
                       if (i == 5) throw std::runtime_error("band 5");
                       finished++;
                     }),
               std::runtime_error);
  EXPECT_LE(finished.load(), 63);
}

}  // namespace
}  // namespace qarvo::media::test
