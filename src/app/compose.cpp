#include "src/app/compose.hpp"

#include "api_client/client.hpp"
#include "api_client/realtime/forwarders.hpp"
#include "api_client/session/install.hpp"
#include "api_client/store/store_files.hpp"
#include "codec/text.hpp"
#include "context/context.hpp"
#include "context/page_handler.hpp"
#include "context/plugins.hpp"
#include "notifications/notifications.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/message_box.hpp"
#include "platform/notifications.hpp"
#include "platform/process.hpp"
#include "plugins/plugins.hpp"
#include "src/app/headless_engine.hpp"
#include "src/app/setup.hpp"
#include "src/core/api_error_map.hpp"
#include "src/core/client_slot.hpp"
#include "src/core/paths.hpp"
#include "src/core/session_recovery.hpp"
#include "src/features/accounts/accounts.hpp"
#include "src/features/app_info/commands.hpp"
#include "src/features/app_info/runtime.hpp"
#include "src/features/app_info/server.hpp"
#include "src/features/backup/commands.hpp"
#include "src/features/disguise/commands.hpp"
#include "src/features/instances/commands.hpp"
#include "src/features/media_proxy/commands.hpp"
#include "src/features/media_proxy/listener.hpp"
#include "src/features/music/commands.hpp"
#include "src/features/realtime/ws_commands.hpp"
#include "src/features/rest/rest_commands.hpp"
#include "src/features/translation/commands.hpp"
#include "src/features/upload/commands.hpp"
#include "ui_updater/init.hpp"
#include "webview_host/chromium.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>

namespace qarvo::app {

namespace {

namespace session = api_client::session;

// What start-up needs of the built-in application context.
codec::Result<AppContext> built_in_context() {
  auto generated = context::generate_context();
  AppContext ctx;
  ctx.identifier = generated.config.identifier;
  ctx.product_name = generated.config.product_name;
  for (const auto& w : generated.config.windows)
    if (w.create) ctx.windows.push_back(w.shell);
  ctx.assets = generated.assets;
  ctx.app_scheme = context::page_handler(generated);
  return ctx;
}

// The session layer's events go to every web view's listeners as the session layer wrote
// them, keys in its order: its writers' compact text is handed on without being read
// again. A payload that is not UTF-8 is refused, as a reader of it would refuse it.
class AppEventSink final : public session::EventSink {
 public:
  explicit AppEventSink(shell::App& app) : app_(app) {}
  bool emit(std::string_view event, std::string_view payload_json) override {
    if (codec::text::utf8_error(payload_json)) return false;
    app_.emit_text(event, payload_json);
    return true;
  }
  bool emit_all(std::string_view event, const std::vector<std::string>& payloads_json) override {
    auto refused = [](const std::string& payload) { return codec::text::utf8_error(payload).has_value(); };
    if (std::none_of(payloads_json.begin(), payloads_json.end(), refused)) {
      app_.emit_texts(event, payloads_json);
      return true;
    }
    std::vector<std::string> kept;
    std::copy_if(payloads_json.begin(), payloads_json.end(), std::back_inserter(kept),
                 [&](const std::string& payload) { return !refused(payload); });
    if (!kept.empty()) app_.emit_texts(event, kept);
    return false;
  }

 private:
  shell::App& app_;
};

// Installs the first client from the stored device and session, with the session
// layer's seams on the app: the client slot over AppState, events to the page, and the
// store files of this instance.
codec::Status<AppError> install_first_client(const AppServices& services, shell::App& app,
                                             const std::filesystem::path& data_root,
                                             std::optional<api_client::DeviceInfo> device,
                                             std::optional<api_client::StoredSession> stored) {
  auto& handle = services.session;
  handle->executor = app.runtime().executor();
  handle->blocking = app.runtime().blocking_executor();
  handle->slot = std::make_shared<AppStateClientSlot>(services.state);
  handle->events = std::make_shared<AppEventSink>(app);
  handle->realtime = std::make_shared<api_client::realtime::WsForwarders>(
      handle->executor, handle->events, [](std::string_view type) { app_info::ws_log_event(type, std::cerr); });
  handle->store = std::make_shared<api_client::store::StoreFiles>(data_root);
  handle->auth_events = make_session_recovery();
  auto installed = session::install_client_session(handle, std::move(device), std::move(stored));
  if (!installed) return codec::fail(app_error_of(installed.error()));
  return codec::Done{};
}

// The notification plugin on the desktop's notification service. Toasts name the
// chosen disguise's display name as their sender, else the product's.
std::unique_ptr<shell::Plugin> notification_plugin(const AppContext& context) {
  platform::NotificationServiceOptions service;
  service.display_name = [dir = disguise::disguise_dir(platform::process_environment()), name = context.product_name] {
    const auto* profile = disguise::current_disguise(dir);
    return profile ? std::string(profile->display_name) : name;
  };
  service.desktop_entry = context.identifier;
  notifications::PluginOptions options;
  options.service = platform::open_notification_service(std::move(service));
  options.app_identifier = context.identifier;
  if (!context.product_name.empty()) options.product_name = context.product_name;
  options.executable_path = platform::current_executable_path;
  return notifications::make_notification_plugin(std::move(options));
}

// The platform plugins' folders: the app's own, named after its identifier, the
// Downloads folder, and the instances' folder (web view profiles and store files),
// which the file-system scopes keep out of the page's reach.
plugins::PluginSettings plugin_settings(const AppContext& context) {
  auto env = platform::process_environment();
  plugins::PluginSettings settings;
  auto& scope = settings.folders.scope;
  auto own = [&](platform::KnownFolder kind) -> std::optional<std::filesystem::path> {
    auto found = platform::known_folder(kind, env);
    if (!found) return std::nullopt;
    return *found / context.identifier;
  };
  if (auto data = application_data_dir(env, context.identifier)) {
    scope.app_data = scope.app_local_data = *data;
    scope.app_log = *data / "logs";
  }
  scope.app_config = own(platform::KnownFolder::roaming_app_data);
  scope.app_cache = own(platform::KnownFolder::cache);
  if (auto downloads = platform::known_folder(platform::KnownFolder::downloads, env)) scope.download = *downloads;
  scope.webview_data = instance_data_root(local_data_base_dir(env), "default").parent_path();
  if (auto home = env("HOME"); home && !home->empty()) {
    settings.folders.home = *home;
    settings.folders.documents = std::filesystem::path(*home) / "Documents";
  }
  std::error_code ec;
  if (auto temp = std::filesystem::temp_directory_path(ec); !ec) settings.folders.temp = temp;
  settings.app = {context.product_name, context.identifier, std::string(kAppVersion), std::string(kAppVersion)};
  settings.env = env;
  // The media grants follow the media origin the app talks to (a development set-up's).
  settings.http.media_origin = std::string(api_client::media_base_str());
  // ...and trust its extra authority, so the page reaches that media host as the app does.
  settings.http.client.extra_ca_pem = api_client::service_endpoint().extra_ca_pem;
  // The map's, geocoder's and IP location's grants follow the hosts the page is given.
  settings.http.outside = {std::string(app_info::tile_base_str()), std::string(app_info::geocoder_base_str()),
                           std::string(app_info::ip_location_url_str())};
  return settings;
}

// The UI bundle updater in front of the built-in UI files: the app scheme then serves
// the chosen bundle's files first.
HotswapResult start_ui_updater(AppContext app_context) {
  ui_updater::InitOptions options;
  options.plugin_settings = context::plugin_config();
  options.version = std::string(kAppVersion);
  options.identifier = app_context.identifier;
  options.env = platform::process_environment();
  // End-to-end runs sign their bundles with a throw-away key. Whoever can set this can
  // already write the user's bundle store, which is not verified again at start.
  if (auto key = options.env("QARVO_TEST_HOTSWAP_PUBKEY"); key && context::minisign_key_id(*key))
    options.plugin_settings["hotswap"]["pubkey"] = *key;
  // ...and ask their own download host, so a test run never reaches for the real one. The
  // address must still be HTTPS, and the bundles it offers are still checked.
  if (auto endpoint = options.env("QARVO_TEST_HOTSWAP_ENDPOINT"); endpoint && endpoint->starts_with("https://"))
    options.plugin_settings["hotswap"]["endpoint"] = *endpoint;
  options.embedded = app_context.assets;
  auto started = ui_updater::init_hotswap(std::move(options));
  if (!started) return codec::fail(started.error().text());
  app_context.assets = started->assets;
  return std::pair{std::move(started->plugin), std::move(app_context)};
}

// After a client is retired the session layer empties the media proxy, on the blocking
// pool it runs its own file work on.
class MediaProxyPurge final : public session::MediaPurge {
 public:
  MediaProxyPurge(std::shared_ptr<media_proxy::MediaProxy> proxy, std::weak_ptr<session::SessionApp> session)
      : proxy_(std::move(proxy)), session_(std::move(session)) {}
  rt::Task<void> purge_media_caches() override {
    auto session = session_.lock();
    if (!session) co_return;
    co_await media_proxy::purge_media_proxy(proxy_, session->blocking);
  }

 private:
  std::shared_ptr<media_proxy::MediaProxy> proxy_;
  std::weak_ptr<session::SessionApp> session_;
};

// The media folders lie in the application's data folder, looked up afresh each time.
std::function<codec::Result<std::filesystem::path>()> media_data_dir() {
  return [] { return application_data_dir(platform::process_environment(), context::app_identifier()); };
}

media_proxy::MediaCommandDeps media_command_deps(const AppServices& services) {
  return {services.media_proxy, media_proxy::app_state_downloads(services.state), media_data_dir()};
}

// The session layer's warnings (the realtime supervisor's among them) go where its other
// diagnostic lines go; none of them carries a token or a frame.
class DiagnosticsLog final : public session::LogSink {
 public:
  explicit DiagnosticsLog(std::shared_ptr<session::Diagnostics> out) : out_(std::move(out)) {}
  void warning(std::string_view text) override { out_->line(text); }

 private:
  std::shared_ptr<session::Diagnostics> out_;
};

}  // namespace

AppServices make_services() {
  auto state = std::make_shared<AppState>();
  auto session = std::make_shared<session::SessionApp>();
  media_proxy::MediaProxyOptions media;
  media.clients = media_proxy::app_state_clients(state);
  media.app_data = media_data_dir();
  auto proxy = std::make_shared<media_proxy::MediaProxy>(std::move(media));
  session->media = std::make_shared<MediaProxyPurge>(proxy, session);
  session->env.log = std::make_shared<DiagnosticsLog>(session->diagnostics);
  AppServices services{
      state, std::make_shared<rest::PlainHttpCell>(), session, std::make_shared<MediaCacheCell>(), proxy, nullptr};
  services.music = std::make_shared<music::MusicClient>(
      music::settings_from(platform::process_environment(), music::built_settings()),
      api_client::service_endpoint().extra_ca_pem);
  return services;
}

std::vector<CommandTable> command_tables(const AppServices& services) {
  std::vector<CommandTable> tables;
  tables.push_back(app_info::commands());
  tables.push_back(rest::commands(services.plain_http));
  tables.push_back(realtime::commands());
  tables.push_back(media_proxy::commands(media_command_deps(services)));
  tables.push_back(accounts::commands(accounts::AccountServices{services.session}));
  tables.push_back(instances::commands(platform::process_environment()));
  tables.push_back(disguise::commands(
      disguise::app_settings(context::app_identifier(), context::product_name(), context::configured_windows())));
  tables.push_back(backup::commands(
      backup::backup_folders(platform::process_environment(), std::string(context::app_identifier()))));
  tables.push_back(upload::commands(
      upload::upload_folders(platform::process_environment(), std::string(context::app_identifier()))));
  tables.push_back(translation::commands(std::make_shared<translation::Translator>(
      std::make_shared<translation::KeyStore>(platform::open_credential_store),
      translation::hosts_from(platform::process_environment()), api_client::service_endpoint().extra_ca_pem)));
  tables.push_back(music::commands(services.music));
  return tables;
}

StartupHooks compose(const AppServices& services) {
  StartupHooks hooks;
  hooks.generate_context = built_in_context;
  hooks.init_hotswap = start_ui_updater;
  hooks.open_credential_store = []() -> codec::Status<> {
    auto store = platform::open_credential_store();
    if (!store) return codec::fail(store.error());
    return codec::Done{};
  };
  hooks.message_box = platform::system_message_box();
  hooks.env = platform::process_environment();

  hooks.state = services.state;
  hooks.manage_states = [services](shell::AppBuilder& builder) {
    builder.manage(services.plain_http);
    builder.manage(services.session);
    builder.manage(services.media_cache);
    builder.manage(services.media_proxy);
    // Plugin calls pass only what the built-in permission table grants the calling window.
    builder.plugin_guard(plugins::acl_guard());
  };
  hooks.commands = [services] { return command_tables(services); };
  hooks.media_scheme = media_proxy::media_scheme_handler(services.media_proxy);
  hooks.plugins = [](const AppContext& context) {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(notification_plugin(context));
    plugins.push_back(
        disguise::window_plugin(disguise::app_settings(context.identifier, context.product_name, context.windows)));
    for (auto& p : qarvo::plugins::make_plugins(plugin_settings(context))) plugins.push_back(std::move(p));
    return plugins;
  };

  hooks.setup.set_client_identity = [](std::string_view product, std::string_view version, std::string_view build) {
    api_client::set_client_identity(std::string(product), std::string(version), std::string(build));
  };
  hooks.setup.install_client_session = [services](shell::App& app, const InstancePaths& paths,
                                                  std::optional<api_client::DeviceInfo> device,
                                                  std::optional<api_client::StoredSession> stored) {
    return install_first_client(services, app, paths.data_root, std::move(device), std::move(stored));
  };
  hooks.setup.install_disk_cache = [cell = services.media_cache, proxy = services.media_proxy](shell::App&,
                                                                                               MediaDiskCache cache) {
    proxy->open_disk_cache(media_proxy::DiskCache{cache.folder, cache.files, cache.limit, cache.in_use});
    cell->set(std::move(cache));
  };
  hooks.setup.start_disguise = disguise::start_step(
      disguise::app_settings(context::app_identifier(), context::product_name(), context::configured_windows()));
  return hooks;
}

namespace {

// The browser engine together with the media listener its pages reach: the listener
// stops when the app lets go of the engine, before the runtime it accepts on is gone.
class EngineWithMediaListener final : public shell::WebviewEngine {
 public:
  EngineWithMediaListener(std::shared_ptr<shell::WebviewEngine> engine,
                          std::unique_ptr<media_proxy::MediaListener> listener)
      : engine_(std::move(engine)), listener_(std::move(listener)) {}
  std::shared_ptr<shell::EnginePage> create_webview(const shell::WebviewSpec& spec,
                                                    std::shared_ptr<shell::WebviewHost> host) override {
    return engine_->create_webview(spec, std::move(host));
  }
  std::string version() const override { return engine_->version(); }
  void attach_window_thread(std::function<void(std::function<void()>)> post) override {
    engine_->attach_window_thread(std::move(post));
  }

 private:
  std::shared_ptr<shell::WebviewEngine> engine_;
  std::unique_ptr<media_proxy::MediaListener> listener_;
};

}  // namespace

codec::Result<std::shared_ptr<shell::WebviewEngine>> make_engine(const RuntimeContext& context,
                                                                 const AppServices& services, rt::Runtime& runtime) {
  const char* choice = std::getenv("QARVO_WEBVIEW");
  if (choice && std::string_view(choice) == "none")
    return std::shared_ptr<shell::WebviewEngine>(make_headless_engine());
  auto options = webview_host::default_chromium_options(context.data_root);
  options.permission_policy = app_permission_policy();
  options.window_icons = context::app_icon_pngs();
  // Another browser build for development and for tests that need a browser that
  // misbehaves.
  if (const char* browser = std::getenv("QARVO_BROWSER"); browser && *browser) options.executable = browser;
  // Without the listener the scheme is still served, only slower, through the pipe.
  auto listener = media_proxy::MediaListener::start(
      media_proxy::media_serve(services.media_proxy, {runtime.executor(), runtime.blocking_executor()}),
      runtime.executor());
  if (listener) options.loopback_schemes.push_back((*listener)->browser_side());
  else std::cerr << "qarvo: media served through the browser pipe: " << listener.error() << std::endl;
  auto made = webview_host::make_chromium_engine(std::move(options));
  if (!made) return codec::fail(made.error());
  if (!listener) return std::shared_ptr<shell::WebviewEngine>(*made);
  return std::shared_ptr<shell::WebviewEngine>(
      std::make_shared<EngineWithMediaListener>(std::move(*made), std::move(*listener)));
}

}  // namespace qarvo::app
