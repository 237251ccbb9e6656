// The shipped app with a downloaded UI bundle in its store: a child instance serves it
// and the page's updater commands reach it. The service is the fake one, so nothing
// leaves the machine.

#include "context/context.hpp"
#include "qarvo_version.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/store.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

namespace qarvo::ui_updater {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The page's updater commands through the shipped executable (headless page on standard
// input and output): the served bundle's version, then a rollback to the embedded UI.
TEST(HotswapApp, CommandsReachTheStoreThroughThePlugin) {
  qarvo::testing::FakeService service;
  ASSERT_TRUE(service.ok()) << service.error();
  TempDir tmp;
  auto ca = tmp.path / "ca.pem";
  testing::write_text(ca, service.ca_pem());
  const std::string version(build_version::kVersion);
  auto store = tmp.path / "roaming" / std::string(context::app_identifier()) / "hotswap";
  testing::make_bundle(store, "seq-7", testing::meta_of(7, true, version + "-ota.7", version));
  testing::write_text(store / "current", "seq-7");

  qarvo::testing::QarvoProcess app({"--child", "--instance=t"}, tmp.path / "local",
                                   {"APPDATA=" + (tmp.path / "roaming").string(), "HOME=" + tmp.path.string(),
                                    "QARVO_API_BASE=" + service.base_url(), "QARVO_EXTRA_CA_FILE=" + ca.string()});
  ASSERT_TRUE(app.wait_for_output("child mode, instance 't'")) << app.out();
  auto call = [&](int callback, const std::string& command) {
    app.send_line(R"({"cmd":"plugin:hotswap|)" + command + R"(","callback":)" + std::to_string(callback) +
                  R"(,"raw":false,"payload":{}})");
    return app.wait_for_answer(callback);
  };
  auto current = call(1, "hotswap_current_version");
  ASSERT_TRUE(current) << app.out();
  EXPECT_NE(current->find(R"({"version":")" + version + R"(-ota.7","sequence":7,"binary_version":")" + version +
                          R"(","active":true})"),
            std::string::npos)
      << *current;
  auto rolled = call(2, "hotswap_rollback");
  ASSERT_TRUE(rolled) << app.out();
  EXPECT_NE(rolled->find(R"({"version":null,"sequence":0,"binary_version":")" + version + R"(","active":false})"),
            std::string::npos)
      << *rolled;
  EXPECT_FALSE(fs::exists(store / "current"));
  EXPECT_FALSE(fs::exists(store / "seq-7"));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace qarvo::ui_updater
