#pragma once
// The backup commands called as the page calls them: the app assembled by the
// composition root on the in-process test engine, its per-user folders pointed at a
// temporary folder through the environment it reads (the application data folder under
// LOCALAPPDATA, Downloads under HOME).

#include "tests/app_shell/harness.hpp"
#include "tests/backup/backup_fixture.hpp"

#include <cstdlib>
#include <memory>

namespace qarvo::backup_testing {

class BackupApp {
 public:
  explicit BackupApp(std::string_view name) : dir_(name) {
    fs::create_directories(app_data());
    ::setenv("LOCALAPPDATA", (dir_ / "local").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    app_ = std::make_unique<app::testing::RunningApp>();
  }

  fs::path app_data() const { return dir_ / "local" / "com.qarvolab"; }
  fs::path downloads() const { return dir_ / "home" / "Downloads"; }
  const TempDir& dir() const { return dir_; }

  shell::TestInvokeResult call(const std::string& command, const Json& payload) {
    return app_->call(command, shell::InvokePayload(payload));
  }
  // Subscribes the page to an event; deliveries then show up in `events`.
  void listen(const std::string& event) {
    auto r = call("plugin:event|listen", {{"event", event}, {"handler", 1}});
    EXPECT_TRUE(r.ok) << r.text;
  }
  std::vector<Json> events(std::string_view event) const {
    std::vector<Json> out;
    for (const auto& m : app_->page().delivered())
      if (m.value("kind", "") == "event" && m["event"]["event"] == event) out.push_back(m["event"]["payload"]);
    return out;
  }

 private:
  TempDir dir_;
  std::unique_ptr<app::testing::RunningApp> app_;
};

}  // namespace qarvo::backup_testing
