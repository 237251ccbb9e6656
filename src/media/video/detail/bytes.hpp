/*
 * Converts between integers and big-endian byte sequences, and does 64-bit arithmetic whose
 * intermediate results may need more room. The readers take raw pointers and check no length, so
 * the caller must know that enough bytes are there. Writers either grow a buffer at its end or
 * overwrite bytes it already holds.
 */
#pragma once
// Big-endian and wide-arithmetic helpers shared by the readers and writers of this folder.

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace qarvo::media::detail {

using Bytes = std::vector<uint8_t>;
using u128 = unsigned __int128;
using i128 = __int128;

// Wide arithmetic brought back into int64_t, saturating at either end.
inline int64_t clamp_i64(i128 v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  // Each byte is widened before its shift, because a plain uint8_t promotes to int and a top byte
  // of 0x80 or more would reach the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t be64(const uint8_t* p) { return (uint64_t{be32(p)} << 32) | be32(p + 4); }

inline void put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put64(Bytes& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v >> 32));
  put32(b, static_cast<uint32_t>(v));
}
// Overwrites in place without growing the buffer, so at + 4 must not exceed b.size().
inline void set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void set64(Bytes& b, size_t at, uint64_t v) {
  set32(b, at, static_cast<uint32_t>(v >> 32));
  set32(b, at + 4, static_cast<uint32_t>(v));
}
inline void append(Bytes& b, std::span<const uint8_t> s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// An unsigned sum that wrapped is smaller than either operand, which is how overflow is noticed.
inline uint64_t sat_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
inline uint64_t sat_mul(uint64_t a, uint64_t b) {
  u128 p = static_cast<u128>(a) * b;
  return p > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(p);
}
// a * b / c in 128 bits, keeping the low 64 bits of the quotient.
inline uint64_t mul_div(uint64_t a, uint64_t b, uint64_t c) {
  // The product is formed before dividing, so no precision is lost; c must not be zero.
  return static_cast<uint64_t>(static_cast<u128>(a) * b / c);
}

}  // namespace qarvo::media::detail
