// Fuzz target: requests to the sign-in loopback listener, read as it reads them, and the
// answer it would give to what it takes.

#include "src/features/accounts/loopback.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::app::accounts;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)find_done_param(parse_form_pairs(input));
  auto callback = parse_callback_request(input);
  if (!callback) return 0;
  if (callback->provider != "google" && callback->provider != "apple") std::abort();
  const auto answer = callback_answer(*callback);
  if (!answer.starts_with("HTTP/1.1 ")) std::abort();
  // Nothing taken from the request breaks a header line: line ends come only in pairs.
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) std::abort();
  const auto head = std::string_view(answer).substr(0, head_end + 2);
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\0') std::abort();
    if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) std::abort();
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) std::abort();
  }
  return 0;
}
