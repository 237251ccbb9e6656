/*
 * Finds the orientation in an EXIF block by walking the first directory of its TIFF structure. The
 * byte-order mark selects how TiffReader assembles numbers, the header gives the directory's
 * offset, and the 12-byte entries are scanned until the orientation tag turns up. The whole table
 * is checked against the block once, which is what lets the loop use the reader's results without
 * testing them.
 */
#include <cstring>

#include "src/media/photo/image_ops.hpp"

namespace qarvo::media {
namespace {

class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> data, bool big_endian) : data_(data), big_(big_endian) {}
  std::optional<std::uint16_t> u16(std::size_t at) const {
    // Subtracting after the first test cannot wrap, whereas at + 2 could for a huge offset.
    if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
    const std::uint8_t* p = data_.data() + at;
    return static_cast<std::uint16_t>(big_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (at > data_.size() || data_.size() - at < 4) return std::nullopt;
    const std::uint8_t* p = data_.data() + at;
    return big_ ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  }

 private:
  std::span<const std::uint8_t> data_;
  bool big_;
};

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

}  // namespace

std::optional<Orientation> read_exif_orientation(std::span<const std::uint8_t> exif) {
  static constexpr std::uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.size() >= sizeof kPrefix && std::memcmp(exif.data(), kPrefix, sizeof kPrefix) == 0) {
    exif = exif.subspan(sizeof kPrefix);
  }
  // Eight bytes cover the header, so u32(4) below has a value.
  if (exif.size() < 8) return std::nullopt;
  bool big_endian;
  if (exif[0] == 'I' && exif[1] == 'I') {
    big_endian = false;
  } else if (exif[0] == 'M' && exif[1] == 'M') {
    big_endian = true;
  } else {
    return std::nullopt;
  }
  TiffReader r(exif, big_endian);
  if (r.u16(2) != 42) return std::nullopt;
  const std::uint32_t ifd0 = *r.u32(4);
  const auto count = r.u16(ifd0);
  if (!count) return std::nullopt;
  // Done in 64 bits so a large offset cannot wrap. With ifd0 = 8 and two entries the table ends at
  // 8 + 2 + 24 = 34.
  const std::uint64_t table_end = std::uint64_t{ifd0} + 2 + std::uint64_t{*count} * 12;
  if (table_end > exif.size()) return std::nullopt;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t entry = ifd0 + 2 + i * 12;
    if (*r.u16(entry) != kOrientationTag) continue;
    const std::uint16_t type = *r.u16(entry + 2);
    if (*r.u32(entry + 4) != 1) return std::nullopt;
    std::uint32_t value;
    if (type == kTypeShort) {
      // A short sits in the first two bytes of the four-byte value field in either byte order.
      value = *r.u16(entry + 8);
    } else if (type == kTypeLong) {
      value = *r.u32(entry + 8);
    } else {
      return std::nullopt;
    }
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<Orientation>(value);
  }
  return Orientation::Upright;
}

}  // namespace qarvo::media
