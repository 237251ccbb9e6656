/*
 * Converts an 8-bit RGB image to sRGB through its embedded ICC profile, using Little CMS. Each
 * step that cannot go on returns no image, and the input is left unchanged. The pixels are
 * converted in bands of rows, which the caller's splitter may spread over threads.
 */
#include <lcms2.h>

#include <algorithm>
#include <memory>

#include "src/media/photo/image_ops.hpp"
#include "src/media/photo/pixel_memory.hpp"

namespace qarvo::media {
namespace {

// lcms reports problems through a callback; the outcome is read from return values.
void ignore_lcms_error(cmsContext, cmsUInt32Number, const char*) {}

// These deleters let unique_ptr release the library's handles on each early return. In
// convert_to_srgb the context is declared first and so destroyed last, after the profiles and the
// transform made in it.
struct ContextCloser {
  void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformCloser {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};

}  // namespace

std::optional<Image> convert_to_srgb(const Image& rgb8, std::span<const std::uint8_t> icc_profile,
                                     const RowSplitter& split) {
  if (rgb8.layout != PixelLayout::Rgb || rgb8.format != SampleFormat::U8) return std::nullopt;
  // The library takes the length as 32 bits, so a larger one would be cut by the cast below.
  if (icc_profile.empty() || icc_profile.size() > 0xFFFFFFFFu) return std::nullopt;
  // A context per call keeps the error handler local instead of process-wide.
  std::unique_ptr<_cmsContext_struct, ContextCloser> ctx(cmsCreateContext(nullptr, nullptr));
  if (!ctx) return std::nullopt;
  cmsSetLogErrorHandlerTHR(ctx.get(), ignore_lcms_error);
  std::unique_ptr<void, ProfileCloser> source(
      cmsOpenProfileFromMemTHR(ctx.get(), icc_profile.data(), static_cast<cmsUInt32Number>(icc_profile.size())));
  // A profile for another colour space, such as CMYK or grey, does not fit the three-channel input
  // format used for the transform.
  if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return std::nullopt;
  std::unique_ptr<void, ProfileCloser> srgb(cmsCreate_sRGBProfileTHR(ctx.get()));
  if (!srgb) return std::nullopt;
  // Without the one-pixel cache a transform may be used from several threads at once.
  std::unique_ptr<void, TransformCloser> transform(cmsCreateTransformTHR(
      ctx.get(), source.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
  if (!transform) return std::nullopt;
  Image out;
  out.width = rgb8.width;
  out.height = rgb8.height;
  out.layout = PixelLayout::Rgb;
  out.format = SampleFormat::U8;
  detail::size_pixels(out.pixels, rgb8.pixels.size());
  // Rows are taken as packed without padding; widening before the multiplication avoids 32-bit
  // overflow.
  const std::size_t row = std::size_t{rgb8.width} * 3;
  constexpr std::size_t kRowsPerBand = 64;
  // Rounds up so that a last partial band is counted: 130 rows give (130 + 63) / 64 = 3 bands, the
  // third covering only rows 128 and 129.
  const std::size_t bands = (std::size_t{rgb8.height} + kRowsPerBand - 1) / kRowsPerBand;
  // Bands write separate rows, so they need no lock. The lambda refers to locals, so split must
  // finish every band before it returns.
  auto band = [&](std::size_t index) {
    const std::size_t end = std::min<std::size_t>(rgb8.height, (index + 1) * kRowsPerBand);
    for (std::size_t y = index * kRowsPerBand; y < end; ++y) {
      cmsDoTransform(transform.get(), rgb8.pixels.data() + y * row, out.pixels.data() + y * row, rgb8.width);
    }
  };
  if (split && bands > 1) {
    split(bands, band);
  } else {
    for (std::size_t i = 0; i < bands; ++i) band(i);
  }
  return out;
}

}  // namespace qarvo::media
