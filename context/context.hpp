#pragma once
// The application's whole configuration, built into the executable: identity,
// the main window, the page security policy, plugin settings and the embedded UI
// files. Built once at start-up and read-only afterwards.

#include "shell/app.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarvo::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

struct PackageInfo {
  std::string product_name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Every setting of a configured window; `shell` is what the shell needs to create it.
struct WindowSettings {
  shell::WindowConfig shell;
  bool create = true;
  std::string user_agent;
  double inner_width = 0;
  double inner_height = 0;
  // Off: files dropped on the page reach the page's own drag-and-drop events.
  bool drag_drop_enabled = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool center = false;
  bool fullscreen = false;
  bool transparent = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool scripts_disabled = false;
};

// Directive name → its sources separated by single spaces, in configuration order.
using CspDirectives = std::vector<std::pair<std::string, std::string>>;

struct SecuritySettings {
  CspDirectives csp;
  // Directives the page handler leaves exactly as configured (no hashes added).
  std::vector<std::string> no_modify;
  std::vector<std::string> capabilities;
};

struct BuildSettings {
  std::string dev_url;
  std::string dist_dir;
};

struct AppConfig {
  std::string product_name;
  std::string program_name;
  std::string version;
  std::string identifier;
  BuildSettings build;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::vector<std::string> bundle_icons;
  // Plugin name → that plugin's own settings.
  shell::Json plugins;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::shared_ptr<shell::AssetProvider> assets;
};

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The context with the UI files built into this executable.
AppContext generate_context();
// The context with another provider of the UI files (a test's, or an updater's wrapper).
AppContext generate_context(std::shared_ptr<shell::AssetProvider> assets);

std::string_view app_identifier();
std::string_view product_name();
std::vector<shell::WindowConfig> configured_windows();
std::optional<Icon> default_icon();
// The app's icon (desktop/icons, drawn by tools/make-app-icon) as PNG pictures at the
// sizes a desktop draws a window's icon, 16 to 256 pixels.
std::vector<std::vector<std::uint8_t>> app_icon_pngs();

}  // namespace qarvo::context
