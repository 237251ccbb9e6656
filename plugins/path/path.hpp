#pragma once
// The "path" plugin: the page's base folders and plain path arithmetic.
//   resolve_directory {directory: base (as fs's baseDir), path?} -> absolute path
//   join {paths: [...]} / resolve {paths: [...]} / normalize {path} -> path
//   dirname, basename {path, ext?}, extname, is_absolute {path}

#include "plugins/support/folders.hpp"
#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::path {

std::unique_ptr<shell::Plugin> make_path_plugin(Folders folders);

}  // namespace qarvo::plugins::path
