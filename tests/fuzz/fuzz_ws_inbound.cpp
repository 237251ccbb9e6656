// Fuzz target: text frames from the realtime websocket, as the connection accepts them.

#include "api_client/realtime/connection.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto frame = qarvo::api_client::realtime::accept_inbound_text(input);
  if (!frame) return 0;
  // What the page receives reads back as the object the frame was, written the same way.
  auto value = nlohmann::json::parse(frame->text, nullptr, false);
  if (!value.is_object() || value["type"] != frame->frame_type || value.dump() != frame->text) std::abort();
  return 0;
}
