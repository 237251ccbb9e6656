#pragma once
// What both bundle fuzz targets hold extraction to: an archive unpacked as an installation
// does, with small limits so a bomb ends soon; nothing lands outside the folder, and only
// folders and regular files are ever made inside it.

#include "ui_updater/extract.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace qarvo::fuzz {

inline void extract_inside_its_folder(std::string_view archive, const std::string& name) {
  namespace fs = std::filesystem;
  using namespace qarvo::ui_updater;
  const fs::path base = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  const fs::path dest = base / "seq-1";
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directories(dest);
  ExtractLimits limits;
  limits.max_total_bytes = 8 << 20;
  limits.max_entries = 2'000;
  (void)extract_bundle(archive, dest, limits);
  // The folder's own entry is the only one beside it.
  for (const auto& e : fs::directory_iterator(base))
    if (e.path() != dest) std::abort();
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto kind = it->symlink_status().type();
    if (kind != fs::file_type::directory && kind != fs::file_type::regular) std::abort();
  }
}

}  // namespace qarvo::fuzz
