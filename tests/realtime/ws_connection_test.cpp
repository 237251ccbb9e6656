// One connection life against the fake service's TLS websocket: the upgrade request,
// each fault of the upgrade answer, what inbound frames reach the broadcast, the wire
// form of outgoing frames, keep-alive and silence on the test's clock, and the ends in
// order (signed out, inactive) and out of order (server close, limits, wrong name).

#include "tests/realtime/realtime_test_util.hpp"

#include "api_client/realtime/proxy.hpp"

#include <map>

namespace qarvo::api_client::realtime::testing {
namespace {

// Checks the pure helpers around a connection first (address, durations, inbound filter, wire
// text, proxy choice) and then single connection lives against the fake service. A Life takes the
// client's parts, is started on the runtime and ends with a text: "ok" after signing out or
// turning inactive, otherwise the error's display text. The parts can be taken from a client only
// once, so a second life on the same client is given those of the first. Frames reach the test
// through the broadcast, to which it must subscribe before the life starts. Time passes only when
// a test advances the clock.
class WsConnection : public RealtimeTest {};

TEST(WsUrl, FromTheApiBase) {
  // Surrounding spaces and trailing slashes go, https becomes wss and http becomes ws, and another
  // scheme is left as it is. An empty base yields a host under .invalid, a domain reserved so that
  // it never resolves.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://api.example.com", "wss://api.example.com/api/v1/ws"},
      {"  https://api.example.com///  ", "wss://api.example.com/api/v1/ws"},
      {"http://127.0.0.1:8080/", "ws://127.0.0.1:8080/api/v1/ws"},
      {"ftp://x", "ftp://x/api/v1/ws"},
      {"", "wss://unconfigured.invalid/api/v1/ws"},
  };
  for (auto [base, url] : cases) EXPECT_EQ(ws_url(base), url) << base;
}

TEST(WsDebugSeconds, WholeSecondsThenTheFractionWithoutTrailingZeros) {
  // Trailing zeros of the fraction are dropped but leading ones kept: 35200 ms gives 35.2s, while
  // one nanosecond over 35 s needs all nine digits.
  EXPECT_EQ(debug_seconds(36s), "36s");
  EXPECT_EQ(debug_seconds(35200ms), "35.2s");
  EXPECT_EQ(debug_seconds(40001ms), "40.001s");
  EXPECT_EQ(debug_seconds(35s + 1ns), "35.000000001s");
}

TEST(WsInbound, OnlyObjectsWithAStringTypeWithinTheDepthLimit) {
  // The object itself is one level, so levels - 1 arrays go inside it; nested(128) is an object
  // around 127 arrays.
  auto nested = [](int levels) {
    // An object holding arrays, `levels` containers deep in all.
    return R"({"type":"d","v":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // 128 levels are the most that pass and 129 fail. Text after the object is refused unless it is
  // blank, and an array is refused however shallow it is.
  const std::pair<std::string, bool> cases[] = {
      {R"({"type":"x","n":1})", true},
      {R"(  {"type":"x"}  )", true},
      {"[1,2]", false},
      {R"({"type":5})", false},
      {"not json", false},
      {R"({"type":"x"} {})", false},
      {nested(128), true},
      {nested(129), false},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {R"({"type":"s","v":")" + std::string(200, '[') + R"(\"{{"})", true},
      // Objects closing at the outermost level do not reopen it.
      {std::string(128, '[') + std::string(128, ']'), false},
  };
  for (const auto& [text, accepted] : cases) EXPECT_EQ(accept_inbound_text(text).has_value(), accepted) << text;
  auto frame = accept_inbound_text(R"({"type":"x","n":1})");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame_type, "x");
  // The broadcast carries the frame written anew, with sorted keys, not the server's own bytes: n
  // now comes before type.
  EXPECT_EQ(frame->text, R"({"n":1,"type":"x"})");
}

// A message at the inbound cap made of small objects: the reader's cost must stay linear in
// the message (a quadratic one freezes the realtime loop for most of a minute).
TEST(WsInbound, AMessageOfManySmallObjectsIsReadInOnePass) {
  // The opening takes 20 bytes and each "{}," adds 3, so the loop stops at 1048568 bytes with
  // 349516 objects. The closing 4 bytes bring it to 1048572, just under 2^20 = 1048576.
  std::string text = R"({"type":"many","v":[)";
  while (text.size() < (1u << 20) - 8) text += "{},";
  // The last object has no comma after it, which keeps the array valid JSON.
  text += "{}]}";
  auto frame = accept_inbound_text(text);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->frame_type, "many");
  EXPECT_GT(nlohmann::json::parse(frame->text)["v"].size(), 300000u);
}

TEST(WsOutgoing, KeysSortedAtEveryDepthWithoutSpaces) {
  // The token is added when the frame is written and sorts between ref and type. An empty ref is
  // still sent, and objects inside arrays are sorted too.
  OutgoingFrame frame{"send", "", nlohmann::json::parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":1.5}})")};
  EXPECT_EQ(outgoing_wire_text(frame, "T"),
            R"({"data":{"a":{"c":1.5,"z":[{"x":2,"y":1}]},"b":1},"ref":"","token":"T","type":"send"})");
}

TEST(WsProxy, FromTheEnvironmentAsTheHttpClientReadsIt) {
  std::map<std::string, std::string> env;
  // Captures env by reference, so each change to the map below counts from the next lookup on.
  EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_FALSE(proxy_for(true, "api.example.com", lookup));
  // Used for secure connections even though the proxy itself is reached over http. The user part
  // of the address turns into a ready Basic authorization value and is left out of the host.
  env["https_proxy"] = "http://user:pw@proxy.local:3128/";
  auto p = proxy_for(true, "api.example.com", lookup);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "proxy.local");
  EXPECT_EQ(p->port, "3128");
  EXPECT_EQ(p->authorization, "Basic dXNlcjpwdw==");
  EXPECT_FALSE(proxy_for(false, "api.example.com", lookup)) << "plain ws reads http_proxy only";
  // The space after the comma is ignored. The entry with a leading dot covers api.example.com but
  // not example.org, which still goes through the proxy; "*" further down turns it off for that
  // host too.
  env["no_proxy"] = "localhost, .example.com";
  EXPECT_FALSE(proxy_for(true, "api.example.com", lookup));
  EXPECT_TRUE(proxy_for(true, "example.org", lookup));
  env["no_proxy"] = "*";
  EXPECT_FALSE(proxy_for(true, "example.org", lookup));
}

TEST_F(WsConnection, UpgradeCarriesTheDefaultHeadersInOrderThenTheOffer) {
  service.websocket(std::string(kWsPath));
  auto c = signed_in();
  // Takes the parts out of the client, so no supervisor can run for it at the same time.
  Life life(c);
  life.start(runtime);
  ASSERT_TRUE(eventually([&] { return life.connected(); }));
  auto ups = upgrades();
  ASSERT_EQ(ups.size(), 1u);
  std::vector<std::string> names;
  // Headers that belong to the handshake itself are left out, as their place is not under test;
  // the rest must match in number and order. Names are lowercased through unsigned char because
  // tolower is undefined for negative values.
  for (auto& h : ups[0].headers) {
    auto n = h.name;
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (n != "host" && n != "upgrade" && n != "connection" && n != "sec-websocket-key" && n != "sec-websocket-version")
      names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"authorization", "l-time-zone", "l-qarvo-roles", "l-device-info", "accept",
                                             "user-agent", "l-locale", "accept-language", "accept-encoding",
                                             "sec-websocket-extensions"}));
  EXPECT_EQ(ups[0].header("authorization"), "Bearer " + token());
  EXPECT_EQ(ups[0].header("l-qarvo-roles"), "[FREE]");
  EXPECT_EQ(ups[0].header("sec-websocket-extensions"), "permessage-deflate");
  EXPECT_EQ(ups[0].header("sec-websocket-version"), "13");
  EXPECT_TRUE(ups[0].tls);

  // Signing out is an orderly end, so the life reports "ok" and not an error.
  runtime.block_on(session::sign_out(c));
  EXPECT_EQ(life.outcome(), "ok");
}

TEST_F(WsConnection, ACompressionAnswerClearsTheOfferForTheNextLives) {
  int answered = 0;
  // The first upgrade gets the faked answer; from the second on, nullopt lets the service accept
  // as usual.
  service.websocket(std::string(kWsPath), {.on_upgrade = [&](const RecordedRequest&) -> std::optional<Reply> {
                      if (answered++ > 0) return std::nullopt;
                      // This answer lacks the other required headers as well, yet the error names
                      // compression, so the extension has to be looked at before them.
                      return switching({{"sec-websocket-extensions", "permessage-deflate"}});
                    }});
  auto c = signed_in();
  Life life(c);
  life.start(runtime);
  EXPECT_EQ(life.outcome(), "HTTP error: server negotiated permessage-deflate; retrying without the offer");
  EXPECT_FALSE(life.offer_deflate);
  EXPECT_FALSE(life.connected());

  // The first life has ended, so its parts can be handed on; the client no longer holds any to
  // take.
  Life next(c, life.parts());
  // A new Life starts with the offer on, so the cleared flag must be carried over by hand.
  next.offer_deflate = life.offer_deflate;
  next.start(runtime);
  ASSERT_TRUE(eventually([&] { return next.connected(); }));
  auto ups = upgrades();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_FALSE(ups[1].header("sec-websocket-extensions"));
  client_set_active(c, false);
  EXPECT_EQ(next.outcome(), "ok");
}

TEST_F(WsConnection, EachFaultOfTheUpgradeAnswerHasItsText) {
  using Answer = std::function<Reply(const RecordedRequest&)>;
  // Works out the right accept key from the request, so a case can be correct up to the one fault
  // it is about.
  auto key_of = [](const RecordedRequest& r) { return accept_key(*r.header("sec-websocket-key")); };
  // Each 101 answer has what the check before it needs: "Upgrade" passes as connection value in
  // either case, while "WebSocket" is refused, since the upgrade value is compared exactly. The
  // first case is no 101 at all, and its body goes into the text.
  const std::pair<Answer, std::string> cases[] = {
      {[](const RecordedRequest&) { return Reply::text(401, "token rejected"); },
       "unexpected status code: token rejected"},
      {[&](const RecordedRequest& r) {
         return switching({{"upgrade", "websocket"}, {"sec-websocket-accept", key_of(r)}});
       },
       "missing connection header"},
      {[&](const RecordedRequest& r) {
         return switching({{"connection", "Upgrade"}, {"upgrade", "WebSocket"}, {"sec-websocket-accept", key_of(r)}});
       },
       "invalid upgrade header"},
      {[](const RecordedRequest&) {
         return switching({{"connection", "upgrade"}, {"upgrade", "websocket"}});
       },
       "missing accept key"},
      {[](const RecordedRequest&) {
         return switching({{"connection", "upgrade"}, {"upgrade", "websocket"}, {"sec-websocket-accept", "bm9wZQ=="}});
       },
       "invalid accept key: bm9wZQ=="},
      {[&](const RecordedRequest& r) {
         return switching({{"connection", "upgrade"},
                           {"upgrade", "websocket"},
                           {"sec-websocket-accept", key_of(r)},
                           {"sec-websocket-protocol", "chat"}});
       },
       "invalid protocol"},
  };
  for (const auto& [answer, text] : cases) {
    auto c = signed_in();
    // Registers the path again for each case, with the answer captured by value so that the
    // handler doesn't depend on the loop variable.
    service.websocket(std::string(kWsPath),
                      {.on_upgrade = [answer](const RecordedRequest& r) -> std::optional<Reply> { return answer(r); }});
    Life life(c);
    // The offer is off, so compression plays no part in these answers.
    life.offer_deflate = false;
    life.start(runtime);
    EXPECT_EQ(life.outcome(), "HTTP error: WS upgrade failed: " + text);
    EXPECT_FALSE(life.connected());
    // A refused upgrade is not a refused token: the session stays as it was.
    EXPECT_TRUE(session::session_state(c)->current_session());
  }
}

TEST_F(WsConnection, NoSessionMeansNoConnection) {
  service.websocket(std::string(kWsPath));
  auto c = client(std::nullopt);
  Life life(c);
  life.start(runtime);
  EXPECT_EQ(life.outcome(), "auth error: not signed in");
  // The missing session is noticed before dialling: not even a TCP connection reaches the service.
  EXPECT_EQ(service.accepted_connections(), 0u);
}

TEST_F(WsConnection, ACertificateForAnotherNameIsRefused) {
  service.websocket(std::string(kWsPath));
  auto o = options();
  o.endpoint.api_base = service.host_url("elsewhere.example");
  // Points the other name at the fake service, so the connection does get there and fails on the
  // certificate's name, not on the lookup.
  o.endpoint.resolve = {service.resolve_entry("elsewhere.example")};
  auto made = session::new_session_client(runtime.blocking_executor(), session::testing::test_device(),
                                          session_with(token(), kNow + 3600), env(), o);
  ASSERT_TRUE(made.ok());
  Life life(made.value());
  life.start(runtime);
  auto outcome = life.outcome();
  // Only the start is compared, because what follows comes from the layers below.
  EXPECT_TRUE(outcome.starts_with("HTTP error: WS connect failed: ")) << outcome;
  // The handshake failed, so the upgrade request with its bearer token was never sent.
  EXPECT_TRUE(upgrades().empty());
}

TEST_F(WsConnection, InboundFramesReachTheBroadcastOnlyWhenAccepted) {
  // The first four must be dropped: an array, a type that is no string, no JSON, and a binary
  // message whose content would pass as text. None of them may end the connection.
  service.websocket(std::string(kWsPath), {.on_open = [](const std::shared_ptr<WebSocketPeer>& peer) {
                      peer->send_text("[1,2]");
                      peer->send_text(R"({"type":5})");
                      peer->send_text("not json");
                      peer->send_binary(R"({"type":"binary"})");
                      peer->send_text(R"({"type":"x","n":1})");
                      peer->send_text(R"({"type":"last"})");
                    }});
  auto c = signed_in();
  // Subscribed before the life starts, as the broadcast keeps nothing for those who come later.
  auto frames = c.ws->inbound_frames.subscribe();
  Life life(c);
  life.start(runtime);
  std::vector<std::string> seen;
  // Messages arrive in order, so once "last" is in, the ones before it have been judged and none
  // can turn up late.
  ASSERT_TRUE(eventually([&] {
    while (auto got = frames.try_recv())
      if (got->value) seen.push_back(got->value->text);
    return seen.size() >= 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"n":1,"type":"x"})", R"({"type":"last"})"}));
  client_set_active(c, false);
  EXPECT_EQ(life.outcome(), "ok");
}

TEST_F(WsConnection, WhatTheServerEndsWith) {
  // The second message is 1048577 bytes, one more than 2^20. The third is a text message that is
  // not valid UTF-8.
  const std::pair<std::function<void(const std::shared_ptr<WebSocketPeer>&)>, std::string> cases[] = {
      {[](const std::shared_ptr<WebSocketPeer>& p) { p->close(1000, "bye"); },
       "HTTP error: WS connection closed by server"},
      // Over the limit: the stream fails the connection; its text may be that of the
      // teardown that follows, as the server is still sending.
      {[](const std::shared_ptr<WebSocketPeer>& p) { p->send_text(std::string(1'048'577, 'a')); }, "HTTP error: "},
      {[](const std::shared_ptr<WebSocketPeer>& p) { p->send_text("\xff\xfe"); }, "HTTP error: "},
  };
  for (const auto& [then, text] : cases) {
    auto c = signed_in();
    service.websocket(std::string(kWsPath), {.on_open = then});
    Life life(c);
    life.start(runtime);
    auto outcome = life.outcome();
    EXPECT_TRUE(outcome.starts_with(text)) << outcome;
    // Limits and protocol faults end with the read failure's own text, not as a close.
    EXPECT_EQ(outcome == "HTTP error: WS connection closed by server", text.ends_with("server")) << outcome;
  }
}

TEST_F(WsConnection, QueuedFramesGoOutWithTheTokenOfTheMoment) {
  // The handler runs on the service's side, so received is shared and needs the lock.
  std::mutex mu;
  std::vector<std::string> received;
  service.websocket(std::string(kWsPath),
                    {.on_message = [&](const std::shared_ptr<WebSocketPeer>&, const WebSocketMessage& m) {
                      std::lock_guard lock(mu);
                      received.push_back(m.data);
                    }});
  auto c = signed_in();
  // Queued before any connection: the queue outlives lives.
  ASSERT_EQ(c.ws->outgoing_frames->try_put({"send", "", nlohmann::json::parse(R"({"b":1,"a":2})")}),
            OutgoingQueue::Put::queued);
  Life life(c);
  life.start(runtime);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return received.size() == 1;
  }));
  // The queued frame held no token; the life put in the session's token while writing it.
  EXPECT_EQ(received[0], R"({"data":{"a":2,"b":1},"ref":"","token":")" + token() + R"(","type":"send"})");
  runtime.block_on(session::sign_out(c));
  EXPECT_EQ(life.outcome(), "ok");
}

// Reading and writing share the socket: a server pushing a stream of frames neither holds
// back nor reorders what the UI queued meanwhile, and the life still ends in order while
// both directions are busy.
TEST_F(WsConnection, QueuedFramesKeepTheirOrderWhileTheServerStreams) {
  constexpr int kPushed = 3000;
  // The service reads the last frames sent while the session ends on its own thread, after
  // this body may have returned: what its handlers write lives as long as they do.
  struct Seen {
    // Guards both refs and peer.
    std::mutex mu;
    std::vector<std::string> refs;
    // Kept from on_open so that the test body can push a second burst later.
    std::shared_ptr<WebSocketPeer> peer;
  };
  auto seen = std::make_shared<Seen>();
  // Short names for the body; the local shared pointer keeps what they refer to alive.
  auto& mu = seen->mu;
  auto& refs = seen->refs;
  auto& peer = seen->peer;
  service.websocket(std::string(kWsPath),
                    {.on_open =
                         [seen](const std::shared_ptr<WebSocketPeer>& p) {
                           {
                             // Held just for the assignment, so the test can look at refs while
                             // the long burst is being sent.
                             std::lock_guard lock(seen->mu);
                             seen->peer = p;
                           }
                           for (int i = 0; i < kPushed; ++i)
                             p->send_text(R"({"type":"push","i":)" + std::to_string(i) + "}");
                         },
                     .on_message =
                         [seen](const std::shared_ptr<WebSocketPeer>&, const WebSocketMessage& m) {
                           std::lock_guard lock(seen->mu);
                           seen->refs.push_back(nlohmann::json::parse(m.data)["ref"].get<std::string>());
                         }});
  auto c = signed_in();
  auto frames = c.ws->inbound_frames.subscribe();
  Life life(c);
  life.start(runtime);
  ASSERT_TRUE(eventually([&] { return life.connected(); }));
  std::vector<std::string> sent;
  // Three times what the queue holds, so the life has to drain it while it is reading the stream.
  for (int i = 0; i < 3 * static_cast<int>(kOutgoingCapacity); ++i) {
    sent.push_back("r" + std::to_string(i));
    // A full queue refuses the frame without keeping it, so trying again can't send it twice.
    ASSERT_TRUE(eventually([&] {
      return c.ws->outgoing_frames->try_put({"send", sent.back(), nlohmann::json::object()}) ==
             OutgoingQueue::Put::queued;
    }));
  }
  // Waits for the number first; the order is compared afterwards, when nothing more is due.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return refs.size() == sent.size();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(refs, sent);
  }
  // Numbers may skip after a lag but must not go back. The check on received lets the first frame
  // through, since its number may be 0 and would not exceed the initial last.
  std::uint64_t last = 0, received = 0;
  bool in_order = true;
  ASSERT_TRUE(eventually([&] {
    while (auto got = frames.try_recv()) {
      if (!got->value) continue;  // a lag report: the test read too slowly, not a fault
      auto i = nlohmann::json::parse(got->value->text)["i"].get<std::uint64_t>();
      in_order = in_order && (received == 0 || i > last);
      last = i;
      ++received;
    }
    // The final number, 2999, must arrive even if earlier ones were lost to lag.
    return last == kPushed - 1;
  }));
  EXPECT_TRUE(in_order);

  // Still streaming in both directions when the session ends.
  {
    std::lock_guard lock(mu);
    for (int i = 0; i < kPushed; ++i) peer->send_text(R"({"type":"more"})");
  }
  // Results are ignored: this only keeps the writer busy, and a full queue serves that as well.
  for (int i = 0; i < static_cast<int>(kOutgoingCapacity); ++i)
    static_cast<void>(c.ws->outgoing_frames->try_put({"send", "late", nlohmann::json::object()}));
  runtime.block_on(session::sign_out(c));
  // Neither the unread burst nor the frames still queued may turn an orderly end into an error.
  EXPECT_EQ(life.outcome(), "ok");
}

TEST_F(WsConnection, PingsKeepAnAnsweringServerAliveAndSilenceEndsTheLife) {
  service.websocket(std::string(kWsPath));
  auto c = signed_in();
  Life answering(c);
  answering.start(runtime);
  ASSERT_TRUE(eventually([&] { return answering.connected(); }));
  // Six steps of 10 s make 60 s, well past the 40 s at which a silent server is given up.
  for (int i = 0; i < 6; ++i) {
    // The life must be asleep on the clock before it is advanced, or the step would not wake it.
    ASSERT_TRUE(ticking());
    clock.advance(10s);
    // The pong is in once the life waits for its next tick again with a fresh sign of life.
    ASSERT_TRUE(ticking());
    // The pong travels over a real socket, which the test's clock doesn't govern, so it gets some
    // real time.
    std::this_thread::sleep_for(50ms);
  }
  // The message is evaluated only if the check fails, so outcome() does not use up the result
  // here.
  EXPECT_FALSE(answering.finished()) << answering.outcome();
  client_set_active(c, false);
  EXPECT_EQ(answering.outcome(), "ok");
  // Must be active again, as an inactive client would end the next life in order before the
  // silence could.
  client_set_active(c, true);

  // Accepts the upgrade but doesn't answer pings, so the handshake is the last sign of life.
  service.websocket(std::string(kWsPath), {.silent = true});
  Life silent(c, answering.parts());
  silent.start(runtime);
  ASSERT_TRUE(eventually([&] { return silent.connected(); }));
  // Found alive at 0, 10, 20 and 30 s; the fourth step reaches 40 s and ends it.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(ticking());
    EXPECT_FALSE(silent.finished()) << "still alive after " << i * 10 << " s";
    clock.advance(10s);
  }
  EXPECT_EQ(silent.outcome(), "HTTP error: WS silent for 40s, reconnecting");
}

}  // namespace
}  // namespace qarvo::api_client::realtime::testing
