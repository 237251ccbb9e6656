#pragma once
// The song commands: whether songs are available (the settings are complete), and one
// call of the music service's Web API with the natively kept token.

#include "src/core/command.hpp"
#include "src/features/music/music.hpp"

#include <memory>

namespace qarvo::app::music {

CommandTable commands(std::shared_ptr<MusicClient> client);

}  // namespace qarvo::app::music
