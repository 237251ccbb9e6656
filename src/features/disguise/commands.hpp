#pragma once
// The UI's disguise commands: app_disguise_get answers the chosen id ("default" for
// none) at once; app_disguise_set changes the disguise on the blocking pool and, unlike
// the other app commands, fails with a plain text. With the window plugin and the setup
// step's part (window.hpp, disguise.hpp) this is all the app wires in.

#include "src/core/command.hpp"
#include "src/features/disguise/disguise.hpp"
#include "src/features/disguise/window.hpp"

namespace qarvo::app::disguise {

CommandTable commands(DisguiseSettings settings);

}  // namespace qarvo::app::disguise
