#pragma once
// Byte strings for the container tests' builders: pieces joined, text as bytes and
// big-endian integers, and an ISO base-media box around a payload.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace qarvo::testing::bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
inline Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline Bytes be64(std::uint64_t v) { return cat({be32(std::uint32_t(v >> 32)), be32(std::uint32_t(v))}); }
inline Bytes box(const std::string& type, const Bytes& payload) {
  return cat({be32(std::uint32_t(payload.size() + 8)), str(type), payload});
}

}  // namespace qarvo::testing::bytes
