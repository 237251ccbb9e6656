#pragma once
// The answer map of the REST commands: {"status": status, "body": bin} in MessagePack.

#include "codec/result.hpp"
#include "shell/ipc.hpp"
#include "src/core/app_error.hpp"

#include <cstdint>
#include <string_view>

namespace qarvo::app::rest {

codec::Result<shell::Bytes, AppError> encode_answer_map(std::uint16_t status, std::string_view body);

}  // namespace qarvo::app::rest
