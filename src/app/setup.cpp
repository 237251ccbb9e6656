/*
 * Prepares a newly started app on behalf of the window thread and supplies the permission policy
 * and version splitting. The setup step first cleans the store, then reads the saved device and
 * session and passes them to the client service, and finally deals with the media folders and the
 * last service. Pieces owned by other subsystems are reached through optional callbacks, and an
 * unset one is skipped. Failures become a missing value or a line on the error stream, so no step
 * stops the ones after it.
 */
#include "src/app/setup.hpp"

#include "api_client/store/store_files.hpp"

#include <system_error>

namespace qarvo::app {

namespace fs = std::filesystem;

// Splits at the first dash: "1.4.2-beta.7" gives version "1.4.2" and build "7". A "+" suffix
// before the dash is dropped, so "1.4.2+5" gives "1.4.2" and "0".
ClientVersion split_client_version(std::string_view text) {
  auto dash = text.find('-');
  auto base = text.substr(0, dash);
  auto pre = dash == std::string_view::npos ? std::string_view() : text.substr(dash + 1);
  auto version = base.substr(0, base.find('+'));
  auto last_dot = pre.rfind('.');
  auto last = last_dot == std::string_view::npos ? pre : pre.substr(last_dot + 1);
  // An empty last part has to start as false, because the loop would never run and the build would
  // come out empty instead of "0".
  bool digits = !last.empty();
  for (char c : last)
    if (c < '0' || c > '9') digits = false;
  return {std::string(version), digits ? std::string(last) : std::string("0")};
}

shell::PermissionDecision decide_permission(shell::PermissionKind kind, std::string_view origin,
                                            std::string_view app_origin) {
  // Kinds outside the known ones are refused even to the app's own pages.
  if (kind == shell::PermissionKind::other) return shell::PermissionDecision::deny;
  // The match is exact text, so a differing scheme, host spelling or trailing character is a
  // denial.
  return origin == app_origin ? shell::PermissionDecision::allow : shell::PermissionDecision::deny;
}

shell::PermissionPolicy app_permission_policy() {
  // The app's origin is worked out once here and kept in the closure for later requests.
  return [app_origin = shell::web_origin_of("app")](shell::PermissionKind kind, std::string_view origin) {
    return decide_permission(kind, origin, app_origin);
  };
}

std::shared_ptr<shell::Webview> main_webview_window(const shell::App& app) { return app.webview("main"); }

namespace {

// Earlier versions kept the device key in a file of its own; any failure leaves it.
void remove_legacy_key_file(api_client::store::StoreFiles& store) {
  (void)store.remove_store_file(api_client::store::kLegacyDeviceKeyStore);
  // Writes a kill cut short leave their temporary copies (a token among them); none of
  // this process's writes has started yet.
  (void)store.remove_stale_temp_files(true);
}

void set_client_identity(const SetupOptions& options, const SetupServices& services) {
  auto version = split_client_version(options.version);
  if (services.set_client_identity) services.set_client_identity("qarvo1", version.version, version.build);
}

// Anything unreadable counts as absent.
std::optional<api_client::DeviceInfo> read_stored_device(const api_client::store::StoreFiles& store) {
  auto bytes = store.read_store_file(api_client::store::kDeviceInfoStore);
  // Two layers are checked: the read may fail, or succeed with no content. Both count as no
  // device.
  if (!bytes || !*bytes) return std::nullopt;
  auto info = api_client::decode_device_info(**bytes);
  if (!info) return std::nullopt;
  return std::move(*info);
}

std::optional<api_client::StoredSession> read_stored_session(const InstancePaths& paths) {
  auto bytes = api_client::store::read_file_if_exists(paths.session_file());
  if (!bytes || !*bytes) return std::nullopt;
  auto session = api_client::decode_stored_session(**bytes);
  if (!session) return std::nullopt;
  return std::move(*session);
}

void install_first_client(shell::App& app, const InstancePaths& paths, const SetupServices& services,
                          std::optional<api_client::DeviceInfo> device,
                          std::optional<api_client::StoredSession> session, std::ostream& err) {
  // Without the callback the device and session just read are dropped.
  if (!services.install_client_session) return;
  auto installed = services.install_client_session(app, paths, std::move(device), std::move(session));
  if (!installed) err << "Warning: failed to initialize ApiClient: " + app_error_display(installed.error()) + "\n";
}

// The media cache lives under the application's data folder; without it photos stay in
// memory.
void open_media_cache(shell::App& app, const InstancePaths& paths, const SetupServices& services, std::ostream& err) {
  if (auto folder = paths.media_cache(); !folder) {
    err << "[media] no cache directory, photos stay in memory only: " + folder.error() + "\n";
  } else if (auto cache = scan_media_cache(*folder); !cache) {
    // The scan runs even when no callback is set to take its result.
    err << "[media] disk cache unavailable: " + cache.error() + "\n";
  } else if (services.install_disk_cache) {
    services.install_disk_cache(app, std::move(*cache));
  }
}

// Uploads staged by an earlier run of this instance are gone with it.
void clear_staged_media(const InstancePaths& paths, std::ostream& err) {
  auto staged = paths.staged_media();
  if (!staged) {
    err << "[upload] could not clear staged media: " + staged.error() + "\n";
    return;
  }
  std::error_code ec;
  // A folder that does not exist is no error here, so a first run prints nothing.
  fs::remove_all(*staged, ec);
  if (ec) err << "[upload] could not clear staged media: " + ec.message() + "\n";
}

void start_disguise(shell::App& app, const SetupServices& services) {
  if (services.start_disguise) services.start_disguise(app);
}

}  // namespace

void setup_app(shell::App& app, const SetupOptions& options, const SetupServices& services, std::ostream& err) {
  const auto& paths = options.paths;
  api_client::store::StoreFiles store(paths.data_root);
  // Has to stay ahead of the services: it deletes temporary files, and a write already under way
  // could lose its copy.
  remove_legacy_key_file(store);
  set_client_identity(options, services);
  auto device = read_stored_device(store);
  auto session = read_stored_session(paths);
  install_first_client(app, paths, services, std::move(device), std::move(session), err);
  open_media_cache(app, paths, services, err);
  clear_staged_media(paths, err);
  start_disguise(app, services);
}

}  // namespace qarvo::app
