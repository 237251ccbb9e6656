// The page's Notification API in a real headless Chromium through the web view host:
// the plugin's page script against the plugin itself, and against a scripted native
// side for the answers the plugin never gives (a "prompt", a failing check).

#include "notifications/notifications.hpp"
#include "tests/webview_host/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

namespace {

using namespace qarvo;
using namespace qarvo::webview_host::testing;
using notifications::page_script;
using shell::Json;

class RecordingService final : public platform::NotificationService {
 public:
  codec::Status<platform::NotificationServiceError> show(const std::string&, platform::Toast toast,
                                                         platform::ToastEvents) override {
    std::lock_guard lock(mu_);
    documents_.push_back(toast.document);
    return codec::Done{};
  }
  codec::Result<std::vector<platform::ListedToast>, platform::NotificationServiceError> list(
      const std::string&) override {
    return std::vector<platform::ListedToast>{};
  }
  codec::Status<platform::NotificationServiceError> clear(const std::string&) override { return codec::Done{}; }
  codec::Status<platform::NotificationServiceError> remove(const std::string&, const std::string&,
                                                           const std::string&) override {
    return codec::Done{};
  }
  std::vector<std::string> documents() {
    std::lock_guard lock(mu_);
    return documents_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> documents_;
};

// Every command the page calls, in order.
struct CallLog {
  std::mutex mu;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> calls;
  std::vector<std::string> names() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& c : calls) out.push_back(c.first);
    return out;
  }
};

const std::map<std::string, TestPage> kNotificationPages = {
    {"/index.html", {"text/html", "<html><body>page</body></html>"}}};

std::string toast(std::string_view title, std::string_view body) { return notifications::toast_document(title, body); }

TEST(NotificationPage, TheApiAgainstThePlugin) {
  QARVO_NEED_CHROMIUM();
  auto service = std::make_shared<RecordingService>();
  auto log = std::make_shared<CallLog>();
  Harness h(kNotificationPages, [&](shell::AppBuilder& b) {
    notifications::PluginOptions options;
    options.service = service;
    options.app_identifier = "com.qarvo.test";
    options.executable_path = [] { return std::optional<std::filesystem::path>("/opt/qarvo/qarvo"); };
    b.plugin(notifications::make_notification_plugin(std::move(options)));
    b.command_guard([log](const shell::Invoke& call) -> std::optional<std::string> {
      std::lock_guard lock(log->mu);
      log->calls.emplace_back(call.command, std::chrono::steady_clock::now());
      return std::nullopt;
    });
  });
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("document.readyState === 'complete'"));

  // The first check never asks the native side on the desktop build: "denied" until asked.
  ASSERT_TRUE(h.wait_for("Notification.permission === 'denied'"));
  EXPECT_EQ(h.eval(R"((() => {
    try { Notification.permission = 'granted'; return 'written'; }
    catch (e) { return (e instanceof Error) + ' ' + e.message + ' ' + Notification.permission; }
  })())"),
            "true Readonly property denied");

  // The constructor's title wins over the options' and the caller's object is frozen.
  EXPECT_EQ(h.eval(R"((() => {
    window.opts = {body: 'B', title: 'C'};
    const n = new Notification('A', window.opts);
    return JSON.stringify([window.opts.title, Object.isFrozen(window.opts), Object.keys(n).length]);
  })())"),
            R"(["A",true,0])");
  ASSERT_TRUE(eventually([&] { return service->documents().size() == 1; }));
  EXPECT_EQ(service->documents()[0], toast("A", "B"));
  // Without `new` it is the same call.
  h.eval("Notification('T & U'); 1");
  ASSERT_TRUE(eventually([&] { return service->documents().size() == 2; }));
  EXPECT_EQ(service->documents()[1], toast("T & U", ""));

  ASSERT_TRUE(h.wait_for("(window.asked = Notification.requestPermission()) && true"));
  ASSERT_TRUE(h.wait_for("Notification.permission === 'granted'"));
  EXPECT_EQ(h.eval("window.asked.then((a) => window.answer = a); 1"), 1);
  ASSERT_TRUE(h.wait_for("window.answer === 'granted'"));

  auto names = log->names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "plugin:notification|is_permission_granted"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "plugin:notification|notify"), 2);
}

// The page script as a desktop without the platform flag runs it, against a native side
// that answers as scripted.
class ScriptedNative final : public shell::Plugin {
 public:
  explicit ScriptedNative(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  std::string name() const override { return "notification"; }
  std::vector<std::string> init_scripts() const override { return {page_script(false)}; }
  bool handle(shell::App&, shell::Invoke& call) override {
    {
      std::lock_guard lock(log_->mu);
      log_->calls.emplace_back(call.command, std::chrono::steady_clock::now());
    }
    if (call.command == "is_permission_granted") call.responder.reject(Json("not now"));
    else if (call.command == "request_permission") call.responder.resolve(Json("prompt"));
    else call.responder.resolve(nullptr);
    return true;
  }

 private:
  std::shared_ptr<CallLog> log_;
};

TEST(NotificationPage, AFailingCheckIsTriedSixTimesThenLeft) {
  QARVO_NEED_CHROMIUM();
  auto log = std::make_shared<CallLog>();
  Harness h(kNotificationPages, [&](shell::AppBuilder& b) { b.plugin(std::make_unique<ScriptedNative>(log)); });
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("document.readyState === 'complete'"));
  ASSERT_TRUE(eventually([&] { return log->names().size() >= 6; }));
  EXPECT_TRUE(qarvo::testing::stays_false([&] { return log->names().size() > 6; }, std::chrono::milliseconds(2500)));
  std::vector<std::chrono::steady_clock::time_point> at;
  {
    std::lock_guard lock(log->mu);
    for (auto& [name, when] : log->calls) {
      EXPECT_EQ(name, "is_permission_granted");
      at.push_back(when);
    }
  }
  // Each retry waits at least 300 ms longer than the one before.
  for (std::size_t k = 1; k < at.size(); ++k)
    EXPECT_GE(at[k] - at[k - 1], std::chrono::milliseconds(300 * k) - std::chrono::milliseconds(50)) << k;
  EXPECT_EQ(h.eval("Notification.permission"), "default");

  // "prompt" leaves the page's value at "default"; the promise has the answer as it came.
  ASSERT_TRUE(h.wait_for("(Notification.requestPermission().then((a) => window.answer = a), true)"));
  ASSERT_TRUE(h.wait_for("window.answer === 'prompt'"));
  EXPECT_EQ(h.eval("Notification.permission"), "default");
}

}  // namespace
