/*
 * Assembles the shell's plugins and the permission guard for their calls. make_plugins takes the
 * settings by value, fills in the platform's own service wherever one is unset, and hands the same
 * resource table, menus and folders to the plugins that must agree on them. Some settings are
 * moved into their plugin on the way, so the order of the steps matters.
 */
#include "plugins/plugins.hpp"

#include "plugins/dialog/dialog.hpp"
#include "plugins/fs/fs.hpp"
#include "plugins/geolocation/geolocation.hpp"
#include "plugins/image/image.hpp"
#include "plugins/menu/menu.hpp"
#include "plugins/opener/opener.hpp"
#include "plugins/os/os.hpp"
#include "plugins/path/path.hpp"
#include "plugins/sql/sql.hpp"
#include "plugins/tray/tray.hpp"
#include "plugins/webview/webview.hpp"
#include "plugins/window/window.hpp"

namespace qarvo::plugins {

PluginGuard acl_guard() {
  return [](const shell::Invoke& call, std::string_view plugin, std::string_view command) {
    // A call without a web view has no window label, and no grant names an empty one.
    return acl::check(plugin, command, call.webview ? std::string_view(call.webview->label()) : std::string_view());
  };
}

std::vector<std::unique_ptr<shell::Plugin>> make_plugins(PluginSettings settings) {
  std::vector<std::unique_ptr<shell::Plugin>> out;
  // Copied now because settings.app is moved into the app plugin before the location service needs
  // the identifier.
  const auto identifier = settings.app.identifier;
  sql::SqlOptions sql_options;
  // The folder is captured by value, as settings ends with this function. An unknown folder fails
  // when this is called, so the other plugins are still built.
  sql_options.app_data = [dir = settings.folders.scope.app_data]() -> codec::Result<std::filesystem::path> {
    if (!dir) return codec::fail("no per-user data folder is known");
    return *dir;
  };
  out.push_back(sql::make_sql_plugin(std::move(sql_options)));
  // One table of rids for every plugin that hands them out, closed by "resources|close".
  auto rids = std::make_shared<ResourceTable>();
  fs::FsOptions fs_options{settings.folders};
  fs_options.resources = rids;
  auto [fs_plugin, resources] = fs::make_fs_plugins(std::move(fs_options));
  out.push_back(std::move(fs_plugin));
  out.push_back(std::move(resources));
  out.push_back(image::make_image_plugin({rids, settings.folders.scope}));
  // The menu and tray plugins hold the same Menus, which in turn uses the shared rids.
  auto menus = std::make_shared<menu::Menus>(rids);
  out.push_back(menu::make_menu_plugin(menus));
  out.push_back(tray::make_tray_plugin(settings.tray ? settings.tray : platform::session_tray_host(), menus));
  // Copied, not moved: the opener plugin below still reads settings.folders.
  out.push_back(path::make_path_plugin(settings.folders));
  out.push_back(os::make_os_plugin(settings.env ? settings.env : platform::process_environment()));
  out.push_back(app::make_app_plugin(std::move(settings.app)));
  out.push_back(window::make_window_plugin());
  out.push_back(webview::make_webview_plugin());
  out.push_back(http::make_http_plugin(std::move(settings.http)));
  auto url_opener = settings.opener ? settings.opener : platform::system_url_opener();
  // The default file manager is given the opener chosen above, so one supplied in the settings
  // serves here too.
  auto file_manager = settings.file_manager ? settings.file_manager : platform::system_file_manager(url_opener);
  out.push_back(opener::make_opener_plugin({url_opener, file_manager, settings.folders.scope}));
  auto env = settings.env ? settings.env : platform::process_environment();
  auto dialog = settings.dialog;
  if (!dialog) {
    // Either variable alone selects the fixed dialog for both opening and saving, and one set to
    // an empty text still counts. A dialog given in the settings wins, and the variables are then
    // not read.
    auto open = env("QARVO_DIALOG_OPEN_PATH"), save = env("QARVO_DIALOG_SAVE_PATH");
    dialog = open || save ? platform::fixed_file_dialog(open, save) : platform::system_file_dialog();
  }
  out.push_back(dialog::make_dialog_plugin(std::move(dialog)));
  out.push_back(geolocation::make_geolocation_plugin(
      settings.location ? settings.location : platform::system_location_service(identifier)));
  return out;
}

}  // namespace qarvo::plugins
