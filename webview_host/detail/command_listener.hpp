#pragma once
// The ipc scheme's bodies on loopback. The browser resolves "ipc.localhost" to this
// listener on 127.0.0.1, so command bodies and byte answers travel as plain HTTP instead
// of as base64 over the DevTools pipe (about four times the throughput for 2 MiB). Each
// request is still paused once by the engine, without looking at its body, to add the
// run's secret, the web view's label and what the engine knows of the calling frame;
// the listener serves only requests that carry the secret, or a pass (below), and drops
// every other one. A paused request still carries its body through the DevTools pipe
// (Chromium copies it into the pause, as base64 and again as text: a 20 MB body went at
// about 2 MB/s), so large bodies and large answers skip the pause with a pass.

#include "shell/app.hpp"
#include "webview_host/listener_guard.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::webview_host::detail {

// What the engine vouched for, beside the request itself.
struct LoopbackCall {
  std::string label;   // the web view
  std::string origin;  // the calling document's origin
  bool main_frame = false;
  std::string method;
  std::string target;  // path and query, from "/"
  shell::Headers headers;
  shell::Bytes body;
};

// A pass lets one request in without the secret: a request the engine does not pause,
// so that its body, or the answer it fetches, never crosses the DevTools pipe. The page
// is handed "http://ipc.localhost:<port>/.pass/<token>" and fetches it itself. The first
// request that shows the token takes the pass (compared in constant time, before any
// body is read); a pass lasts a minute, and only the newest few wait at once.
struct Pass {
  // A call: the request's method, headers and body go to the engine with this call's
  // label, origin, frame and target, never with the request's own.
  LoopbackCall call;
  // Or an answer parked for the page, handed out as it is to whatever method asks.
  std::optional<shell::SchemeResponse> answer;
};

class CommandListener {
 public:
  using Answer = std::function<void(shell::SchemeResponse)>;
  // Called on the listener's thread; `answer` may be called from any thread, once.
  using Serve = std::function<void(LoopbackCall call, Answer answer)>;

  // Binds 127.0.0.1 on a free port and serves on a thread of its own, holding connections
  // to `limits` (listener_guard.hpp).
  static std::optional<std::unique_ptr<CommandListener>> start(Serve serve, ListenerLimits limits = {});
  ~CommandListener();
  CommandListener(const CommandListener&) = delete;
  CommandListener& operator=(const CommandListener&) = delete;

  std::uint16_t port() const;
  const std::string& secret() const;

  // The token of a new pass, or empty when no randomness was to be had (`pass` is then
  // left as it was).
  std::string issue(Pass&& pass);
  // The pass of `token`, once; for an answer the page could not fetch after all.
  std::optional<Pass> take(std::string_view token);
  // Where the page fetches the pass of `token`.
  std::string pass_url(std::string_view token) const;

  struct State;

 private:
  explicit CommandListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qarvo::webview_host::detail
