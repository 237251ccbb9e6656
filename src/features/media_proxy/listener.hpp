#pragma once
// The media proxy's second transport: a plain HTTP/1.1 listener on 127.0.0.1 that
// the browser reaches directly for http://tzmedia.localhost/, so media bytes never
// cross the DevTools pipe as base64. It is closed to everyone but our own browser:
// a request must name the tzmedia host and carry the run's secret, which the engine
// adds to each of our web views' requests (webview_host/loopback.hpp). What passes is
// answered by the same request entry as the scheme, so the statuses, the label rule
// and the CSP are the scheme's.

#include "codec/result.hpp"
#include "runtime/runtime.hpp"
#include "src/features/media_proxy/proxy.hpp"
#include "webview_host/listener_guard.hpp"
#include "webview_host/loopback.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qarvo::app::media_proxy {

inline constexpr std::string_view kMediaHost = "tzmedia.localhost";

// Answers one request that got through the listener's own checks; the answer's body is
// written from where it lies.
using MediaServe = std::function<rt::Task<MediaAnswer>(shell::SchemeRequest)>;

// The proxy's request entry for the listener.
MediaServe media_serve(std::shared_ptr<MediaProxy> proxy, MediaEnv env);

// What the listener holds open: the loopback listeners' shared rules.
using ListenerLimits = webview_host::ListenerLimits;

class MediaListener {
 public:
  // Binds a free port on 127.0.0.1 and accepts on `executor` until stopped.
  static codec::Result<std::unique_ptr<MediaListener>> start(MediaServe serve, rt::Executor executor,
                                                             ListenerLimits limits = {});
  // Connections open now (for tests and the benchmark).
  std::size_t open_connections() const;
  ~MediaListener();
  MediaListener(const MediaListener&) = delete;
  MediaListener& operator=(const MediaListener&) = delete;

  std::uint16_t port() const;
  const std::string& secret() const;
  // What the browser engine needs to send our web views' requests here.
  webview_host::LoopbackScheme browser_side() const;
  // Stops accepting and ends every open connection.
  void stop();

  struct State;

 private:
  explicit MediaListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qarvo::app::media_proxy
