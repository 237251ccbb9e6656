// Fuzz target: the WHATWG URL reader. What it takes, it serialises to a form it takes
// back unchanged.

#include "url/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = qarvo::url::parse(input);
  if (!parsed) {
    (void)qarvo::url::reason(parsed.error());
    return 0;
  }
  const auto href = parsed->href();
  auto again = qarvo::url::parse(href);
  if (!again || again->href() != href) std::abort();
  return 0;
}
