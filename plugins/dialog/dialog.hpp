#pragma once
// The "dialog" plugin: the file chooser for opening and saving.
//   plugin:dialog|open {options?: {title, filters: [{name, extensions}], defaultPath,
//                        multiple, directory}} -> a path, a list with multiple, or null
//                        when cancelled
//   plugin:dialog|save {options?: {title, filters, defaultPath}} -> a path, or null
// The dialog waits on the blocking pool, never on the window thread.

#include "platform/file_dialog.hpp"
#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::dialog {

std::unique_ptr<shell::Plugin> make_dialog_plugin(std::shared_ptr<platform::FileDialog> dialog);

}  // namespace qarvo::plugins::dialog
