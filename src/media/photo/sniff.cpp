/*
 * Names an image's format from its leading bytes, trying signatures in turn; an input too short
 * for a signature fails to match it, and nothing beyond the span is read.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "src/media/photo/photo.hpp"

namespace qarvo::media {
namespace {

// The length test has to come first, since std::equal reads as many bytes as the prefix holds.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  if (bytes.size() < at + prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Only the major brand decides: AVIF and MP4 videos share the "ftyp" box but are not HEIF.
constexpr std::array<std::string_view, 10> kHeifBrands = {"heic", "heix", "heim", "heis", "hevc",
                                                          "hevx", "hevm", "hevs", "mif1", "msf1"};

}  // namespace

std::optional<ImageKind> sniff_image_format(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() < 3) {
    if (bytes.size() == 2 && starts_with(bytes, "BM")) return ImageKind::Bmp;
    return std::nullopt;
  }
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return ImageKind::Jpeg;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return ImageKind::Png;
  if (bytes.size() == 3) {
    if (starts_with(bytes, "BM")) return ImageKind::Bmp;
    return std::nullopt;
  }
  if (starts_with(bytes, "GIF8")) return ImageKind::Gif;
  if (starts_with(bytes, "BM")) return ImageKind::Bmp;
  // The sv literals carry their own length, so the zero byte in each TIFF mark is compared too; as
  // a plain C string the prefix would end there.
  if (starts_with(bytes, "II\x2A\x00"sv) || starts_with(bytes, "MM\x00\x2A"sv)) return ImageKind::Tiff;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageKind::WebP;
  if (bytes.size() < 8) return std::nullopt;
  // An ftyp box has its size in bytes 0 to 3, its type at 4 and the major brand at 8, hence the 12
  // bytes.
  if (starts_with(bytes, "ftyp", 4) && bytes.size() >= 12) {
    for (std::string_view brand : kHeifBrands) {
      if (starts_with(bytes, brand, 8)) return ImageKind::Heif;
    }
  }
  return std::nullopt;
}

}  // namespace qarvo::media
