#pragma once
// The ipc scheme's bodies on loopback. The browser resolves "ipc.localhost" to this
// listener on 127.0.0.1, so command bodies and byte answers travel as plain HTTP instead
// of as base64 over the DevTools pipe (about four times the throughput for 2 MiB). Each
// request is still paused once by the engine, without looking at its body, to add the
// run's secret, the web view's label and what the engine knows of the calling frame;
// the listener serves only requests that carry the secret and drops every other one.

#include "shell/app.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

class CommandListener {
 public:
  using Answer = std::function<void(shell::SchemeResponse)>;
  // Called on the listener's thread; `answer` may be called from any thread, once.
  using Serve = std::function<void(LoopbackCall call, Answer answer)>;

  // Binds 127.0.0.1 on a free port and serves on a thread of its own.
  static std::optional<std::unique_ptr<CommandListener>> start(Serve serve);
  ~CommandListener();
  CommandListener(const CommandListener&) = delete;
  CommandListener& operator=(const CommandListener&) = delete;

  std::uint16_t port() const;
  const std::string& secret() const;

  struct State;

 private:
  explicit CommandListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qarvo::webview_host::detail
