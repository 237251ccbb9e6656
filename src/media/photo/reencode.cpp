/*
 * Turns a decoded photo into the final JPEG: shrink, turn upright, flatten to 8-bit RGB, convert
 * colours, encode. Each stage replaces the same local image, and flattening has to precede the
 * last two because they work on 8-bit RGB.
 */
#include "src/media/photo/image_ops.hpp"
#include "src/media/photo/photo.hpp"

namespace qarvo::media {

std::optional<std::vector<std::uint8_t>> reencode_photo_jpeg(DecodedPhoto photo) {
  return reencode_photo_jpeg(std::move(photo), ReencodeSettings{});
}

std::optional<std::vector<std::uint8_t>> reencode_photo_jpeg(DecodedPhoto photo, const ReencodeSettings& settings) {
  Image image = std::move(photo.image);
  if (image.width == 0 || image.height == 0) return std::nullopt;
  if (image.pixels.size() !=
      std::size_t{image.width} * image.height * channel_count(image.layout) * sample_bytes(image.format)) {
    return std::nullopt;
  }

  // Shrinking before turning gives the same picture (the filter is separable and
  // symmetric) while turning only the small result.
  const bool swap = orientation_swaps_sides(photo.orientation);
  const std::uint32_t upright_w = swap ? image.height : image.width;
  const std::uint32_t upright_h = swap ? image.width : image.height;
  const PictureSize target = fit_within(upright_w, upright_h, kPhotoBox);
  if (target.width != upright_w || target.height != upright_h) {
    // The pixels are still in stored orientation, so the target's sides are swapped back: 4000 ×
    // 3000 with Rotate90 has an upright target of 1536 × 2048 and is resampled to 2048 × 1536.
    image = swap ? resample_lanczos3(image, target.height, target.width, settings.split)
                 : resample_lanczos3(image, target.width, target.height, settings.split);
  }
  if (photo.orientation != Orientation::Upright) image = apply_orientation(image, photo.orientation);

  if (image.layout != PixelLayout::Rgb || image.format != SampleFormat::U8) image = to_rgb8_over_white(image);
  if (photo.icc_profile) {
    // An unusable profile is not an error; the pixels then go on unconverted.
    if (auto converted = convert_to_srgb(image, *photo.icc_profile, settings.split)) image = std::move(*converted);
    photo.icc_profile.reset();
  }

  // The conditional yields a temporary JpegEncoder, which the reference keeps alive to the end of
  // the function.
  const JpegEncoder& encode = settings.encoder ? settings.encoder : JpegEncoder(encode_baseline_jpeg);
  std::optional<std::vector<std::uint8_t>> result;
  for (const int quality : kJpegQualities) {
    result = encode(image, quality);
    if (!result) return std::nullopt;
    // If no quality meets the goal, the loop runs out and the result of the last one is returned.
    if (result->size() <= settings.size_goal) break;
  }
  return result;
}

}  // namespace qarvo::media
