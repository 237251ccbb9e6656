#pragma once
// The shell's own small commands: the launch mode, the build's commit id, the web
// engine's version, the UI's websocket diagnostics line, the API locale and the
// server configuration.

#include "src/core/command.hpp"

namespace qarvo::app::app_info {

CommandTable commands();

}  // namespace qarvo::app::app_info
