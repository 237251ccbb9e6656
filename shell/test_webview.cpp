/*
 * Plays the browser's part in process: page calls become scheme requests handed straight to the
 * WebviewHost, and the callback in each responder turns the answer into a future's value. What
 * comes the other way (messages, scripts, the title) is stored under the page's mutex and read
 * back as copies. The engine keeps its pages by label under a mutex of its own, so a test thread
 * can wait for a page to appear, call it, then wait for its deliveries.
 */
#include "shell/test_webview.hpp"

#include <iomanip>
#include <sstream>

namespace qarvo::shell {

namespace {

std::string encode_component(std::string_view s) {
  std::ostringstream out;
  // Unsigned, because isalnum is undefined for negative values and int(c) of a negative byte would
  // print as a long run of F digits.
  for (unsigned char c : s) {
    // The width holds for one output only, so it is set again for each escaped byte: a newline
    // gives %0A, not %A.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out << c;
    else out << '%' << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << int(c);
  }
  return out.str();
}

// http://<scheme>.localhost/<rest> -> (scheme, "<scheme>://localhost/<rest>")
std::optional<std::pair<std::string, std::string>> split_web_url(const std::string& url) {
  constexpr std::string_view prefix = "http://";
  if (!url.starts_with(prefix)) return std::nullopt;
  auto rest = url.substr(prefix.size());
  auto dot = rest.find(".localhost");
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  auto scheme = rest.substr(0, dot);
  return std::make_pair(scheme, scheme + "://localhost" + rest.substr(dot + std::string_view(".localhost").size()));
}

}  // namespace

// An address without ".localhost" comes back whole, path included.
std::string TestPage::origin() const {
  auto pos = spec_.url.find(".localhost");
  return pos == std::string::npos ? spec_.url : spec_.url.substr(0, pos + std::string_view(".localhost").size());
}

std::future<TestInvokeResult> TestPage::invoke(const std::string& command, InvokePayload payload) {
  return invoke_from(command, std::move(payload), origin(), true);
}

std::future<TestInvokeResult> TestPage::invoke_from(const std::string& command, InvokePayload payload,
                                                    std::string origin, bool main_frame) {
  SchemeRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/" + encode_component(command);
  // Copied here because the same origin is moved into the host call below.
  request.headers.emplace_back("origin", origin);
  if (payload.is_raw()) {
    request.body = std::move(*payload.bytes());
  } else {
    request.headers.emplace_back("content-type", "text/plain;charset=UTF-8");
    // This dump throws on strings that are not valid UTF-8, so such a payload fails before any
    // request is made.
    auto text = payload.json()->dump();
    request.body.assign(text.begin(), text.end());
  }
  // Shared, because a promise cannot be copied and the callback may run after this method has
  // returned.
  auto promise = std::make_shared<std::promise<TestInvokeResult>>();
  auto future = promise->get_future();
  host_->on_scheme_request("ipc", std::move(request), std::move(origin), main_frame,
                           SchemeResponder([promise](SchemeResponse r) {
                             TestInvokeResult result;
                             result.status = r.status;
                             result.ok = r.status == 200;
                             auto type = header_value(r.headers, "content-type").value_or("");
                             if (type.starts_with("application/json")) {
                               // The text is kept beside the parsed value because Json sorts its
                               // keys. A body that does not parse leaves a discarded value instead
                               // of throwing.
                               result.text.assign(r.body.begin(), r.body.end());
                               result.value = Json::parse(r.body.begin(), r.body.end(), nullptr, false);
                             } else if (type.starts_with("application/octet-stream")) {
                               result.raw = true;
                               result.bytes = std::move(r.body);
                             } else {
                               // Any other content type becomes a JSON string, with `text` left
                               // empty.
                               result.value = std::string(r.body.begin(), r.body.end());
                             }
                             promise->set_value(std::move(result));
                           }));
  return future;
}

std::future<SchemeResponse> TestPage::fetch(const std::string& url, std::string method, Headers headers, Bytes body) {
  auto promise = std::make_shared<std::promise<SchemeResponse>>();
  auto future = promise->get_future();
  auto parts = split_web_url(url);
  bool intercepted =
      parts && std::find(spec_.schemes.begin(), spec_.schemes.end(), parts->first) != spec_.schemes.end();
  // Schemes the spec does not list never reach the host; the future is ready at once with status
  // 502.
  if (!intercepted) {
    promise->set_value(SchemeResponse{502, {}, {}});
    return future;
  }
  SchemeRequest request{std::move(method), parts->second, std::move(headers), std::move(body), {}};
  host_->on_scheme_request(parts->first, std::move(request), origin(), true,
                           SchemeResponder([promise](SchemeResponse r) { promise->set_value(std::move(r)); }));
  return future;
}

void TestPage::post_message(const std::string& text) { host_->on_page_message(text, origin(), true); }

void TestPage::deliver(const Json& message) {
  {
    // Both lists grow under one lock, so the same index names the same message in each.
    std::lock_guard lock(mu_);
    delivered_.push_back(message);
    delivered_text_.push_back(json_text(message));
  }
  cv_.notify_all();
}

void TestPage::deliver_text(const std::string& message) {
  {
    std::lock_guard lock(mu_);
    // Text that is not JSON is stored as a discarded value, which keeps the two lists aligned.
    delivered_.push_back(Json::parse(message, nullptr, false));
    delivered_text_.push_back(message);
  }
  cv_.notify_all();
}

std::vector<std::string> TestPage::delivered_text() const {
  std::lock_guard lock(mu_);
  return delivered_text_;
}

void TestPage::evaluate_script(const std::string& script) {
  std::lock_guard lock(mu_);
  evaluated_.push_back(script);
}

void TestPage::set_title_impl(const std::string& title) {
  std::lock_guard lock(mu_);
  title_ = title;
}

std::string TestPage::title() const {
  std::lock_guard lock(mu_);
  return title_;
}

std::vector<Json> TestPage::delivered() const {
  std::lock_guard lock(mu_);
  return delivered_;
}

bool TestPage::wait_for_delivered(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // Counts all messages since the page was made, including those from before the call: after 2
  // deliveries, waiting for the next one takes n = 3.
  return cv_.wait_for(lock, limit, [&] { return delivered_.size() >= n; });
}

std::vector<std::string> TestPage::evaluated() const {
  std::lock_guard lock(mu_);
  return evaluated_;
}

std::shared_ptr<EnginePage> TestEngine::create_webview(const WebviewSpec& spec, std::shared_ptr<WebviewHost> host) {
  auto page = std::make_shared<TestPage>(spec, std::move(host));
  {
    std::lock_guard lock(mu_);
    // A second page with the same label replaces the first in the map.
    pages_[spec.label] = page;
  }
  cv_.notify_all();
  return page;
}

void TestEngine::attach_window_thread(std::function<void(std::function<void()>)> post) {
  std::lock_guard lock(mu_);
  post_ = std::move(post);
}

void TestEngine::run_app_callback(std::function<void()> fn) const {
  std::function<void(std::function<void()>)> post;
  {
    std::lock_guard lock(mu_);
    // Copied so that the call runs without the lock; `fn` may itself call page(), which would
    // deadlock on this mutex.
    post = post_;
  }
  if (post) post(std::move(fn));
  else fn();
}

std::shared_ptr<TestPage> TestEngine::page(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = pages_.find(label);
  return it == pages_.end() ? nullptr : it->second;
}

bool TestEngine::wait_for_page(const std::string& label, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // Pages are never removed from the map, so after true page(label) is not null.
  return cv_.wait_for(lock, limit, [&] { return pages_.contains(label); });
}

}  // namespace qarvo::shell
