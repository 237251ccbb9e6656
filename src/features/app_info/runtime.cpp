/*
 * Produces the JSON answers of the small runtime commands from values the caller passes in or the
 * build configuration holds.
 */
#include "src/features/app_info/runtime.hpp"

#include "src/features/app_info/build_config.hpp"

namespace qarvo::app::app_info {

nlohmann::ordered_json runtime_context(const RuntimeContext& context, const std::optional<std::filesystem::path>& exe) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mode"] = std::string(reported_mode(context, exe));
  out["instanceLabel"] = context.label;
  return out;
}

std::string_view app_commit_hash() { return build_config::kCommitHash; }

nlohmann::json webview_version(std::string_view engine_version) {
  if (engine_version.empty()) return nullptr;
  return std::string(engine_version);
}

// The whole line is assembled first and written with one insertion, then flushed so that it shows
// up at once.
nlohmann::json ws_log_event(std::string_view message, std::ostream& err) {
  std::string line = "[chat-ws-event] ";
  line.append(message);
  line.push_back('\n');
  err << line << std::flush;
  return nullptr;
}

}  // namespace qarvo::app::app_info
