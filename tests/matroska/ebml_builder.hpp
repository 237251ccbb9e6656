/*
 * Builds Matroska byte strings from the inside out: a container helper takes a payload that is
 * already complete, because the size written before it has to be known first. Track descriptions
 * become track entries and then a Tracks element, block bodies become blocks and then clusters,
 * and `segment` puts the EBML header in front of the result. The builders share no state and check
 * nothing, so a test can pass broken values or splice raw bytes at any level. `TempFile` then puts
 * such bytes on disk for readers that need a file.
 */
#pragma once
// Test-side EBML builder for Matroska structures that no tool makes on purpose
// (unknown sizes, laced blocks, oversized values, long IDs), plus fixture helpers.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/bytes.hpp"
#include "tests/support/files.hpp"

namespace ebmltest {

using qarvo::testing::bytes::Bytes;
using qarvo::testing::bytes::cat;
using qarvo::testing::bytes::str;
namespace fs = std::filesystem;

// An ID as written, marker bits included (0x1A45DFA3 is four bytes).
inline Bytes id(uint64_t v) {
  // Low bytes are peeled off and inserted at the front, giving big-endian order without leading
  // zeros. The do-while makes an ID of 0 still produce one byte.
  Bytes b;
  do {
    b.insert(b.begin(), uint8_t(v));
    v >>= 8;
  } while (v);
  return b;
}
// A size in `len` bytes (0: the shortest form that is not the unknown-size pattern).
inline Bytes size_vint(uint64_t v, int len = 0) {
  // Each byte adds 7 value bits, and all ones is reserved for unknown size. So 126 fits in one
  // byte, while 127 moves to two and is written 40 7F.
  if (len == 0) {
    len = 1;
    while (len < 8 && v >= (uint64_t{1} << (7 * len)) - 1) ++len;
  }
  Bytes b(size_t(len), 0);
  for (int i = len - 1; i >= 0; --i) {
    b[size_t(i)] = uint8_t(v);
    v >>= 8;
  }
  // The marker bit's place tells a reader the length: 0x80 for one byte, 0x10 for four. An
  // explicit `len` must leave room for the value, or its high bits mix with the marker.
  b[0] |= uint8_t(0x80 >> (len - 1));
  return b;
}
inline const Bytes kUnknown1 = {0xFF};
inline const Bytes kUnknown8 = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline Bytes el(uint64_t i, const Bytes& payload) { return cat({id(i), size_vint(payload.size()), payload}); }
inline Bytes el_unknown(uint64_t i, const Bytes& payload) { return cat({id(i), kUnknown8, payload}); }
inline Bytes uint_bytes(uint64_t v, int len = 0) {
  // Zero still takes one byte, and 256 becomes 01 00. Stopping at 8 also keeps the shift below 64
  // bits, where it would be undefined.
  if (len == 0) {
    len = 1;
    while (len < 8 && (v >> (8 * len))) ++len;
  }
  Bytes b(size_t(len), 0);
  for (int i = len - 1; i >= 0 && v; --i) {
    b[size_t(i)] = uint8_t(v);
    v >>= 8;
  }
  return b;
}
inline Bytes uint_el(uint64_t i, uint64_t v, int len = 0) { return el(i, uint_bytes(v, len)); }

inline Bytes ebml_head() { return el(0x1A45DFA3, el(0x4282, str("matroska"))); }

// The defaults form a video track that the reader accepts, so a test changes only the field it is
// about. Optional fields are written only when set.
struct Track {
  uint64_t number = 1;
  uint64_t type = 1;
  std::string codec = "V_VP9";
  Bytes codec_private;
  uint64_t width = 320, height = 240;
  std::optional<uint64_t> display_width;
  std::optional<uint64_t> default_duration;
};
inline Bytes track_entry(const Track& t) {
  Bytes video = cat({uint_el(0xB0, t.width), uint_el(0xBA, t.height)});
  if (t.display_width) video = cat({video, uint_el(0x54B0, *t.display_width)});
  Bytes p = cat({uint_el(0xD7, t.number), uint_el(0x83, t.type), el(0x86, str(t.codec))});
  if (!t.codec_private.empty()) p = cat({p, el(0x63A2, t.codec_private)});
  if (t.default_duration) p = cat({p, uint_el(0x23E383, *t.default_duration)});
  // Only type 1 gets the Video element, so the default width and height of an audio track never
  // reach the bytes.
  if (t.type == 1) p = cat({p, el(0xE0, video)});
  return el(0xAE, p);
}
inline Bytes tracks(std::initializer_list<Track> ts) {
  Bytes p;
  for (const auto& t : ts) p = cat({p, track_entry(t)});
  return el(0x1654AE6B, p);
}
inline Bytes info(uint64_t scale = 1000000) { return el(0x1549A966, uint_el(0x2AD7B1, scale)); }

// A block body: track number, relative timecode, flags, then the frame.
inline Bytes block_body(uint64_t track, int16_t rel, uint8_t flags, const Bytes& data) {
  // Casting through uint16_t keeps the two's complement bits, so -1 is written FF FF. With a track
  // number below 127 the whole header is 4 bytes.
  return cat({size_vint(track), Bytes{uint8_t(uint16_t(rel) >> 8), uint8_t(rel)}, Bytes{flags}, data});
}
inline Bytes simple_block(uint64_t track, int16_t rel, uint8_t flags, const Bytes& data) {
  return el(0xA3, block_body(track, rel, flags, data));
}
// A plain Block has no key flag of its own, so flags stay 0 and the presence of a ReferenceBlock
// marks the frame as dependent on another.
inline Bytes block_group(uint64_t track, int16_t rel, const Bytes& data, bool reference) {
  Bytes p = el(0xA1, block_body(track, rel, 0, data));
  if (reference) p = cat({p, el(0xFB, Bytes{0xFF})});
  return el(0xA0, p);
}
inline Bytes cluster(uint64_t time, const Bytes& blocks) { return el(0x1F43B675, cat({uint_el(0xE7, time), blocks})); }
inline Bytes segment(const Bytes& children) { return cat({ebml_head(), el(0x18538067, children)}); }

using qarvo::testing::source_root;
inline fs::path mkv_fixture(const std::string& name) { return source_root() / "tests/matroska/fixtures" / name; }

using qarvo::testing::read_file;
using qarvo::testing::write_file;

// A file in a private temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& content) {
    std::string tmpl = (fs::temp_directory_path() / "qarvo-mkv-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    path_ = dir_ / "f";
    write_file(path_, content);
  }
  ~TempFile() {
    // The error_code overload reports a failed removal without throwing a filesystem error, which
    // would end the program if it left a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path dir_, path_;
};

}  // namespace ebmltest
