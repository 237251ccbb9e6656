// Separable Lanczos-3 resampling, columns first: each output row is one weighted sum of
// a few whole source rows (contiguous, so the compiler vectorises it and the samples
// are converted to float on the way), then filtered along the row. Output rows depend
// on nothing but the source, so bands of them run on as many threads as the caller
// offers, each with one source-wide row of its own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "src/media/photo/image_ops.hpp"
#include "src/media/photo/pixel_memory.hpp"

namespace qarvo::media {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  x = std::fabs(x);
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// Every output position gets the same number of taps (zeros where its own window is
// shorter, the window moved inwards at the edges), so the inner loops have one trip
// count and no per-pixel bookkeeping.
struct Taps {
  std::vector<std::size_t> start;
  std::vector<float> weights;  // width per output position
  std::size_t width = 0;
};

Taps make_taps(std::size_t src, std::size_t dst) {
  const double scale = static_cast<double>(dst) / static_cast<double>(src);
  const double stretch = std::max(1.0, 1.0 / scale);
  const double support = 3.0 * stretch;
  std::vector<std::size_t> first_tap(dst);
  std::vector<std::vector<float>> own(dst);
  std::vector<double> w;
  std::size_t widest = 1;
  for (std::size_t i = 0; i < dst; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) / scale;
    const auto lo = static_cast<std::ptrdiff_t>(std::floor(centre - support));
    const auto hi = static_cast<std::ptrdiff_t>(std::ceil(centre + support));
    const std::size_t first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(lo, 0));
    const std::size_t last =
        static_cast<std::size_t>(std::min<std::ptrdiff_t>(hi, static_cast<std::ptrdiff_t>(src) - 1));
    w.clear();
    double sum = 0.0;
    for (std::size_t j = first; j <= last; ++j) {
      const double v = lanczos3((static_cast<double>(j) + 0.5 - centre) / stretch);
      w.push_back(v);
      sum += v;
    }
    std::size_t a = 0;
    std::size_t b = w.size();
    while (a < b && w[a] == 0.0) ++a;
    while (b > a && w[b - 1] == 0.0) --b;
    if (a == b || sum == 0.0) {  // cannot happen for a non-empty source; keep the nearest pixel
      a = 0;
      b = 1;
      w.assign(1, 1.0);
      sum = 1.0;
    }
    first_tap[i] = first + a;
    for (std::size_t k = a; k < b; ++k) own[i].push_back(static_cast<float>(w[k] / sum));
    widest = std::max(widest, b - a);
  }
  Taps t;
  t.width = std::min(widest, src);
  t.start.resize(dst);
  t.weights.assign(dst * t.width, 0.0f);
  for (std::size_t i = 0; i < dst; ++i) {
    const std::size_t start = std::min(first_tap[i], src - t.width);
    t.start[i] = start;
    std::copy(own[i].begin(), own[i].end(),
              t.weights.begin() + static_cast<std::ptrdiff_t>(i * t.width + first_tap[i] - start));
  }
  return t;
}

template <class S>
S load(const std::uint8_t* p) {
  S v;
  std::memcpy(&v, p, sizeof(S));
  return v;
}

// acc[i] = Σ_k w[k] · row_k[i] over `count` samples of type S.
template <class S>
void sum_rows(const std::uint8_t* first_row, std::size_t row_bytes, const float* w, std::size_t taps, std::size_t count,
              float* __restrict acc) {
  for (std::size_t k = 0; k < taps; ++k) {
    const std::uint8_t* __restrict row = first_row + k * row_bytes;
    const float wk = w[k];
    if (k == 0) {
      for (std::size_t i = 0; i < count; ++i) acc[i] = wk * static_cast<float>(load<S>(row + i * sizeof(S)));
    } else {
      for (std::size_t i = 0; i < count; ++i) acc[i] += wk * static_cast<float>(load<S>(row + i * sizeof(S)));
    }
  }
}

// The channel count is fixed at compile time so the sums stay in registers.
template <std::size_t Ch>
void filter_row(const Taps& hx, const float* __restrict src, float* __restrict dst, std::size_t width) {
  const std::size_t taps = hx.width;
  for (std::size_t x = 0; x < width; ++x) {
    const float* __restrict w = hx.weights.data() + x * taps;
    const float* __restrict p = src + hx.start[x] * Ch;
    float acc[Ch] = {};
    for (std::size_t k = 0; k < taps; ++k) {
      for (std::size_t c = 0; c < Ch; ++c) acc[c] += w[k] * p[k * Ch + c];
    }
    for (std::size_t c = 0; c < Ch; ++c) dst[x * Ch + c] = acc[c];
  }
}

void store_row(const float* v, std::uint8_t* out, std::size_t count, SampleFormat format) {
  switch (format) {
    case SampleFormat::U8:
      for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(std::clamp(v[i], 0.0f, 255.0f) + 0.5f);
      }
      return;
    case SampleFormat::U16:
      for (std::size_t i = 0; i < count; ++i) {
        const auto r = static_cast<std::uint16_t>(std::clamp(v[i], 0.0f, 65535.0f) + 0.5f);
        std::memcpy(out + i * 2, &r, 2);
      }
      return;
    case SampleFormat::F32: std::memcpy(out, v, count * 4); return;
  }
}

constexpr std::size_t kRowsPerBand = 32;

}  // namespace

Image resample_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height, const RowSplitter& split) {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = image.layout;
  out.format = image.format;
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  const std::size_t ch = channel_count(image.layout);
  const std::size_t sb = sample_bytes(image.format);
  const std::size_t src_samples = std::size_t{image.width} * ch;
  const std::size_t src_row_bytes = src_samples * sb;
  const std::size_t out_samples = std::size_t{width} * ch;
  detail::size_pixels(out.pixels, std::size_t{height} * out_samples * sb);

  const Taps hx = make_taps(image.width, width);
  const Taps vy = make_taps(image.height, height);

  auto band = [&](std::size_t index) {
    std::vector<float> column_sums(src_samples);
    std::vector<float> row(out_samples);
    const std::size_t end = std::min<std::size_t>(height, (index + 1) * kRowsPerBand);
    for (std::size_t y = index * kRowsPerBand; y < end; ++y) {
      const std::uint8_t* first = image.pixels.data() + vy.start[y] * src_row_bytes;
      const float* w = vy.weights.data() + y * vy.width;
      switch (image.format) {
        case SampleFormat::U8:
          sum_rows<std::uint8_t>(first, src_row_bytes, w, vy.width, src_samples, column_sums.data());
          break;
        case SampleFormat::U16:
          sum_rows<std::uint16_t>(first, src_row_bytes, w, vy.width, src_samples, column_sums.data());
          break;
        case SampleFormat::F32:
          sum_rows<float>(first, src_row_bytes, w, vy.width, src_samples, column_sums.data());
          break;
      }
      switch (ch) {
        case 1: filter_row<1>(hx, column_sums.data(), row.data(), width); break;
        case 2: filter_row<2>(hx, column_sums.data(), row.data(), width); break;
        case 3: filter_row<3>(hx, column_sums.data(), row.data(), width); break;
        default: filter_row<4>(hx, column_sums.data(), row.data(), width); break;
      }
      store_row(row.data(), out.pixels.data() + y * out_samples * sb, out_samples, image.format);
    }
  };
  const std::size_t bands = (std::size_t{height} + kRowsPerBand - 1) / kRowsPerBand;
  if (split && bands > 1) {
    split(bands, band);
  } else {
    for (std::size_t i = 0; i < bands; ++i) band(i);
  }
  return out;
}

}  // namespace qarvo::media
