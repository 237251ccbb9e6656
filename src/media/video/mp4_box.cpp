/*
 * Gives each MP4 box operation two entry points, one over an open file and one over a MemoryInput.
 * Each wraps its input in a source adapter and hands that to a shared template in detail, so both
 * forms follow one set of parsing rules. The adapter is built anew for each call and nothing is
 * kept between calls here. A change to how boxes are read belongs in detail, while a new operation
 * needs a wrapper in both groups.
 */
#include "src/media/video/mp4_box.hpp"

#include "src/media/video/detail/source.hpp"

namespace qarvo::media {
using detail::FileSource;
using detail::MemSource;

Result<std::optional<Mp4BoxRef>> find_mp4_box(const MediaFile& f, uint64_t start, uint64_t end, FourCc type) {
  FileSource s{f};
  return detail::find_box(s, start, end, type);
}
Result<std::vector<Mp4BoxRef>> list_mp4_boxes(const MediaFile& f, uint64_t start, uint64_t end) {
  FileSource s{f};
  return detail::list_boxes(s, start, end);
}
Result<std::optional<Mp4BoxRef>> read_box_header_at(const MediaFile& f, uint64_t box_start, uint64_t range_end) {
  FileSource s{f};
  return detail::header_at(s, box_start, range_end);
}
Result<std::vector<uint8_t>> read_box_payload(const MediaFile& f, uint64_t start, uint64_t end) {
  FileSource s{f};
  return detail::payload(s, start, end);
}
// Works from boxes that were already listed, so several tables of one track can be fetched after a
// single walk over their parent.
Result<std::optional<std::vector<uint8_t>>> read_table_box(const MediaFile& f, std::span<const Mp4BoxRef> children,
                                                           FourCc type) {
  FileSource s{f};
  return detail::table(s, children, type);
}
Result<std::vector<uint8_t>> copy_box(const MediaFile& f, const Mp4BoxRef& box) {
  FileSource s{f};
  return detail::copy(s, box);
}

// The memory forms take MemoryInput by non-const reference, so a caller needs a mutable input
// object even for a pure lookup.
Result<std::optional<Mp4BoxRef>> find_mp4_box_in_memory(MemoryInput& m, uint64_t start, uint64_t end, FourCc type) {
  MemSource s{m};
  return detail::find_box(s, start, end, type);
}
Result<std::vector<Mp4BoxRef>> list_mp4_boxes_in_memory(MemoryInput& m, uint64_t start, uint64_t end) {
  MemSource s{m};
  return detail::list_boxes(s, start, end);
}
Result<std::optional<Mp4BoxRef>> read_box_header_at_in_memory(MemoryInput& m, uint64_t box_start, uint64_t range_end) {
  MemSource s{m};
  return detail::header_at(s, box_start, range_end);
}
Result<std::vector<uint8_t>> read_box_payload_in_memory(MemoryInput& m, uint64_t start, uint64_t end) {
  MemSource s{m};
  return detail::payload(s, start, end);
}
Result<std::optional<std::vector<uint8_t>>> read_table_box_in_memory(MemoryInput& m,
                                                                     std::span<const Mp4BoxRef> children, FourCc type) {
  MemSource s{m};
  return detail::table(s, children, type);
}
Result<std::vector<uint8_t>> copy_box_in_memory(MemoryInput& m, const Mp4BoxRef& box) {
  MemSource s{m};
  return detail::copy(s, box);
}

}  // namespace qarvo::media
