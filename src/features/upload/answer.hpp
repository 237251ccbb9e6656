#pragma once
// What the service's answer to a staged-video upload becomes: its JSON value, the two
// media codes the page translates (too large, too long), the service's refusals of the
// media itself, or the client's general error mapping. Refusals are logged.

#include "src/core/app_error.hpp"
#include "src/core/command.hpp"
#include "src/media/media_reasons.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace qarvo::app::upload {

using media::reason::kUploadTooLarge;
using media::reason::kVideoTooLong;

AppError media_error(std::string_view text);

// The body is JSON whose "detail" text holds "out of range for VIDEO".
bool video_too_long_detail(std::string_view body);
// 2xx: the whole body as one JSON value. Otherwise the refusal codes of the media, or
// the client's mapping of the error answer.
CommandResult<Json> parse_upload_response(std::string_view body, std::uint16_t status);
// The rules in their order, writing the refusal lines to `log`.
CommandResult<Json> map_upload_answer(std::uint16_t status, std::string_view body, std::string_view target_path,
                                      std::uint64_t size, std::ostream& log);

}  // namespace qarvo::app::upload
