// Fuzz target: the notification schedule readers. The input is read as an ISO 8601 date,
// and, when it is JSON, as a schedule value in the key order the page's documents have.

#include "notifications/schedule.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::notifications;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto at = parse_iso8601(input)) {
    if (at->nanosecond > 999'999'999u || at->second > 59) std::abort();
  }
  auto value = nlohmann::json::parse(input, nullptr, false);
  if (value.is_discarded() || value.is_null()) return 0;
  const std::string document = value.dump();
  qarvo::codec::json::Reader reader(document);
  std::optional<Schedule> schedule;
  (void)read_schedule(reader, document, schedule);
  return 0;
}
