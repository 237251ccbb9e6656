// The websocket commands on the app's state with a client against the fake service:
// the strict frame reader's texts, the refusals of ws_send, the app and client flags of
// set_app_active, and ws_reconnect's rebuild, its inactive no-op and its 3 s limit.

#include "tests/realtime/realtime_test_util.hpp"

#include "api_client/realtime/frame_reader.hpp"
#include "src/features/realtime/ws_commands.hpp"

namespace qarvo::api_client::realtime::testing {
namespace {

namespace cmd = app::realtime;
using app::AppError;
using app::Json;

// Calls the websocket commands directly on an AppState and compares each answer as text: "ok", or
// the error's JSON as the UI would get it. The state starts without a client; install_in_state
// adds one that shares its queue and flags with the test's copy, so effects can be read from
// either side. pretend_connected fakes a live connection for the tests that need no server, and
// the reconnect test uses the real one. Whether the HTTP client was rebuilt is told by comparing
// contexts before and after.
std::string message_of(const app::CommandResult<Json>& r) {
  if (r) return "ok";
  return app::app_error_to_json(r.error()).dump();
}

class WsCommands : public RealtimeTest {
 protected:
  // The returned client and the one in the state share their websocket parts, so a frame sent
  // through the state can be counted on the returned copy.
  ApiClient install_in_state() {
    auto c = signed_in();
    state.replace_api_client(c);
    return c;
  }
  // Marks the client connected without a connection: the flag's writer as a supervisor
  // would hold it.
  void pretend_connected(const ApiClient& c) {
    // The task state must still be in the client, so this can be called once per client and not
    // after ws_connect has started a supervisor. Moving it out under task_mu and then resetting it
    // follows what a supervisor's start does.
    std::lock_guard lock(c.ws->task_mu);
    writer = std::make_shared<WsTaskState>(std::move(*c.ws->ws_task_state));
    c.ws->ws_task_state.reset();
    writer->connected.send(true);
  }
  // Two equal contexts mean that the HTTP client was kept, two different ones that it was rebuilt.
  ContextRef context_of(const ApiClient& c) { return runtime.block_on(read_client_context(c)); }

  app::AppState state;
  // Owns the sending side of the connected flag for as long as the test runs; nothing reads the
  // queue on its behalf.
  std::shared_ptr<WsTaskState> writer;
};

TEST(WsFrameReader, TheUisFramesAndTheReadersTexts) {
  // An object may have its keys in any order and extra ones, which are skipped but still have to
  // parse; an array gives type, ref and data by position. Positions count from 1 and restart on
  // each line: the object without data is 22 characters long and the fault is found at its closing
  // brace, hence column 22.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"a","ref":"r","data":null})", "ok"},
      {R"(["a","r",{}])", "ok"},
      {R"( {"data":[1],"extra":{"x":[true]},"ref":"","type":"a"} )", "ok"},
      {R"({"type":"a","ref":"r"})", "missing field `data` at line 1 column 22"},
      {"{\"type\":\"a\",\n\"data\":1}", "missing field `ref` at line 2 column 9"},
      {R"({"type":"a","type":"b","ref":"r","data":1})", "duplicate field `type` at line 1 column 19"},
      {R"({"type":"a","ref":"r","data":1,"data":2})", "duplicate field `data` at line 1 column 38"},
      {"5", "invalid type: integer `5`, expected struct OutgoingFrame at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct OutgoingFrame at line 1 column 3"},
      {R"({"type":5,"ref":"r","data":1})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"type":"a","ref":null,"data":1})", "invalid type: null, expected a string at line 1 column 22"},
      {R"(["a","r"])", "invalid length 2, expected struct OutgoingFrame with 3 elements at line 1 column 9"},
      {R"(["a","r",1,2])", "trailing characters at line 1 column 12"},
      {R"({"type":"a","ref":"r","data":1} x)", "trailing characters at line 1 column 33"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"type":"a","ref":"r","data":)", "EOF while parsing a value at line 1 column 29"},
      {R"({"type":"a","ref":"r","data":{"x":}})", "expected value at line 1 column 35"},
      {R"({"type":"a","ref":"r","data":1,"other":tru})", "expected ident at line 1 column 43"},
  };
  for (auto [payload, expected] : cases) {
    auto read = read_outgoing_frame(payload);
    EXPECT_EQ(read ? std::string("ok") : read.error(), expected) << payload;
  }
  // The payload is compared as JSON, so the order of a and b plays no part.
  auto frame = read_outgoing_frame(R"(["t","r",{"b":1,"a":[null]}])");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame.value(), (OutgoingFrame{"t", "r", nlohmann::json::parse(R"({"a":[null],"b":1})")}));
}

TEST_F(WsCommands, WsSendRefusesBeforeAnythingIsQueued) {
  // The payload is judged first, even without a client.
  EXPECT_EQ(message_of(cmd::ws_send(state, "{")),
            R"({"kind":"Http","message":"invalid outgoing ws frame: EOF while parsing an object at line 1 column 1"})");
  // A well-formed frame gets past the reader, so now the absence of a client is what is reported.
  EXPECT_EQ(message_of(cmd::ws_send(state, R"(["a","r",1])")), R"({"kind":"NotInitialized"})");
  auto c = install_in_state();
  EXPECT_EQ(message_of(cmd::ws_send(state, R"(["a","r",1])")),
            R"({"kind":"Http","message":"websocket not connected"})");
  EXPECT_EQ(c.ws->outgoing_frames->size(), 0u);
  EXPECT_EQ(cmd::ws_status(state).value(), Json(false));

  pretend_connected(c);
  EXPECT_EQ(cmd::ws_status(state).value(), Json(true));
  // Nobody takes frames out, so 64 fill the queue; the next one is refused and the size stays at
  // 64.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(message_of(cmd::ws_send(state, R"(["a","r",1])")), "ok") << i;
  EXPECT_EQ(message_of(cmd::ws_send(state, R"(["a","r",1])")),
            R"({"kind":"Http","message":"websocket send failed: no available capacity"})");
  EXPECT_EQ(c.ws->outgoing_frames->size(), 64u);
}

TEST_F(WsCommands, SetAppActiveStoresTheAppFlagFirstAndRebuildsOnlyFromInactive) {
  // Without a client the command fails, yet the app flag must be stored, so that it is right when
  // a client comes later.
  auto missing = runtime.block_on(cmd::set_app_active(state, false));
  EXPECT_EQ(message_of(missing), R"({"kind":"NotInitialized"})");
  EXPECT_FALSE(state.app_active().load());

  auto c = install_in_state();
  const auto first = context_of(c);
  // The app flag goes from false to true here, but the client was active all along. The client's
  // flag decides about the rebuild.
  EXPECT_EQ(message_of(runtime.block_on(cmd::set_app_active(state, true))), "ok");
  EXPECT_EQ(context_of(c), first) << "already active: the HTTP client stays";
  EXPECT_EQ(message_of(runtime.block_on(cmd::set_app_active(state, false))), "ok");
  EXPECT_FALSE(client_is_active(c));
  EXPECT_EQ(message_of(runtime.block_on(cmd::set_app_active(state, true))), "ok");
  EXPECT_TRUE(client_is_active(c));
  EXPECT_NE(context_of(c), first) << "back from inactive: a fresh HTTP client";
}

TEST_F(WsCommands, WsReconnectDoesNothingWhileTheAppIsInactive) {
  auto c = install_in_state();
  // Set directly, not through set_app_active, so that the client's own flag stays on and the two
  // disagree.
  state.app_active().store(false);
  const auto first = context_of(c);
  EXPECT_EQ(message_of(runtime.block_on(cmd::ws_reconnect(state, clock))), "ok");
  EXPECT_EQ(context_of(c), first);
  EXPECT_TRUE(client_is_active(c)) << "the client's flag is left alone";
}

TEST_F(WsCommands, WsReconnectBringsTheSocketDownAndUpOverAFreshClient) {
  service.websocket(std::string(kWsPath));
  auto c = install_in_state();
  // Answers before the connection is up, hence the wait that follows.
  EXPECT_EQ(message_of(cmd::ws_connect(state, runtime.connection_executor())), "ok");
  ASSERT_TRUE(eventually([&] { return client_connected(c); }));
  const auto first = context_of(c);
  // The test's clock stands still here, so the 3 s limit can't strike: the command has to see the
  // socket go down.
  EXPECT_EQ(message_of(runtime.block_on(cmd::ws_reconnect(state, clock))), "ok");
  EXPECT_NE(context_of(c), first);
  // The second upgrade must arrive on a new connection, not be a repeat on the old one.
  EXPECT_TRUE(eventually([&] { return upgrades().size() == 2 && client_connected(c); }));
  EXPECT_EQ(upgrades()[0].connection_id == upgrades()[1].connection_id, false);
}

TEST_F(WsCommands, WsReconnectGivesUpAfterThreeSecondsWithTheFlagsAgreeing) {
  auto c = install_in_state();
  pretend_connected(c);  // nobody will ever store false
  const auto first = context_of(c);
  std::promise<app::CommandResult<Json>> done;
  auto answer = done.get_future();
  // State, clock and promise are parameters, not captures: the lambda object is gone after this
  // statement, while the parameters live on in the coroutine's frame.
  runtime.spawn([](app::AppState& s, rt::Clock& clk, std::promise<app::CommandResult<Json>> p) -> rt::Task<void> {
    p.set_value(co_await cmd::ws_reconnect(s, clk));
  }(state, clock, std::move(done)));
  // The limit counts from the moment the command begins to sleep. Advancing the clock before that
  // would not bring it closer.
  ASSERT_TRUE(ticking());
  EXPECT_FALSE(client_is_active(c)) << "turned off to bring the socket down";
  // At 2.999 s there must be no answer yet; the last millisecond makes it 3 s and releases it. The
  // waits on the future are in real time.
  clock.advance(3s - 1ms);
  EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(message_of(answer.get()), R"({"kind":"Http","message":"WS did not go down in time"})");
  // The client must not be left inactive after the failure, or it would disagree with the app
  // flag.
  EXPECT_TRUE(client_is_active(c));
  EXPECT_EQ(context_of(c), first) << "no rebuild after the limit";
}

}  // namespace
}  // namespace qarvo::api_client::realtime::testing
