/*
 * Prepares a starting app in a fixed order: client identity, stored device and session, first
 * client, media folders, disguise and permission handler. Steps that fail are skipped or reported
 * as a line on the error stream, and the later ones still run. Work on the running app goes
 * through optional callbacks in SetupServices, so an empty callback simply leaves its step out.
 * The path helpers and decide_permission hold the rules that setup_app applies.
 */
#include "src/lib/setup.hpp"

#include "api_client/store/store_files.hpp"
#include "platform/known_folders.hpp"

#include <system_error>

namespace qarvo::app {

namespace fs = std::filesystem;

// Splits at the first '-'. "1.4.2-beta.7" gives version "1.4.2" and build "7", the part after the
// last dot. "2.0.0+abc" gives "2.0.0" and "0", since there is no pre-release part, and "1.0.0-rc1"
// also gets build "0" because "rc1" is not all digits.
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

// Lists only the files directly in the folder, creating it if needed, and adds up their sizes. One
// entry that cannot be read fails the whole scan, so a partial total is never returned.
codec::Result<MediaDiskCache> scan_media_cache(const fs::path& folder) {
  MediaDiskCache cache;
  cache.folder = folder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return codec::fail(ec.message());
  fs::directory_iterator it(folder, ec);
  if (ec) return codec::fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return codec::fail(ec.message());
    const auto& entry = *it;
    // Must come before the regular-file test, which follows links and would count a link's target
    // as a cached file.
    auto link = entry.is_symlink(ec);
    if (ec) return codec::fail(ec.message());
    if (link) continue;
    auto regular = entry.is_regular_file(ec);
    if (ec) return codec::fail(ec.message());
    if (!regular) continue;
    auto size = entry.file_size(ec);
    if (ec) return codec::fail(ec.message());
    cache.files[entry.path().filename().string()] = size;
    cache.in_use += size;
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops; this
  // check is what tells that from a complete listing.
  if (ec) return codec::fail(ec.message());
  return cache;
}

codec::Result<fs::path> application_data_dir(const platform::EnvLookup& env, std::string_view identifier) {
  auto base = platform::known_folder(platform::KnownFolder::local_app_data, env);
  if (!base) return codec::fail(base.error());
  return *base / std::string(identifier);
}

// The label gives each instance its own subfolder, so clearing one leaves the others' files alone.
fs::path staged_media_dir(const fs::path& app_data, std::string_view label) {
  return app_data / "staged-media" / std::string(label);
}

fs::path media_cache_dir(const fs::path& app_data, std::string_view label) {
  return app_data / "media-cache" / std::string(label);
}

// Nothing is denied here: a known kind asked for by the app's own origin is allowed, and every
// other request is left to the engine. The origins must match exactly.
PermissionDecision decide_permission(PermissionKind kind, std::string_view origin, std::string_view app_origin) {
  if (kind == PermissionKind::other) return PermissionDecision::engine_default;
  return origin == app_origin ? PermissionDecision::allow : PermissionDecision::engine_default;
}

std::shared_ptr<shell::Webview> main_webview_window(const shell::App& app) { return app.webview("main"); }

void setup_app(shell::App& app, const SetupOptions& options, const SetupServices& services, std::ostream& err) {
  const auto& ctx = options.context;
  api_client::store::StoreFiles store(ctx.data_root);

  // 1. The key file of earlier versions; any failure leaves it.
  (void)store.remove_store_file(api_client::store::kLegacyDeviceKeyStore);

  // 2. Client identity.
  auto version = split_client_version(options.version);
  // Set before the first client is installed in step 5.
  if (services.set_client_identity) services.set_client_identity("qarvo1", version.version, version.build);

  // 3-4. Stored device and session: anything unreadable counts as absent.
  std::optional<api_client::DeviceInfo> device;
  // Two layers are tested: whether the read succeeded, and whether the file existed. Data that
  // does not decode also leaves the device empty, so the client starts without one.
  if (auto bytes = store.read_store_file(api_client::store::kDeviceInfoStore); bytes && *bytes) {
    if (auto info = api_client::decode_device_info(**bytes)) device = std::move(*info);
  }
  std::optional<api_client::StoredSession> session;
  if (auto bytes = api_client::store::read_file_if_exists(ctx.data_root / "session.msgpack"); bytes && *bytes) {
    if (auto s = api_client::decode_stored_session(**bytes)) session = std::move(*s);
  }

  // 5. The first client.
  if (services.install_client_session) {
    // Device and session are moved in and must not be used below. A failure only warns, and
    // start-up goes on without the client.
    auto installed = services.install_client_session(app, std::move(device), std::move(session));
    if (!installed) err << "Warning: failed to initialize ApiClient: " + app_error_display(installed.error()) + "\n";
  }

  // 6-7. Media cache and staged media live under the application's data folder.
  auto app_data = application_data_dir(options.env, options.identifier);
  if (!app_data) {
    err << "[media] no cache directory, photos stay in memory only: " + app_data.error() + "\n";
  } else {
    // The scan runs even when no disk cache callback is set, so the folder is created and its
    // errors are reported in either case.
    auto cache = scan_media_cache(media_cache_dir(*app_data, ctx.label));
    if (!cache)
      err << "[media] disk cache unavailable: " + cache.error() + "\n";
    else if (services.install_disk_cache)
      services.install_disk_cache(app, std::move(*cache));
  }
  if (!app_data) {
    err << "[upload] could not clear staged media: " + app_data.error() + "\n";
  } else {
    std::error_code ec;
    // Drops whatever an earlier run left staged, so this has to happen before new files are
    // staged. A folder that does not exist is no error, and create_staged_file makes it again on
    // demand.
    fs::remove_all(staged_media_dir(*app_data, ctx.label), ec);
    if (ec) err << "[upload] could not clear staged media: " + ec.message() + "\n";
  }

  // 8. The disguise.
  if (services.start_disguise) services.start_disguise(app);

  // 9. Permission requests of the main web view.
  if (auto main = main_webview_window(app); main && services.install_permission_handler) {
    auto app_origin = shell::web_origin_of("app");
    // Captures the origin by value because the handler is called after this function has returned.
    services.install_permission_handler(app, *main, [app_origin](PermissionKind kind, std::string_view origin) {
      return decide_permission(kind, origin, app_origin);
    });
  }
}

}  // namespace qarvo::app
