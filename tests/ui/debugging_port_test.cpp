// The DevTools port the end-to-end tests attach to: present only when the test setting
// names a valid port, never by default.

#include "webview_host/chromium.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace
