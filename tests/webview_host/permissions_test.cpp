// Permissions on a real headless Chromium: the app's policy decides each kind for each
// of a web view's own origins; nothing else is granted, and nothing without a policy.

#include "tests/webview_host/harness.hpp"

namespace qarvo::webview_host::testing {
namespace {

using shell::Json;
using shell::PermissionDecision;
using shell::PermissionKind;

// What the page sees: camera, microphone, geolocation, notifications.
const std::string kQuery =
    "Promise.all(['camera', 'microphone', 'geolocation', 'notifications'].map(name =>"
    " navigator.permissions.query({name}).then(s => s.state, e => 'error: ' + e.message)))";

const std::string kPage = "<!doctype html><title>Permissions</title>";

TEST(WebviewHostPermissions, ThePolicyDecidesPerOwnOriginAndNothingElseIsGranted) {
  QARVO_NEED_CHROMIUM();
  // Camera and microphone for the app's pages, geolocation for the other scheme's.
  shell::PermissionPolicy policy = [](PermissionKind kind, std::string_view origin) {
    bool allow = origin == "http://app.localhost" ? kind == PermissionKind::camera || kind == PermissionKind::microphone
                 : origin == "http://other.localhost" ? kind == PermissionKind::geolocation
                                                      : false;
    return allow ? PermissionDecision::allow : PermissionDecision::deny;
  };
  struct Case {
    const char* name;
    shell::PermissionPolicy policy;
    Json app, other;  // the states each window's page sees
  };
  const Json none = {"denied", "denied", "denied", "denied"};
  const std::vector<Case> cases = {
      {"policy", policy, {"granted", "granted", "denied", "denied"}, {"denied", "denied", "granted", "denied"}},
      {"no policy", nullptr, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(
        {{"/index.html", {"text/html", kPage}}},
        [](shell::AppBuilder& b) {
          b.register_async_scheme("other", [](shell::App&, shell::SchemeRequest, shell::SchemeResponder r) {
            r.respond(shell::SchemeResponse{200, {{"content-type", "text/html"}}, bytes_of(kPage)});
          });
          b.window(shell::WindowConfig{"other", "http://other.localhost/index.html", "Other", 400, 300});
        },
        [&](ChromiumOptions& o) { o.permission_policy = c.policy; });
    ASSERT_TRUE(h.error.empty()) << h.error;
    for (const auto& [label, host] : {std::pair{"main", "app.localhost"}, std::pair{"other", "other.localhost"}})
      ASSERT_TRUE(h.wait_for("location.host === '" + std::string(host) + "' && document.readyState === 'complete'",
                             kPatience, label));
    EXPECT_EQ(h.eval(kQuery, "main"), c.app);
    EXPECT_EQ(h.eval(kQuery, "other"), c.other);
  }
}

}  // namespace
}  // namespace qarvo::webview_host::testing
