// Permissions: the browser never asks the user. Everything starts denied browser-wide,
// and each web view's own origins are granted what the app's policy allows.

#include "webview_host/detail/engine.hpp"

#include <utility>

namespace qarvo::webview_host::detail {

namespace {

// Every permission the browser knows by name; all are denied unless granted to an
// origin, since a permission left at "prompt" would show the browser's own UI.
constexpr const char* kPermissionNames[] = {
    "geolocation",
    "notifications",
    "midi",
    "camera",
    "microphone",
    "background-sync",
    "persistent-storage",
    "ambient-light-sensor",
    "accelerometer",
    "gyroscope",
    "magnetometer",
    "clipboard-read",
    "clipboard-write",
    "payment-handler",
    "idle-detection",
    "periodic-background-sync",
    "screen-wake-lock",
    "nfc",
    "storage-access",
    "window-management",
    "local-fonts",
    "display-capture",
    "speaker-selection",
    "keyboard-lock",
    "pointer-lock",
    "captured-surface-control",
    "loopback-network",
    "local-network-access",
};

// The kinds the engine can grant ahead of a request, by the browser's names.
constexpr std::pair<shell::PermissionKind, const char*> kGrantable[] = {
    {shell::PermissionKind::camera, "camera"},
    {shell::PermissionKind::microphone, "microphone"},
    {shell::PermissionKind::geolocation, "geolocation"},
};

}  // namespace

void Engine::deny_all_permissions() {
  for (const char* name : kPermissionNames)
    browser_->send("Browser.setPermission", {{"permission", {{"name", name}}}, {"setting", "denied"}});
}

void Engine::grant_permissions(const shell::WebviewSpec& spec) {
  // The browser counts our own pages as public and would refuse their requests to a
  // loopback listener; only the web view's own origins may make them.
  if (!options_.loopback_schemes.empty() || commands_)
    for (const auto& scheme : spec.schemes)
      browser_->send("Browser.setPermission", {{"permission", {{"name", "loopback-network"}}},
                                               {"setting", "granted"},
                                               {"origin", shell::web_origin_of(scheme)}});
  const auto& policy = options_.permission_policy;
  if (!policy) return;
  for (const auto& scheme : spec.schemes) {
    auto origin = shell::web_origin_of(scheme);
    for (const auto& [kind, name] : kGrantable) {
      if (policy(kind, origin) != shell::PermissionDecision::allow) continue;
      browser_->send("Browser.setPermission",
                     {{"permission", {{"name", name}}}, {"setting", "granted"}, {"origin", origin}});
    }
  }
}

}  // namespace qarvo::webview_host::detail
