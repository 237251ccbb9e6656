#pragma once
// The API locale the UI chooses: normalised into the two forms the service expects,
// kept in AppState for later clients and handed to the current client at once.

#include "codec/json_document.hpp"
#include "codec/result.hpp"
#include "runtime/runtime.hpp"
#include "src/core/app_error.hpp"
#include "src/core/app_state.hpp"

#include <optional>
#include <string_view>

namespace qarvo::app::app_info {

std::optional<ApiLocale> normalize_api_locale(std::string_view raw);

// The set_api_locale command: null on success (also when the text does not
// normalise or no client exists yet), or the client's error.
rt::Task<codec::Result<nlohmann::json, AppError>> set_api_locale(std::string locale, AppState& state);

}  // namespace qarvo::app::app_info
