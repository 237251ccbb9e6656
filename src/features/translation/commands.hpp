#pragma once
// The translation commands: a provider's key set, cleared or asked about (never read
// back), and a request body sent to the provider with its key.

#include "src/core/command.hpp"
#include "src/features/translation/translator.hpp"

#include <memory>

namespace qarvo::app::translation {

CommandTable commands(std::shared_ptr<Translator> translator);

}  // namespace qarvo::app::translation
