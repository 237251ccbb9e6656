#pragma once
// The shell plugins the UI calls, and the permission check in front of them.

#include "platform/environment.hpp"
#include "platform/file_dialog.hpp"
#include "platform/file_manager.hpp"
#include "platform/geolocation.hpp"
#include "platform/tray.hpp"
#include "platform/url_opener.hpp"
#include "plugins/acl/acl.hpp"
#include "plugins/app/app.hpp"
#include "plugins/http/http.hpp"
#include "plugins/support/folders.hpp"
#include "shell/app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::plugins {

using PluginGuard =
    std::function<std::optional<std::string>(const shell::Invoke&, std::string_view plugin, std::string_view command)>;

// The shell's plugin guard over the built-in permission table: a call passes when a
// grant of its key names the calling web view's label.
PluginGuard acl_guard();

struct PluginSettings {
  Folders folders;
  app::AppInfo app;
  http::HttpOptions http;
  std::shared_ptr<platform::UrlOpener> opener;  // the system's xdg-open when unset
  // The session bus's file manager, else `opener` with the file's folder, when unset.
  std::shared_ptr<platform::FileManager> file_manager;
  std::shared_ptr<platform::LocationService> location;  // GeoClue when unset
  // GTK's chooser when unset; QARVO_DIALOG_OPEN_PATH / QARVO_DIALOG_SAVE_PATH in `env`
  // make every dialog answer that path (scripted runs and tests).
  std::shared_ptr<platform::FileDialog> dialog;
  std::shared_ptr<platform::TrayHost> tray;  // the session bus's StatusNotifierItem host when unset
  platform::EnvLookup env;
};

// Every plugin of this folder, in registration order.
std::vector<std::unique_ptr<shell::Plugin>> make_plugins(PluginSettings settings);

}  // namespace qarvo::plugins
