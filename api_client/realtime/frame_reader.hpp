#pragma once
// The strict reader of a frame the UI hands over as JSON text: one object with the keys
// "type", "ref" and "data" (any order, others ignored, none twice), or an array of
// exactly those three. Its failures read "<what> at line L column C", with the wording
// the UI already matches on ("missing field `data`", "invalid type: ..., expected a
// string", "trailing characters", ...).

#include <string>
#include <string_view>

#include "api_client/realtime/parts.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client::realtime {

codec::Result<OutgoingFrame, std::string> read_outgoing_frame(std::string_view text);

}  // namespace qarvo::api_client::realtime
