#pragma once
// Photos picked for upload are never sent as the user's file: they are recognised by
// their first bytes, decoded, turned upright and written again as a fresh JPEG that
// carries none of the original metadata (no EXIF, GPS, XMP, ICC or comments).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qarvo::media {

// What the first bytes of a file say it is. HEIF is recognised only to be refused.
enum class ImageKind : std::uint8_t { Jpeg, Png, WebP, Gif, Bmp, Tiff, Heif };

enum class PixelLayout : std::uint8_t { Grey, GreyAlpha, Rgb, Rgba };
// Samples are stored in the machine's byte order; floating-point samples run 0..1.
enum class SampleFormat : std::uint8_t { U8, U16, F32 };

// The eight EXIF orientations: how the stored pixels must be turned to stand upright.
enum class Orientation : std::uint8_t {
  Upright = 1,
  FlipHorizontal = 2,
  Rotate180 = 3,
  FlipVertical = 4,
  Transpose = 5,
  Rotate90 = 6,  // clockwise
  Transverse = 7,
  Rotate270 = 8,  // clockwise
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  SampleFormat format = SampleFormat::U8;
  // Rows top to bottom, channels interleaved, no padding between rows.
  std::vector<std::uint8_t> pixels;
};

struct DecodedPhoto {
  Image image;
  std::optional<std::vector<std::uint8_t>> icc_profile;
  Orientation orientation = Orientation::Upright;
};

// The largest photo file taken for upload, here and on the page (the generated contract
// carries it there as a type, so the two cannot drift apart).
inline constexpr std::uint64_t kPhotoUploadLimit = 125'829'120;    // 120 MiB
inline constexpr std::uint64_t kDecoderMemoryLimit = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kLargestPicturePixels = 67'108'864;
inline constexpr std::uint32_t kPhotoBox = 2048;
inline constexpr int kJpegQualities[] = {92, 86, 80, 72};
inline constexpr std::size_t kJpegSizeGoal = 3'145'728;  // 3 MiB

// Any length of input; none when the bytes are not a photo of a known kind.
std::optional<ImageKind> sniff_image_format(std::span<const std::uint8_t> bytes);

// Decodes exactly the given kind (no guessing from content). None for HEIF, for
// undecodable or truncated data, for pictures above kLargestPicturePixels or needing
// more than kDecoderMemoryLimit, and for unreadable orientation data. Oversized
// pictures are refused from their header, before any pixel memory is taken.
std::optional<DecodedPhoto> decode_photo(ImageKind kind, std::vector<std::uint8_t> bytes);

using JpegEncoder = std::function<std::optional<std::vector<std::uint8_t>>(const Image& rgb8, int quality)>;

// Runs job(0) … job(jobs − 1), each once, in any order and on any threads, and returns
// when all of them have. Jobs never wait for each other. See row_split.hpp for one on
// the runtime's blocking pool.
using RowSplitter = std::function<void(std::size_t jobs, const std::function<void(std::size_t)>& job)>;

struct ReencodeSettings {
  std::size_t size_goal = kJpegSizeGoal;
  // Empty means the baseline encoder of image_ops.hpp.
  JpegEncoder encoder;
  // Where bands of rows are worked on; empty means the calling thread alone.
  RowSplitter split;
};

// Upright, within kPhotoBox × kPhotoBox, alpha laid over white, colours in sRGB, then
// the first quality of kJpegQualities whose JPEG fits size_goal (else the last one).
// None when the picture cannot be written (a side of 0, or an encoder failure).
std::optional<std::vector<std::uint8_t>> reencode_photo_jpeg(DecodedPhoto photo);
std::optional<std::vector<std::uint8_t>> reencode_photo_jpeg(DecodedPhoto photo, const ReencodeSettings& settings);

}  // namespace qarvo::media
