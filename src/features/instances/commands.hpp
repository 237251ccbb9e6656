#pragma once
// The UI's child-instance commands: list, create, rename and remove registered
// instances, and launch one. They answer at once on the window thread; their failures
// are Auth errors carrying the text.

#include "src/core/command.hpp"

#include "platform/environment.hpp"

namespace qarvo::app::instances {

// `env` gives the per-user base folder, worked out afresh at each call.
CommandTable commands(platform::EnvLookup env);

}  // namespace qarvo::app::instances
