#pragma once
// The "opener" plugin: addresses handed to the desktop's handler for their scheme.
//   plugin:opener|open_url {url} -> null
// Only the schemes and hosts the permission table grants (mail, telephone, web, "geo:"
// and the image-search and map addresses) pass; others answer
// "Not allowed to open url <url>" and nothing is started.

#include "platform/url_opener.hpp"
#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::opener {

std::unique_ptr<shell::Plugin> make_opener_plugin(std::shared_ptr<platform::UrlOpener> opener);

}  // namespace qarvo::plugins::opener
