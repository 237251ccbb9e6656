// Separable Lanczos-3 resampling. Rows are filtered horizontally on demand and kept in
// a small ring, so a 60-megapixel picture never needs a second full-size buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "src/media/photo/image_ops.hpp"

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

struct Taps {
  std::vector<std::size_t> start;
  std::vector<std::size_t> count;
  std::vector<std::size_t> offset;  // into weights
  std::vector<float> weights;
  std::size_t widest = 0;
};

Taps make_taps(std::size_t src, std::size_t dst) {
  Taps t;
  const double scale = static_cast<double>(dst) / static_cast<double>(src);
  const double stretch = std::max(1.0, 1.0 / scale);
  const double support = 3.0 * stretch;
  t.start.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  std::vector<double> w;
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
    // Trim zero taps at both ends so the inner loops stay short.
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
    t.start[i] = first + a;
    t.count[i] = b - a;
    t.offset[i] = t.weights.size();
    for (std::size_t k = a; k < b; ++k) t.weights.push_back(static_cast<float>(w[k] / sum));
    t.widest = std::max(t.widest, b - a);
  }
  return t;
}

float load(const std::uint8_t* p, SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return *p;
    case SampleFormat::U16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case SampleFormat::F32: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
  return 0.0f;
}

void store(std::uint8_t* p, SampleFormat format, float v) {
  switch (format) {
    case SampleFormat::U8: {
      const float r = std::clamp(std::round(v), 0.0f, 255.0f);
      *p = static_cast<std::uint8_t>(r);
      return;
    }
    case SampleFormat::U16: {
      const auto r = static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0f, 65535.0f));
      std::memcpy(p, &r, 2);
      return;
    }
    case SampleFormat::F32: std::memcpy(p, &v, 4); return;
  }
}

// The channel count is fixed at compile time so the inner loops keep their sums in
// registers.
template <std::size_t Ch>
void filter_horizontal(const Taps& hx, const float* src, float* dst, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const float* w = hx.weights.data() + hx.offset[x];
    const float* p = src + hx.start[x] * Ch;
    float acc[Ch] = {};
    for (std::size_t k = 0, n = hx.count[x]; k < n; ++k) {
      for (std::size_t c = 0; c < Ch; ++c) acc[c] += w[k] * p[k * Ch + c];
    }
    for (std::size_t c = 0; c < Ch; ++c) dst[x * Ch + c] = acc[c];
  }
}

}  // namespace

Image resample_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
  Image out;
  out.width = width;
  out.height = height;
  out.layout = image.layout;
  out.format = image.format;
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  const std::size_t ch = channel_count(image.layout);
  const std::size_t sb = sample_bytes(image.format);
  const std::size_t src_row_bytes = std::size_t{image.width} * ch * sb;
  out.pixels.resize(std::size_t{width} * height * ch * sb);

  const Taps hx = make_taps(image.width, width);
  const Taps vy = make_taps(image.height, height);
  const std::size_t ring_rows = vy.widest;
  const std::size_t row_floats = std::size_t{width} * ch;
  std::vector<float> ring(ring_rows * row_floats);
  std::vector<std::ptrdiff_t> ring_holds(ring_rows, -1);
  std::vector<float> src_row(std::size_t{image.width} * ch);

  auto filter_row = [&](std::size_t sy, float* dst) {
    const std::uint8_t* s = image.pixels.data() + sy * src_row_bytes;
    if (image.format == SampleFormat::U8) {
      for (std::size_t i = 0; i < src_row.size(); ++i) src_row[i] = s[i];
    } else {
      for (std::size_t i = 0; i < src_row.size(); ++i) src_row[i] = load(s + i * sb, image.format);
    }
    switch (ch) {
      case 1: filter_horizontal<1>(hx, src_row.data(), dst, width); break;
      case 2: filter_horizontal<2>(hx, src_row.data(), dst, width); break;
      case 3: filter_horizontal<3>(hx, src_row.data(), dst, width); break;
      default: filter_horizontal<4>(hx, src_row.data(), dst, width); break;
    }
  };

  std::vector<float> acc(row_floats);
  for (std::size_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = vy.weights.data() + vy.offset[y];
    for (std::size_t k = 0; k < vy.count[y]; ++k) {
      const std::size_t sy = vy.start[y] + k;
      const std::size_t slot = sy % ring_rows;
      float* row = ring.data() + slot * row_floats;
      if (ring_holds[slot] != static_cast<std::ptrdiff_t>(sy)) {
        filter_row(sy, row);
        ring_holds[slot] = static_cast<std::ptrdiff_t>(sy);
      }
      for (std::size_t i = 0; i < row_floats; ++i) acc[i] += w[k] * row[i];
    }
    std::uint8_t* d = out.pixels.data() + y * row_floats * sb;
    for (std::size_t i = 0; i < row_floats; ++i) store(d + i * sb, image.format, acc[i]);
  }
  return out;
}

}  // namespace qarvo::media
