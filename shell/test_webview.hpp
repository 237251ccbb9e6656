#pragma once
// An in-process web view for tests: it speaks the page side of the wire contract
// (command calls over the ipc scheme, the fallback message channel, scheme
// requests) and records what the native side delivers, so commands can be tested
// without a browser.

#include "shell/app.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

namespace qarvo::shell {

struct TestInvokeResult {
  bool ok = false;
  bool raw = false;
  Json value;        // JSON result or error value
  std::string text;  // the JSON exactly as it arrived (key order included)
  Bytes bytes;       // raw result
  std::uint16_t status = 0;
};

class TestPage final : public EnginePage, public std::enable_shared_from_this<TestPage> {
 public:
  TestPage(WebviewSpec spec, std::shared_ptr<WebviewHost> host) : spec_(std::move(spec)), host_(std::move(host)) {}

  const WebviewSpec& spec() const { return spec_; }
  std::string origin() const;  // the app origin of the first address

  // Calls a command as the page's bridge does; resolves with the answer.
  std::future<TestInvokeResult> invoke(const std::string& command, InvokePayload payload = {});
  // The same call from another document (origin, frame) of this web view.
  std::future<TestInvokeResult> invoke_from(const std::string& command, InvokePayload payload, std::string origin,
                                            bool main_frame);
  // A request to a web-form address http://<scheme>.localhost/...
  std::future<SchemeResponse> fetch(const std::string& url, std::string method = "GET", Headers headers = {},
                                    Bytes body = {});
  // A text through the fallback message channel.
  void post_message(const std::string& text);

  // Everything delivered to the page, in order.
  std::vector<Json> delivered() const;
  // The same messages as the JSON text that reached the page (key order included).
  std::vector<std::string> delivered_text() const;
  // Waits until at least `n` messages were delivered; false on timeout.
  bool wait_for_delivered(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::vector<std::string> evaluated() const;
  void simulate_close() { host_->on_closed(); }
  void simulate_new_document() { host_->on_new_document(); }

  void deliver(const Json& message) override;
  void deliver_text(const std::string& message) override;
  void evaluate_script(const std::string& script) override;
  std::string title() const;

 protected:
  void set_title_impl(const std::string& title) override;

 private:
  WebviewSpec spec_;
  std::shared_ptr<WebviewHost> host_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Json> delivered_;
  std::vector<std::string> delivered_text_;
  std::vector<std::string> evaluated_;
  std::string title_;
};

class TestEngine final : public WebviewEngine {
 public:
  std::shared_ptr<EnginePage> create_webview(const WebviewSpec& spec, std::shared_ptr<WebviewHost> host) override;
  std::string version() const override { return "test"; }
  void attach_window_thread(std::function<void(std::function<void()>)> post) override;
  // Runs `fn` the way an engine runs app callbacks: through the window thread the app
  // attached, or at once before one is attached.
  void run_app_callback(std::function<void()> fn) const;
  std::shared_ptr<TestPage> page(const std::string& label) const;
  bool wait_for_page(const std::string& label, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<TestPage>> pages_;
  std::function<void(std::function<void()>)> post_;
};

}  // namespace qarvo::shell
