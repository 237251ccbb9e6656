// Fuzz target: the permission table's globs. The input is a pattern, a NUL, and a path;
// matching must end quickly whatever the number of "**" and segments.

#include "plugins/acl/acl.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nul = input.find('\0');
  const auto pattern = input.substr(0, nul);
  const auto path = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  (void)qarvo::plugins::acl::path_glob_match(pattern, path);
  (void)qarvo::plugins::acl::text_glob_match(pattern, path);
  return 0;
}
