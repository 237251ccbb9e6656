#pragma once
// Shared pieces of the realtime tests: a signed-in client against the fake service's
// TLS websocket at /api/v1/ws, one connection life run by hand with the supervisor's
// parts, and the websocket answers of a misbehaving server.

#include "api_client/realtime/connection.hpp"
#include "api_client/realtime/parts.hpp"
#include "api_client/realtime/supervisor.hpp"
#include "tests/session/app_test_util.hpp"
#include "tests/support/eventually.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <future>

namespace qarvo::api_client::realtime::testing {

using namespace std::chrono_literals;
using qarvo::testing::eventually;
using qarvo::testing::Header;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;
using qarvo::testing::WebSocketHandler;
using qarvo::testing::WebSocketMessage;
using qarvo::testing::WebSocketPeer;
using session::testing::AppTest;
using session::testing::kNow;
using session::testing::session_with;

inline constexpr std::string_view kWsPath = "/api/v1/ws";

// The accept key a correct server answers to `key`.
inline std::string accept_key(std::string_view key) {
  std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// A 101 answer as a test writes it, headers and all, which then says nothing more.
inline Reply switching(std::vector<Header> headers) {
  Reply r;
  r.status = 101;
  r.headers = std::move(headers);
  r.then = Reply::Then::stall;
  return r;
}

// One connection life driven by the test, with the parts a supervisor would lend.
class Life {
 public:
  // The parts are taken from the client, or handed on from an earlier life of it.
  explicit Life(const ApiClient& client, std::shared_ptr<WsTaskState> parts = nullptr)
      : client_(client),
        state_(session::session_state(client)),
        session_rx_(state_->session_watch()),
        active_rx_(state_->active_watch()),
        parts_(parts ? std::move(parts) : take_parts(client)),
        connected_rx_(parts_->connected.subscribe()) {}

  void start(rt::Runtime& runtime) {
    std::promise<codec::Status<ApiError>> promise;
    result_ = promise.get_future();
    runtime.spawn(run(this, std::move(promise)));
  }
  bool finished() const { return result_.wait_for(0s) == std::future_status::ready; }
  // The life's end as the supervisor would log it: "ok" or the error's display text.
  std::string outcome() {
    if (result_.wait_for(20s) != std::future_status::ready) return "still running";
    auto r = result_.get();
    return r ? std::string("ok") : api_error_display(r.error());
  }
  bool connected() const { return connected_rx_.borrow(); }

  std::shared_ptr<WsTaskState> parts() { return parts_; }
  bool offer_deflate = true;

 private:
  static std::shared_ptr<WsTaskState> take_parts(const ApiClient& client) {
    std::lock_guard lock(client.ws->task_mu);
    auto taken = std::make_shared<WsTaskState>(std::move(*client.ws->ws_task_state));
    client.ws->ws_task_state.reset();
    return taken;
  }
  static rt::Task<void> run(Life* self, std::promise<codec::Status<ApiError>> promise) {
    auto op = ws_run_connection(LifeInputs{self->client_.core, self->state_, &self->session_rx_, &self->active_rx_,
                                           &self->parts_->inbound, &self->parts_->connected,
                                           self->parts_->outgoing.get(), &self->offer_deflate});
    promise.set_value(co_await std::move(op));
  }

  ApiClient client_;
  std::shared_ptr<session::SessionState> state_;
  rt::WatchReceiver<std::optional<session::Session>> session_rx_;
  rt::WatchReceiver<bool> active_rx_;
  std::shared_ptr<WsTaskState> parts_;
  rt::WatchReceiver<bool> connected_rx_;
  std::future<codec::Status<ApiError>> result_;
};

class RealtimeTest : public AppTest {
 protected:
  static std::string token() { return session::testing::token_expiring(kNow + 3600); }
  ApiClient signed_in() { return client(session_with(token(), kNow + 3600)); }

  std::vector<RecordedRequest> upgrades() const {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.path == kWsPath) out.push_back(r);
    return out;
  }
  // Waits until the life sleeps for its next keep-alive tick.
  bool ticking() {
    return eventually([&] { return clock.sleepers() >= 1; });
  }
};

}  // namespace qarvo::api_client::realtime::testing
