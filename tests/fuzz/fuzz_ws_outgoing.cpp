// Fuzz target: the frames the page hands the realtime connection to send, as JSON text:
// the strict reader, then the wire form a read frame is sent in.

#include "api_client/realtime/connection.hpp"
#include "api_client/realtime/frame_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace realtime = qarvo::api_client::realtime;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto frame = realtime::read_outgoing_frame(input);
  if (!frame) {
    // Every refusal names where it stopped.
    if (frame.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  // What goes on the wire is one JSON object that carries the frame's own type.
  const auto wire = realtime::outgoing_wire_text(*frame, "token");
  auto sent = nlohmann::json::parse(wire, nullptr, false);
  if (!sent.is_object()) std::abort();
  return 0;
}
