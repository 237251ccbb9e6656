// The realtime connection as the page hears it: the payloads of "api-ws://event", what a
// lagging or late forwarder reports, and the whole road through the shipped executable
// against the fake service (ws_connect, frames both ways, a server close and the
// reconnect after it).

#include "tests/realtime/realtime_test_util.hpp"

#include "api_client/realtime/forwarders.hpp"
#include "api_client/records/session_records.hpp"
#include "tests/app_shell/app_fixture.hpp"

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>

namespace qarvo::api_client::realtime::testing {
namespace {

namespace fs = std::filesystem;
using qarvo::testing::QarvoProcess;
using session::testing::RecordingEvents;

TEST(WsUiEvents, PayloadsByteForByte) {
  const std::pair<WsUiEvent, std::string_view> cases[] = {
      {ws_ui_event::Open{}, R"({"kind":"open"})"},
      {ws_ui_event::Message{R"({"a":1})"}, R"({"kind":"message","data":"{\"a\":1}"})"},
      {ws_ui_event::Lagged{3}, R"({"kind":"lagged","skipped":3})"},
      {ws_ui_event::Close{}, R"({"kind":"close","code":1000,"reason":"disconnected"})"},
      {ws_ui_event::Error{"x"}, R"({"kind":"error","message":"x"})"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(ws_ui_event_json(event), text);
}

class WsForwardersTest : public RealtimeTest {
 protected:
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    for (auto& e : forwarded->named(kWsEventName)) out.push_back(e.payload);
    return out;
  }
  // The forwarders on a context the test runs by hand, so they can fall behind.
  boost::asio::io_context io;
  std::shared_ptr<RecordingEvents> forwarded = std::make_shared<RecordingEvents>();
};

TEST_F(WsForwardersTest, FramesArriveKeySortedAndALaggingForwarderSaysHowManyItLost) {
  auto c = signed_in();
  std::vector<std::string> logged;
  WsForwarders forwarders(io.get_executor(), forwarded,
                          [&logged](std::string_view type) { logged.emplace_back(type); });
  auto tasks = forwarders.start(c);
  c.ws->inbound_frames.send(*accept_inbound_text(R"({"type":"t","b":{"d":1,"c":2},"a":0.5})"));
  for (int i = 0; i < 300; ++i)
    c.ws->inbound_frames.send(*accept_inbound_text(R"({"type":"n","i":)" + std::to_string(i) + "}"));
  ASSERT_TRUE(eventually([&] {
    io.poll();
    return payloads().size() >= 257;
  }));
  auto got = payloads();
  ASSERT_EQ(got.size(), 257u);
  // 301 sent into 256 places: the first 45 are gone, the typed one among them.
  EXPECT_EQ(got[0], R"({"kind":"lagged","skipped":45})");
  EXPECT_EQ(got[1], R"({"kind":"message","data":"{\"i\":44,\"type\":\"n\"}"})");
  EXPECT_EQ(got[256], R"({"kind":"message","data":"{\"i\":299,\"type\":\"n\"}"})");
  // The log has the type of each frame handed over and nothing of the lost ones.
  EXPECT_EQ(logged, std::vector<std::string>(256, "n"));

  c.ws->inbound_frames.send(*accept_inbound_text(R"({"type":"t","b":{"d":1,"c":2},"a":0.5})"));
  ASSERT_TRUE(eventually([&] {
    io.poll();
    return payloads().size() == 258;
  }));
  EXPECT_EQ(payloads().back(), R"({"kind":"message","data":"{\"a\":0.5,\"b\":{\"c\":2,\"d\":1},\"type\":\"t\"}"})");
  EXPECT_EQ(logged.back(), "t");
  for (auto& t : tasks) t.abort();
  io.poll();
}

TEST_F(WsForwardersTest, EveryStoreIntoConnectedIsOneEventWithTheValueFoundThen) {
  auto c = signed_in();
  WsForwarders forwarders(io.get_executor(), forwarded);
  auto tasks = forwarders.start(c);
  io.poll();
  std::lock_guard lock(c.ws->task_mu);
  auto& connected = c.ws->ws_task_state->connected;
  // Three stores before the forwarder runs: one event, with the last value.
  connected.send(false);
  connected.send(true);
  connected.send(false);
  io.poll();
  // The same value again is reported again.
  connected.send(false);
  io.poll();
  connected.send(true);
  io.poll();
  EXPECT_EQ(payloads(), (std::vector<std::string>{R"({"kind":"close","code":1000,"reason":"disconnected"})",
                                                  R"({"kind":"close","code":1000,"reason":"disconnected"})",
                                                  R"({"kind":"open"})"}));
  for (auto& t : tasks) t.abort();
  io.poll();
}

// The shipped executable with a stored session, headless, against the fake service.
class WsThroughTheApp : public qarvo::testing::AppAgainstFakeService {
 protected:
  WsThroughTheApp() : AppAgainstFakeService("ws") {}
  void SetUp() override {
    AppAgainstFakeService::SetUp();
    if (HasFatalFailure()) return;
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    token = session::testing::token_expiring(static_cast<std::uint64_t>(now.count()) + 3600);
    store_session(token, static_cast<std::uint64_t>(now.count()) + 3600);
  }

  static std::string call(QarvoProcess& p, int callback, std::string_view cmd, const nlohmann::json& payload) {
    p.send_line(nlohmann::json{{"cmd", cmd}, {"callback", callback}, {"raw", false}, {"payload", payload}}.dump());
    auto line = p.wait_for_answer(callback);
    return line ? *line : std::string("no answer");
  }
  // How many of the page's event lines carry `payload`, after reading what has come.
  static std::size_t seen(QarvoProcess& p, const std::string& payload) {
    p.wait_for_line({"\u0001never"}, std::chrono::milliseconds(20));
    std::size_t n = 0;
    for (auto at = p.out().find(payload); at != std::string::npos; at = p.out().find(payload, at + 1)) ++n;
    return n;
  }

  std::string token;
};

TEST_F(WsThroughTheApp, ConnectFramesBothWaysAndAReconnectAfterTheServerCloses) {
  std::mutex mu;
  std::shared_ptr<WebSocketPeer> peer;
  std::vector<std::string> received;
  service.websocket(std::string(kWsPath), {.on_open =
                                               [&](const std::shared_ptr<WebSocketPeer>& p) {
                                                 std::lock_guard lock(mu);
                                                 peer = p;
                                               },
                                           .on_message =
                                               [&](const std::shared_ptr<WebSocketPeer>&, const WebSocketMessage& m) {
                                                 std::lock_guard lock(mu);
                                                 received.push_back(m.data);
                                               }});
  auto app = start();
  EXPECT_NE(call(*app, 1, "plugin:event|listen", {{"event", "api-ws://event"}, {"handler", 77}}).find("\"ok\":true"),
            std::string::npos);
  EXPECT_NE(call(*app, 2, "ws_status", nlohmann::json::object()).find(R"("ok":true,"raw":false,"value":false)"),
            std::string::npos)
      << app->out();
  EXPECT_NE(call(*app, 3, "ws_send", {{"payload", R"(["a","r",1])"}}).find("websocket not connected"),
            std::string::npos);
  EXPECT_NE(call(*app, 4, "ws_connect", nlohmann::json::object()).find("\"ok\":true"), std::string::npos);

  const std::string open = R"("payload":{"kind":"open"})";
  const std::string close = R"("payload":{"kind":"close","code":1000,"reason":"disconnected"})";
  ASSERT_TRUE(eventually([&] { return seen(*app, open) == 1; })) << app->out() << app->err();
  EXPECT_NE(call(*app, 5, "ws_status", nlohmann::json::object()).find(R"("ok":true,"raw":false,"value":true)"),
            std::string::npos);

  // The client may report the socket open before the server has handed over its side.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return peer != nullptr;
  }));
  {
    std::lock_guard lock(mu);
    peer->send_text(R"({"type":"t","b":1,"a":2})");
  }
  EXPECT_TRUE(eventually([&] {
    return seen(*app, R"("payload":{"kind":"message","data":"{\"a\":2,\"b\":1,\"type\":\"t\"}"})") == 1;
  })) << app->out();

  EXPECT_NE(
      call(*app, 6, "ws_send", {{"payload", R"({"type":"send","ref":"r1","data":{"y":1,"x":2}})"}}).find("\"ok\":true"),
      std::string::npos);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return received.size() == 1;
  }));
  EXPECT_EQ(received[0], R"({"data":{"x":2,"y":1},"ref":"r1","token":")" + token + R"(","type":"send"})");

  // The server ends the socket: the page hears "close", then "open" after the first back-off.
  {
    std::lock_guard lock(mu);
    peer->close(1001, "going away");
  }
  EXPECT_TRUE(eventually([&] { return seen(*app, close) >= 1; })) << app->out();
  EXPECT_TRUE(eventually([&] { return seen(*app, open) == 2; })) << app->out();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(), 0);
  // Neither the bearer token nor the frames reach the app's output or its log.
  for (const auto& text : {app->out(), app->err()}) {
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find("\"ref\":\"r1\""), std::string::npos);
  }
  // The service's thread stored the peer of the second socket under the lock.
  std::lock_guard lock(mu);
  peer.reset();
}

}  // namespace
}  // namespace qarvo::api_client::realtime::testing
