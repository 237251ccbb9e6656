// The shipped app, headless, with a notification server of the test's own on a private
// session bus: the page's notification calls through the real executable reach the
// desktop, and a click there comes back to the page.

#include "codec/json_document.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/notifications/fake_server.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using qarvo::notifications::testing::FakeNotificationServer;
using qarvo::notifications::testing::TestBus;
using qarvo::testing::QarvoProcess;

// Gives each test an empty data folder of its own and starts the executable on it. Calls are
// written to the process as lines of JSON, and answers are read back by callback number.
class NotifyingApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
    // The process id keeps test processes that run side by side out of each other's folders. A
    // leftover folder from an earlier process with the same id is removed before use.
    base = fs::temp_directory_path() / ("qarvo-notify-" + std::to_string(::getpid()));
    fs::remove_all(base);
    // The last part, "t", is the instance name that start() passes on the command line.
    fs::create_directories(base / "qarvo/instances/t");
  }
  void TearDown() override { fs::remove_all(base); }

  std::unique_ptr<QarvoProcess> start(std::vector<std::string> env) {
    // Nothing here talks to the service: a closed local port stands in for it.
    env.push_back("QARVO_API_BASE=https://127.0.0.1:9");
    auto p = std::make_unique<QarvoProcess>(std::vector<std::string>{"--child", "--instance=t"}, base, env);
    // Waits for the start-up line before handing the process out. This is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(p->wait_for_output("child mode, instance 't'")) << p->out();
    return p;
  }

  // Only sends. The answer is fetched separately with answer(callback), so each call in a test
  // needs a number of its own.
  static void call(QarvoProcess& p, int callback, const std::string& cmd, const nlohmann::json& payload) {
    p.send_line(nlohmann::json{{"cmd", cmd}, {"callback", callback}, {"payload", payload}}.dump());
  }

  fs::path base;
};

TEST_F(NotifyingApp, ANotificationReachesTheDesktopAndItsClickComesBack) {
  // Created before the app starts, so the server is there when the first notification is sent, and
  // destroyed after the app because locals go in reverse order.
  FakeNotificationServer server;
  auto app = start({"DBUS_SESSION_BUS_ADDRESS=" + TestBus::address()});
  // Listening is confirmed before anything is shown, so the later click has a handler to go to.
  call(*app, 1, "plugin:event|listen", {{"event", "tz:notification-clicked"}, {"handler", 41}});
  ASSERT_EQ(app->answer(1).value("ok", false), true) << app->out();

  call(*app, 2, "plugin:notification|notify",
       {{"options", {{"title", "Anna"}, {"body", "Hi & bye"}, {"group", "conv-7"}, {"icon", "qarvo"}}}});
  auto notified = app->answer(2);
  EXPECT_EQ(notified["ok"], true);
  EXPECT_EQ(notified["value"], nullptr);
  // The answer to notify does not prove that the desktop has the notification yet, so the server's
  // own record is waited for.
  ASSERT_TRUE(server.wait_notify_calls(1));
  auto sent = server.notify_calls()[0];
  EXPECT_EQ(sent.summary, "Anna");
  // The text arrives plain: the & is not turned into an XML entity on this path.
  EXPECT_EQ(sent.body, "Hi & bye");
  EXPECT_EQ(sent.app_name, "Qarvo");
  // Actions are a flat list of key and label pairs. The desktop notification standard reserves the
  // key "default" for a click on the notification itself.
  EXPECT_EQ(sent.actions, (std::vector<std::string>{"default", "Open"}));

  // The page's list holds it with the id the page never gave.
  nlohmann::json listed;
  // The list may still be empty just after the server was called, so it is asked up to 200 times.
  // Each try takes a fresh callback number, 100 to 299, so an earlier empty answer is not read
  // again. The null check comes first because indexing a null value would change it into an
  // object.
  for (int attempt = 0; attempt < 200 && (listed.is_null() || listed["value"].empty()); ++attempt) {
    call(*app, 100 + attempt, "plugin:notification|get_active", nlohmann::json::object());
    listed = app->answer(100 + attempt);
  }
  ASSERT_EQ(listed["value"].size(), 1u) << listed;
  EXPECT_EQ(listed["value"][0]["title"], "Anna");
  EXPECT_EQ(listed["value"][0]["group"], "conv-7");
  // The options held no id, so one was drawn. The tag is that same id in decimal.
  EXPECT_EQ(listed["value"][0]["tag"], std::to_string(listed["value"][0]["id"].get<std::int32_t>()));

  // The click names the server's id for the notification, not the id from the page's list.
  server.click(sent.id);
  auto event = app->wait_for_line({"\"kind\":\"event\"", "tz:notification-clicked"});
  ASSERT_TRUE(event) << app->out();
  auto e = nlohmann::json::parse(*event);
  // The event carries the handler number given to listen, and its payload is the notification's
  // group.
  EXPECT_EQ(e["handler"], 41);
  EXPECT_EQ(e["event"]["payload"], "conv-7");

  // The argument's refusal comes from the plugin itself. The wrongly cased name below is stopped
  // earlier, by the shell's access list, which explains the different wording.
  call(*app, 3, "plugin:notification|notify", {{"options", {{"silent", nullptr}}}});
  EXPECT_EQ(app->answer(3)["value"],
            "invalid args `options` for command `notify`: invalid type: null, expected a boolean");
  call(*app, 4, "plugin:notification|Notify", nlohmann::json::object());
  EXPECT_EQ(app->answer(4)["value"], "Command plugin:notification|Notify not allowed by ACL");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(), 0) << app->err();
}

// A disguised app's toasts come from the disguise's name, as chosen when each is shown.
TEST_F(NotifyingApp, ToastsComeFromTheDisguisesName) {
  FakeNotificationServer server;
  fs::create_directories(base / "qarvo/disguise");
  // The file holds a lower-case key and a line end, while the toast is expected under the display
  // name "Notes".
  std::ofstream(base / "qarvo/disguise/current") << "notes\n";
  // A disguise also renames the user's launchers: the user's folders are the test's own.
  fs::create_directories(base / "home");
  auto app =
      start({"DBUS_SESSION_BUS_ADDRESS=" + TestBus::address(), "HOME=" + (base / "home").string(),
             "XDG_DATA_HOME=" + (base / "home/data").string(), "XDG_CONFIG_HOME=" + (base / "home/config").string()});
  call(*app, 1, "plugin:notification|notify", {{"options", {{"title", "a"}}}});
  EXPECT_EQ(app->answer(1)["value"], nullptr);
  ASSERT_TRUE(server.wait_notify_calls(1));
  EXPECT_EQ(server.notify_calls()[0].app_name, "Notes");

  // The process keeps running while the file goes away. The second toast's new name shows that the
  // name is looked up again for it and not kept from start-up.
  fs::remove(base / "qarvo/disguise/current");
  call(*app, 2, "plugin:notification|notify", {{"options", {{"title", "b"}}}});
  ASSERT_TRUE(server.wait_notify_calls(2));
  EXPECT_EQ(server.notify_calls()[1].app_name, "Qarvo");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(), 0);
}

// Without a bus address the commands still answer as on a working desktop: notify gives null, the
// list is empty and permission is granted. The page needs no special case.
TEST_F(NotifyingApp, WithoutASessionBusNotificationsAreQuiet) {
  auto app = start({});
  call(*app, 1, "plugin:notification|notify", {{"options", {{"title", "x"}}}});
  EXPECT_EQ(app->answer(1)["value"], nullptr);
  call(*app, 2, "plugin:notification|get_active", nlohmann::json::object());
  EXPECT_EQ(app->answer(2)["value"], nlohmann::json::array());
  call(*app, 3, "plugin:notification|request_permission", nlohmann::json::object());
  EXPECT_EQ(app->answer(3)["value"], "granted");
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(), 0);
  // Checked after the exit, because the absence of a line means something only once the app can
  // write no more. One line tells that notifications are off, and the refused toast adds none of
  // its own.
  const auto& err = app->err();
  EXPECT_NE(err.find("[notifications] no session bus, desktop notifications are off"), std::string::npos) << err;
  EXPECT_EQ(err.find("failed to show"), std::string::npos) << err;
}

}  // namespace
