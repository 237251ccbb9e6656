/*
 * Gives tests a scratch folder that lives as long as its `TempDir` object, and a helper that fills
 * it, creating parent folders on the way.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it.

#include "tests/support/files.hpp"

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace qarvo::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    static std::atomic<int> n{0};
    // The process id separates test programs running side by side, the counter objects within one.
    path_ = std::filesystem::temp_directory_path() /
            ("qarvo-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // Process ids come round again, so a killed run may have left this name behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code does not throw for file system errors; an exception leaving
    // a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace qarvo::testing
