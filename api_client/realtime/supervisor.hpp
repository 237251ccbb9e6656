#pragma once
// One supervisor per client: it connects only while the client is signed in and active,
// runs one connection life at a time, and after a failed life waits 1, 2, 4 ... 30 s
// (`ReconnectBackoff`).
// It ends when its client is retired (every handle of the client gone), so signing out
// or switching accounts leaves no supervisor, connection pool or TLS context behind.

#include <algorithm>
#include <chrono>

#include "api_client/client.hpp"
#include "runtime/runtime.hpp"

namespace qarvo::api_client::realtime {

inline constexpr std::chrono::seconds kFirstBackoff{1};
inline constexpr std::chrono::seconds kMaxBackoff{30};

// The wait before the next attempt after a failed life: 1, 2, 4 ... 30 s while attempts
// keep failing. A life that got its socket open starts the series over however it ended:
// otherwise each outage of a long run waited longer than the one before (the waits of
// earlier outages were never forgotten), up to half a minute after the service was back.
class ReconnectBackoff {
 public:
  // The wait after a failed life; `opened` when it got as far as an open socket.
  std::chrono::seconds after_failure(bool opened) {
    if (opened) next_ = kFirstBackoff;
    const auto wait = next_;
    next_ = std::min(next_ * 2, kMaxBackoff);
    return wait;
  }
  // An orderly end, a fresh sign-in or the client turning active: the next failure waits
  // the first step again.
  void reset() { next_ = kFirstBackoff; }

 private:
  std::chrono::seconds next_ = kFirstBackoff;
};

// Starts the client's supervisor on `executor`, at most once per client whichever copy
// asks. A client without a session layer has nothing to supervise.
void ensure_websocket_started(const ApiClient& client, const rt::Executor& executor);

// The client's `active` flag, kept by its session state. A client without a session
// layer counts as active and cannot be switched off.
bool client_is_active(const ApiClient& client);
// Turning a client active (false to true) also clears its refresh back-off.
void client_set_active(const ApiClient& client, bool active);

}  // namespace qarvo::api_client::realtime
