#pragma once
// The setup step: run once on the window thread when the main window exists. Every
// step that fails is reported on standard error (or not at all) and skipped; the
// step itself always succeeds.

#include "api_client/records/device_records.hpp"
#include "api_client/records/session_records.hpp"
#include "codec/result.hpp"
#include "platform/environment.hpp"
#include "shell/app.hpp"
#include "shell/permissions.hpp"
#include "src/core/app_error.hpp"
#include "src/core/launch_context.hpp"
#include "src/core/paths.hpp"

#include "qarvo_version.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace qarvo::app {

inline constexpr std::string_view kAppVersion = build_version::kVersion;

// The version and build number that go into the client's user-agent.
struct ClientVersion {
  std::string version;
  std::string build;
  bool operator==(const ClientVersion&) const = default;
};
ClientVersion split_client_version(std::string_view version_text);

// The app's one permission policy: camera, microphone and geolocation for the app's
// own pages only; everything else is denied.
shell::PermissionDecision decide_permission(shell::PermissionKind kind, std::string_view requesting_origin,
                                            std::string_view app_origin);
shell::PermissionPolicy app_permission_policy();

// The web view "main" when it exists.
std::shared_ptr<shell::Webview> main_webview_window(const shell::App& app);

// What the setup step calls in the subsystems that own the pieces. Each defaults to
// nothing, so a start without them is a plain start.
struct SetupServices {
  std::function<void(std::string_view product, std::string_view version, std::string_view build)> set_client_identity;
  std::function<codec::Status<AppError>(shell::App&, const InstancePaths&, std::optional<api_client::DeviceInfo>,
                                        std::optional<api_client::StoredSession>)>
      install_client_session;
  std::function<void(shell::App&, MediaDiskCache)> install_disk_cache;
  std::function<void(shell::App&)> start_disguise;
};

struct SetupOptions {
  InstancePaths paths;
  std::string version = std::string(kAppVersion);
};

void setup_app(shell::App& app, const SetupOptions& options, const SetupServices& services, std::ostream& err);

}  // namespace qarvo::app
