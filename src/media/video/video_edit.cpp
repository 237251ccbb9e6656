/*
 * Turns a staged upload's id into the one path it may name, and tells from its first four bytes
 * whether a file is Matroska. Both report trouble through Result, so a malformed id and a failed
 * read reach the caller as errors.
 */
#include "src/media/video/video_edit.hpp"

#include <cctype>

namespace qarvo::media {

Result<std::filesystem::path> resolve_staged_path(const std::filesystem::path& staged_dir, const std::string& id) {
  // Accepted spellings: 32 hex digits, optionally hyphenated 8-4-4-4-12, optionally braced
  // or with a "urn:uuid:" prefix.
  std::string s = id;
  if (s.rfind("urn:uuid:", 0) == 0) s = s.substr(9);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  std::string hex;
  if (s.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      bool dash_pos = i == 8 || i == 13 || i == 18 || i == 23;
      // Fails both for a missing hyphen at 8, 13, 18 or 23 and for a hyphen anywhere else, so hex
      // ends up with exactly 32 characters.
      if (dash_pos != (s[i] == '-')) return IoError{IoKind::InvalidInput, kNeverStagedText, 0};
      if (!dash_pos) hex += s[i];
    }
  } else if (s.size() == 32) {
    hex = s;
  } else {
    return IoError{IoKind::InvalidInput, kNeverStagedText, 0};
  }
  for (char& c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return IoError{IoKind::InvalidInput, kNeverStagedText, 0};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string name = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                     "-" + hex.substr(20, 12);
  return staged_dir / name;
}

Result<bool> is_matroska_file(const MediaFile& file) {
  uint8_t b[4];
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop continues from got; a file shorter than
  // four bytes ends it and yields false, not an error.
  while (got < 4) {
    auto n = file.read_some_at(got, std::span<uint8_t>(b + got, 4 - got));
    if (!n) {
      if (n.error().kind == IoKind::Interrupted) continue;
      return n.error();
    }
    if (*n == 0) break;
    got += *n;
  }
  return got == 4 && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3;
}

}  // namespace qarvo::media
