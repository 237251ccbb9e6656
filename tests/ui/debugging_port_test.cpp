// The DevTools port the end-to-end tests attach to: present only when the test setting
// names a valid port, never by default.

#include "webview_host/chromium.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace {

int port_for(const std::optional<std::string>& setting) {
  if (setting) ::setenv("QARVO_TEST_DEBUGGING_PORT", setting->c_str(), 1);
  else ::unsetenv("QARVO_TEST_DEBUGGING_PORT");
  int port = qarvo::webview_host::default_chromium_options("/tmp/qarvo-port-test").test_debugging_port;
  ::unsetenv("QARVO_TEST_DEBUGGING_PORT");
  return port;
}

TEST(DebuggingPort, OnlyAValidPortFromTheTestSettingOpensOne) {
  struct Case {
    std::optional<std::string> setting;
    int port;
  };
  for (const auto& c : {Case{std::nullopt, 0}, Case{"", 0}, Case{"9222", 9222}, Case{"65535", 65535}, Case{"0", 0},
                        Case{"65536", 0}, Case{"-1", 0}, Case{"92x2", 0}, Case{" 9222", 0}, Case{"0009222", 0}})
    EXPECT_EQ(port_for(c.setting), c.port) << (c.setting ? *c.setting : "(unset)");
}

// The window's class reaches the desktop only through X: in a Wayland session that also
// offers X the browser is sent there, and never where there is no X to go to.
TEST(WindowIdentity, AWaylandSessionWithXwaylandOpensTheWindowOnX) {
  struct Case {
    const char* display;
    const char* wayland;
    bool on_x;
  };
  for (const auto& c : {Case{":0", nullptr, false}, Case{":0", "wayland-0", true}, Case{nullptr, "wayland-0", false},
                        Case{nullptr, nullptr, false}}) {
    for (const auto& [name, value] : {std::pair{"DISPLAY", c.display}, std::pair{"WAYLAND_DISPLAY", c.wayland}})
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    const auto o = qarvo::webview_host::default_chromium_options("/tmp/qarvo-port-test");
    const auto x = std::count(o.extra_args.begin(), o.extra_args.end(), "--ozone-platform=x11");
    EXPECT_EQ(x, c.on_x ? 1 : 0) << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-");
    EXPECT_EQ(o.window_class, "qarvo");
  }
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
