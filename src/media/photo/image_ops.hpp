#pragma once
// The picture operations that re-encoding is built from, usable on their own.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/media/photo/photo.hpp"

namespace qarvo::media {

std::size_t channel_count(PixelLayout layout);
std::size_t sample_bytes(SampleFormat format);
bool has_alpha(PixelLayout layout);

// Reads the orientation tag of IFD0 in a TIFF-structured EXIF block (with or without
// the "Exif\0\0" prefix). No tag means upright; none means the block is malformed
// (bad header, offsets outside the block, a tag of the wrong type or a value outside 1..8).
std::optional<Orientation> read_exif_orientation(std::span<const std::uint8_t> exif);

bool orientation_swaps_sides(Orientation orientation);
Image apply_orientation(const Image& image, Orientation orientation);

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
// The size a picture takes to fit box × box; pictures that fit keep their size.
PictureSize fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Lanczos filter with 3 lobes, per channel, in the picture's own layout and sample format.
// Bands of output rows go to `split` when one is given.
Image resample_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height, const RowSplitter& split = {});

// 8-bit RGB; layouts with alpha are laid over white: c' = (c·a + (255 − a)·255) / 255.
Image to_rgb8_over_white(const Image& image);

// Converts 8-bit RGB from the given ICC profile to sRGB; none when the profile cannot be
// parsed or used for RGB, or the transform fails.
std::optional<Image> convert_to_srgb(const Image& rgb8, std::span<const std::uint8_t> icc_profile,
                                     const RowSplitter& split = {});

// Baseline JPEG, JFIF (1:1, no unit), YCbCr 4:4:4, Annex K tables scaled by the IJG
// quality rule, standard Huffman tables, no other segments. None for a side of 0 or
// above 65,535, or input that is not 8-bit RGB.
std::optional<std::vector<std::uint8_t>> encode_baseline_jpeg(const Image& rgb8, int quality);

}  // namespace qarvo::media
