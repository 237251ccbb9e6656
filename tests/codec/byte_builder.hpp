#pragma once
// Builds byte vectors the way they are written down: markers as numbers, names as text.
//   bytes({0x81, 0xaf, "AgeVerification"})

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::testing {

struct BytePiece {
  BytePiece(int byte) : text(1, static_cast<char>(byte)) {}
  BytePiece(const char* ascii) : text(ascii) {}
  BytePiece(std::string ascii) : text(std::move(ascii)) {}
  BytePiece(const std::vector<std::uint8_t>& raw) : text(raw.begin(), raw.end()) {}
  std::string text;
};

inline std::vector<std::uint8_t> bytes(std::initializer_list<BytePiece> pieces) {
  std::vector<std::uint8_t> out;
  for (const auto& p : pieces) out.insert(out.end(), p.text.begin(), p.text.end());
  return out;
}

// MessagePack text of up to 31 bytes: fixstr header and the bytes.
inline BytePiece fixstr(std::string_view s) {
  std::string t(1, static_cast<char>(0xa0 | s.size()));
  t.append(s);
  return BytePiece(t);
}

inline std::string hex(const std::vector<std::uint8_t>& v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : v) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace qarvo::testing
