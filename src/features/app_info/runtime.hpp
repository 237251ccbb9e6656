#pragma once
// The small runtime commands: the launch mode and label, the build's commit id, the
// web engine's version and the UI's websocket diagnostics line.

#include "codec/json_document.hpp"
#include "src/core/launch_context.hpp"

#include <ostream>
#include <string>
#include <string_view>

namespace qarvo::app::app_info {

// {"mode": ..., "instanceLabel": ...}
nlohmann::ordered_json runtime_context(const RuntimeContext& context, const std::optional<std::filesystem::path>& exe);

// The abbreviated commit id of the build (7 lower-case hex digits).
std::string_view app_commit_hash();

// The installed web engine's version, or null when the engine reports none.
nlohmann::json webview_version(std::string_view engine_version);

// Writes "[chat-ws-event] <message>\n" unchanged to `err` and answers null.
nlohmann::json ws_log_event(std::string_view message, std::ostream& err);

}  // namespace qarvo::app::app_info
