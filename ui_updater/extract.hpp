#pragma once
// Unpacking a verified bundle (gzip + tar, with GNU long names and pax headers) into its
// staging folder. The signature vouches for the content, not for the names: every path
// is checked before anything is written for it, only regular files are written, and
// hostile archives are bounded.

#include "codec/result.hpp"
#include "ui_updater/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qarvo::ui_updater {

struct ExtractLimits {
  std::uint64_t max_total_bytes = 4ull * 536'870'912;  // 4 × the default bundle limit
  std::uint64_t max_entries = 10'000;
  std::size_t max_name_bytes = 4'096;
};

// Why a path from an archive may not be written: "absolute path in archive: …",
// "unsafe path component in archive: …"; nothing for a plain relative path.
codec::Status<HotswapError> check_entry_path(std::string_view path);

codec::Status<HotswapError> extract_bundle(std::string_view archive, const std::filesystem::path& destination,
                                           const ExtractLimits& limits = {});

}  // namespace qarvo::ui_updater
