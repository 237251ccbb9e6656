#pragma once
// Temporary folders, fixtures and encodings shared by the upload tests.

#include "codec/json_document.hpp"
#include "codec/text.hpp"
#include "tests/support/files.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qarvo::app::upload_testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct TempDir {
  TempDir() {
    std::string t = (fs::temp_directory_path() / "qarvo-upload-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

inline nlohmann::json media_error_json(std::string text) {
  return nlohmann::json{{"kind", "Media"}, {"message", std::move(text)}};
}

inline std::string base64(const Bytes& b) {
  return codec::text::base64_encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// A file that is only a 16-byte `ftyp` box of `brand`: MP4-family by its first bytes,
// with nothing a video needs after them.
inline Bytes ftyp(const std::string& brand) {
  const std::string text = std::string(
                               "\0\0\0\x10"
                               "ftyp",
                               8) +
                           brand + std::string(4, '\0');
  return Bytes(text.begin(), text.end());
}

inline fs::path fixture(std::string_view rel) { return qarvo::testing::source_root() / "tests" / rel; }

}  // namespace qarvo::app::upload_testing
