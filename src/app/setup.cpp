#include "src/app/setup.hpp"

#include "api_client/store/store_files.hpp"

#include <system_error>

namespace qarvo::app {

namespace fs = std::filesystem;

ClientVersion split_client_version(std::string_view text) {
  auto dash = text.find('-');
  auto base = text.substr(0, dash);
  auto pre = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);
  auto version = base.substr(0, base.find('+'));
  auto last_dot = pre.rfind('.');
  auto last = last_dot == std::string_view::npos ? pre : pre.substr(last_dot + 1);
  bool digits = !last.empty();
  for (char c : last)
    if (c < '0' || c > '9') digits = false;
  return {std::string(version), digits ? std::string(last) : std::string("0")};
}

shell::PermissionDecision decide_permission(shell::PermissionKind kind, std::string_view origin,
                                            std::string_view app_origin) {
  if (kind == shell::PermissionKind::other) return shell::PermissionDecision::deny;
  return origin == app_origin ? shell::PermissionDecision::allow : shell::PermissionDecision::deny;
}

shell::PermissionPolicy app_permission_policy() {
  return [app_origin = shell::web_origin_of("app")](shell::PermissionKind kind, std::string_view origin) {
    return decide_permission(kind, origin, app_origin);
  };
}

std::shared_ptr<shell::Webview> main_webview_window(const shell::App& app) { return app.webview("main"); }

void setup_app(shell::App& app, const SetupOptions& options, const SetupServices& services, std::ostream& err) {
  const auto& paths = options.paths;
  api_client::store::StoreFiles store(paths.data_root);

  // 1. The key file of earlier versions; any failure leaves it.
  (void)store.remove_store_file(api_client::store::kLegacyDeviceKeyStore);

  // 2. Client identity.
  auto version = split_client_version(options.version);
  if (services.set_client_identity) services.set_client_identity("qarvo1", version.version, version.build);

  // 3-4. Stored device and session: anything unreadable counts as absent.
  std::optional<api_client::DeviceInfo> device;
  if (auto bytes = store.read_store_file(api_client::store::kDeviceInfoStore); bytes && *bytes) {
    if (auto info = api_client::decode_device_info(**bytes)) device = std::move(*info);
  }
  std::optional<api_client::StoredSession> session;
  if (auto bytes = api_client::store::read_file_if_exists(paths.session_file()); bytes && *bytes) {
    if (auto s = api_client::decode_stored_session(**bytes)) session = std::move(*s);
  }

  // 5. The first client.
  if (services.install_client_session) {
    auto installed = services.install_client_session(app, paths, std::move(device), std::move(session));
    if (!installed) err << "Warning: failed to initialize ApiClient: " + app_error_display(installed.error()) + "\n";
  }

  // 6-7. Media cache and staged media live under the application's data folder.
  if (auto folder = paths.media_cache(); !folder) {
    err << "[media] no cache directory, photos stay in memory only: " + folder.error() + "\n";
  } else if (auto cache = scan_media_cache(*folder); !cache) {
    err << "[media] disk cache unavailable: " + cache.error() + "\n";
  } else if (services.install_disk_cache) {
    services.install_disk_cache(app, std::move(*cache));
  }
  if (auto staged = paths.staged_media(); !staged) {
    err << "[upload] could not clear staged media: " + staged.error() + "\n";
  } else {
    std::error_code ec;
    fs::remove_all(*staged, ec);
    if (ec) err << "[upload] could not clear staged media: " + ec.message() + "\n";
  }

  // 8. The disguise.
  if (services.start_disguise) services.start_disguise(app);
}

}  // namespace qarvo::app
