/*
 * Declares how MP4 boxes are located and read: a lookup yields Mp4BoxRef positions, and those
 * positions are then passed back to list children or load bytes. A failed operation is an error in
 * Result, while an empty optional inside it is a normal answer.
 */
#pragma once
// MP4 box headers: the one place where they are parsed. Every operation has a file
// form (positioned reads) and a memory form (_in_memory) with the same rules.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "src/media/video/io.hpp"

namespace qarvo::media {

using FourCc = std::array<uint8_t, 4>;
// The parameter type admits only arrays of five chars, so a literal with more or fewer than four
// characters does not compile; the closing NUL is dropped.
constexpr FourCc fourcc(const char (&s)[5]) {
  return {static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1]), static_cast<uint8_t>(s[2]),
          static_cast<uint8_t>(s[3])};
}
// The view points into f and has no terminating NUL, so it must not outlive the array it was made
// from.
inline std::string_view fourcc_view(const FourCc& f) { return {reinterpret_cast<const char*>(f.data()), 4}; }

struct Mp4BoxRef {
  // Code that computes end - payload_start relies on this order: the subtraction is unsigned, and
  // a start past the end would look like a huge payload.
  uint64_t payload_start = 0;  // never greater than end
  uint64_t end = 0;
  uint64_t start = 0;
  uint8_t header_len = 8;  // 8 or 16
  FourCc fourcc{};
  friend bool operator==(const Mp4BoxRef&, const Mp4BoxRef&) = default;
};

// Largest payload read into memory at once.
inline constexpr uint64_t kMaxBoxPayload = 0x1000000;

Result<std::optional<Mp4BoxRef>> find_mp4_box(const MediaFile& f, uint64_t start, uint64_t end, FourCc type);
Result<std::vector<Mp4BoxRef>> list_mp4_boxes(const MediaFile& f, uint64_t start, uint64_t end);
Result<std::optional<Mp4BoxRef>> read_box_header_at(const MediaFile& f, uint64_t box_start, uint64_t range_end);
Result<std::vector<uint8_t>> read_box_payload(const MediaFile& f, uint64_t start, uint64_t end);
Result<std::optional<std::vector<uint8_t>>> read_table_box(const MediaFile& f, std::span<const Mp4BoxRef> stbl_children,
                                                           FourCc type);
Result<std::vector<uint8_t>> copy_box(const MediaFile& f, const Mp4BoxRef& box);

Result<std::optional<Mp4BoxRef>> find_mp4_box_in_memory(MemoryInput& m, uint64_t start, uint64_t end, FourCc type);
Result<std::vector<Mp4BoxRef>> list_mp4_boxes_in_memory(MemoryInput& m, uint64_t start, uint64_t end);
Result<std::optional<Mp4BoxRef>> read_box_header_at_in_memory(MemoryInput& m, uint64_t box_start, uint64_t range_end);
Result<std::vector<uint8_t>> read_box_payload_in_memory(MemoryInput& m, uint64_t start, uint64_t end);
Result<std::optional<std::vector<uint8_t>>> read_table_box_in_memory(MemoryInput& m,
                                                                     std::span<const Mp4BoxRef> stbl_children,
                                                                     FourCc type);
Result<std::vector<uint8_t>> copy_box_in_memory(MemoryInput& m, const Mp4BoxRef& box);

}  // namespace qarvo::media
