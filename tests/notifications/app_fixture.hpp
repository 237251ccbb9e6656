/*
 * Runs the notification plugin in a real shell app whose engine draws nothing and records instead.
 * A call goes in as a message to the page's host, and its answer comes back as text delivered to
 * the recording page, where the caller polls for it by callback number. Events land in the same
 * list and are told apart by their kind. Page, engine and log are used from several threads, so
 * each guards its state with its own mutex and hands out copies. The constructor returns once the
 * page exists, and the destructor stops and joins the app's thread before the app is released.
 */
#pragma once
// The notification plugin in a running shell app: the window thread on a thread of its
// own, a page that records what reaches it (deliveries, window requests) and sends its
// calls through the page's message channel, so calls and events take the shell's path.

#include "notifications/notifications.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qarvo::notifications::testing {

using shell::Json;

// A stream several threads may write whole lines to while a test reads it.
class LineLog : public std::stringbuf {
 public:
  // Returns a copy made under the lock, so the caller can search it while other threads go on
  // writing.
  std::string text() {
    std::lock_guard lock(mu_);
    return str();
  }

  // xsputn may call overflow: the same thread takes the lock twice.

 protected:
  // The lock covers one call, so a line stays in one piece only when it is inserted as one ready
  // string.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lock(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mu_;
};

class RecordingPage final : public shell::EnginePage {
 public:
  // Goes through deliver_text, so both ways of delivering fill the parsed list and the text list
  // together.
  void deliver(const Json& message) override { deliver_text(message.dump()); }
  void deliver_text(const std::string& message) override {
    std::lock_guard lock(mu_);
    // Parsing comes before either push: a text that is not JSON throws while the two lists still
    // match index for index.
    delivered_.push_back(Json::parse(message));
    texts_.push_back(message);
  }
  std::vector<std::string> delivered_text() {
    std::lock_guard lock(mu_);
    return texts_;
  }
  void evaluate_script(const std::string&) override {}
  std::vector<Json> delivered() {
    std::lock_guard lock(mu_);
    return delivered_;
  }
  std::vector<std::string> window_requests() {
    std::lock_guard lock(mu_);
    return window_requests_;
  }

 protected:
  codec::Status<> set_visible_impl(bool visible) override {
    std::lock_guard lock(mu_);
    // Show, hide and focus share one list, which lets a test check their order as well as their
    // number.
    window_requests_.push_back(visible ? "show" : "hide");
    return codec::Done{};
  }
  codec::Status<> focus_impl() override {
    std::lock_guard lock(mu_);
    window_requests_.push_back("focus");
    return codec::Done{};
  }

 private:
  std::mutex mu_;
  std::vector<Json> delivered_;
  std::vector<std::string> texts_;
  std::vector<std::string> window_requests_;
};

class RecordingEngine final : public shell::WebviewEngine {
 public:
  std::shared_ptr<shell::EnginePage> create_webview(const shell::WebviewSpec& spec,
                                                    std::shared_ptr<shell::WebviewHost> host) override {
    // One lock spans the three maps, so whoever sees the page under a label will also find its
    // host and spec there.
    std::lock_guard lock(mu_);
    auto page = std::make_shared<RecordingPage>();
    pages_[spec.label] = page;
    hosts_[spec.label] = host;
    specs_[spec.label] = spec;
    return page;
  }
  std::string version() const override { return "recording"; }
  std::shared_ptr<RecordingPage> page(const std::string& label) {
    std::lock_guard lock(mu_);
    // Looks before indexing, because operator[] would add a null page for an unknown label. Null
    // therefore means that no web view has been made under it yet.
    return pages_.count(label) ? pages_[label] : nullptr;
  }
  std::shared_ptr<shell::WebviewHost> host(const std::string& label) {
    std::lock_guard lock(mu_);
    return hosts_.count(label) ? hosts_[label] : nullptr;
  }
  shell::WebviewSpec spec(const std::string& label) {
    std::lock_guard lock(mu_);
    // Indexing adds an empty spec for an unknown label, so ask only once the page exists.
    return specs_[label];
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<RecordingPage>> pages_;
  std::map<std::string, std::shared_ptr<shell::WebviewHost>> hosts_;
  std::map<std::string, shell::WebviewSpec> specs_;
};

// When no answer came, the defaults remain: not ok, a null value and an empty text.
struct Answer {
  bool ok = false;
  Json value;
  std::string text;  // the value as the page got it, key order included
};

// Owns the whole running app for one test. The loop's lambda and the plugin's options hold
// pointers into this object, so it has to stay where it was built.
class NotifyingApp {
 public:
  // `main_window`: whether the app has a web view labelled "main" (else "other").
  NotifyingApp(std::shared_ptr<platform::NotificationService> service, PluginOptions options = {},
               bool main_window = true)
      : engine_(std::make_shared<RecordingEngine>()), err_stream_(&err_) {
    // The service is the one passed in, whatever the options held. The settings below are filled
    // in only where the test left them unset.
    options.service = std::move(service);
    if (options.app_identifier.empty()) options.app_identifier = "com.qarvo.test";
    if (!options.executable_path)
      options.executable_path = [] { return std::optional<std::filesystem::path>("/opt/qarvo/qarvo"); };
    if (!options.err) options.err = &err_stream_;
    shell::AppBuilder builder;
    builder.plugin(make_notification_plugin(std::move(options)));
    label_ = main_window ? "main" : "other";
    builder.window(shell::WindowConfig{label_, "index.html", "Test", 800, 600});
    app_ = builder.build(runtime_, engine_);
    // The app is fully built before its thread starts, so the loop never sees a null app_.
    loop_ = std::thread([this] { app_->run(); });
    EXPECT_TRUE(qarvo::testing::eventually([&] { return engine_->page(label_) != nullptr; }));
  }
  ~NotifyingApp() {
    // The loop has to end before the join can return, and destroying a thread that was not joined
    // would terminate the process. The app is reset by hand because members are destroyed in
    // reverse order: err_stream_ is declared after app_ and would otherwise be gone before the app
    // whose plugin points to it.
    app_->exit(0);
    loop_.join();
    runtime_.shutdown();
    app_.reset();
  }

  // A page call through the message channel; waits for its answer.
  Answer call(const std::string& command, const Json& payload = Json::object()) {
    // Numbers start at 1 and are not reused, so older answers still in the list cannot match. The
    // counter is a plain int: make calls from one thread at a time.
    const int callback = next_callback_++;
    Json message = {{"cmd", command}, {"callback", callback}, {"payload", payload}};
    engine_->host(label_)->on_page_message(message.dump(), shell::web_origin_of("app"), true);
    Answer answer;
    // Each try searches a fresh copy of what the page has received so far. Messages without a
    // callback count as -1, which no call uses.
    bool got = qarvo::testing::eventually([&] {
      for (const auto& text : page()->delivered_text()) {
        auto m = Json::parse(text);
        if (m.value("kind", "") == "answer" && m.value("callback", -1) == callback) {
          answer.ok = m["ok"].get<bool>();
          answer.value = m["value"];
          // Cuts the value out of the raw text, which works because it is the message's last
          // member. In {"ok":true,"value":[1]} the marker is at 11 and 8 long, the text is 23
          // long, so 23 - 11 - 8 - 1 = 3 characters from 19 on give [1], without the closing
          // brace.
          const std::string marker = "\"value\":";
          auto at = text.find(marker);
          answer.text = text.substr(at + marker.size(), text.size() - at - marker.size() - 1);
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(got) << "no answer to " << command;
    return answer;
  }

  // Listens to `event` in the page; its deliveries are then `events(event)`.
  void listen(const std::string& event) {
    // Waits for the listen call's answer, so an event sent afterwards finds its listener. The
    // ASSERT below leaves only this method; the test itself goes on.
    auto a = call("plugin:event|listen", {{"event", event}, {"handler", 99}});
    ASSERT_TRUE(a.ok) << a.value;
  }
  std::vector<Json> events(const std::string& event) {
    // Returns the payloads received so far in order of arrival, without waiting. Poll it when an
    // event is still on its way.
    std::vector<Json> out;
    for (const auto& m : page()->delivered())
      if (m.value("kind", "") == "event" && m["event"]["event"] == event) out.push_back(m["event"]["payload"]);
    return out;
  }

  std::shared_ptr<RecordingPage> page() { return engine_->page(label_); }
  shell::WebviewSpec spec() { return engine_->spec(label_); }
  std::string err() { return err_.text(); }
  shell::App& app() { return *app_; }

 private:
  // Declared first, so it is built before the app that uses it and destroyed after it.
  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
  std::shared_ptr<RecordingEngine> engine_;
  std::unique_ptr<shell::App> app_;
  std::thread loop_;
  // Must stand before err_stream_, which is constructed on this buffer.
  LineLog err_;
  std::ostream err_stream_;
  std::string label_;
  int next_callback_ = 1;
};

}  // namespace qarvo::notifications::testing
