// Fuzz target: DevTools messages as the browser pipe's reader takes a page's binding call.

#include "webview_host/detail/browser_process.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto fast = qarvo::webview_host::detail::read_binding_call(input);
  if (!fast) return 0;
  // Whatever the fast path takes, the general reader reads to the same value.
  auto general = nlohmann::json::parse(input, nullptr, false);
  if (general.is_discarded() || *fast != general) std::abort();
  return 0;
}
