/*
 * Runs the HTTP plugin from the page's side against a local fake service. One request takes
 * several commands: fetch gives a rid, fetch_send waits for the head, and fetch_read_body is
 * called until it answers with no bytes. The fixture gives the plugin the service's CA and its
 * base URL as media origin, and the tests then check streaming, scope and cancelling.
 */
#include "plugins/http/http.hpp"
#include "tests/plugins/plugin_app.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;
using namespace std::chrono_literals;

namespace {

class HttpPluginTest : public PluginApp {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    plugins::http::HttpOptions options;
    options.client.extra_ca_pem = service.ca_pem();
    options.client.read_timeout = 5s;
    options.media_origin = service.base_url();
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(plugins::http::make_http_plugin(options));
    start(std::move(list));
  }
  void TearDown() override {
    // Opened before the app is torn down, so that a reply still held on the gate cannot keep the
    // shutdown waiting.
    gate->open();
    PluginApp::TearDown();
  }
  Json fetch(const std::string& path, Json extra = Json::object()) {
    extra["url"] = service.base_url() + path;
    return ok("plugin:http|fetch", extra);
  }
  // The whole body, piece by piece, until the empty answer that ends it.
  std::string read_body(const Json& rid, int* pieces = nullptr) {
    std::string body;
    // The bound keeps a body that never ends from looping forever; one of more than 100 pieces
    // would come back cut short.
    for (int i = 0; i < 100; ++i) {
      auto r = call("plugin:http|fetch_read_body", {{"rid", rid}});
      EXPECT_TRUE(r.ok && r.raw) << r.value.dump();
      if (!r.ok || r.bytes.empty()) break;
      if (pieces) ++*pieces;
      body.append(r.bytes.begin(), r.bytes.end());
    }
    return body;
  }

  FakeService service;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(HttpPluginTest, StreamsAnAllowedAnswerPieceByPiece) {
  service.route("POST", "/media/stream", [](const RecordedRequest&) {
    Reply r;
    r.headers = {{"x-answer", "yes"}};
    r.chunked = true;
    // The pauses keep the pieces apart on the wire, and their 200 ms in all stay far below the 5 s
    // read timeout.
    r.pieces = {{0ms, "first-"}, {100ms, "second-"}, {100ms, "third"}};
    return r;
  });
  // The body goes in as byte values: 104 and 105 are the "hi" that the service must record.
  auto rid = fetch("/media/stream", {{"method", "POST"}, {"headers", {{"x-asked", "1"}}}, {"body", {104, 105}}});
  auto head = ok("plugin:http|fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], service.base_url() + "/media/stream");
  bool seen = false;
  for (const auto& h : head["headers"]) seen |= h == Json::array({"x-answer", "yes"});
  EXPECT_TRUE(seen) << head.dump();
  int pieces = 0;
  EXPECT_EQ(read_body(head["rid"], &pieces), "first-second-third");
  // Two and not three, since neighbouring pieces may still arrive in one read.
  EXPECT_GE(pieces, 2) << "the body arrives as it comes, not in one piece";
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-asked"), "1");
  EXPECT_EQ(requests[0].body, "hi");
}

TEST_F(HttpPluginTest, AddressesOffTheScopeAreNeverContacted) {
  // Two of the refused addresses carry the service's own port, so a check of port and path alone
  // would let them through.
  const auto port = std::to_string(service.port());
  for (const std::string& url :
       std::vector<std::string>{"https://example.com/", "https://localhost:" + port + "/media/x",
                                "http://127.0.0.1:" + port + "/media/x", "file:///etc/passwd"})
    EXPECT_EQ(error("plugin:http|fetch", {{"url", url}}), "url not allowed on the configured scope: " + url);
  // A redirect out of the scope is not followed: its answer is the answer.
  service.route("GET", "/media/hop", [port](const RecordedRequest&) {
    return Reply::redirect(302, "https://localhost:" + port + "/media/x");
  });
  auto head = ok("plugin:http|fetch_send", {{"rid", fetch("/media/hop")}});
  EXPECT_EQ(head["status"], 302);
  // The one recorded request is the hop itself; the redirect's target is on the same port, so
  // following it would show up here.
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(HttpPluginTest, CancelEndsAWaitingSendAndABodyUnderWay) {
  service.route("GET", "/media/held", [gate = gate](const RecordedRequest&) {
    Reply r = Reply::text(200, "late");
    r.gate = gate;
    return r;
  });
  auto rid = fetch("/media/held");
  // Invoked without waiting, because the answer is held back by the gate and the cancel has to be
  // sent meanwhile.
  auto sending = page->invoke("plugin:http|fetch_send", Json{{"rid", rid}});
  // Makes sure the request has reached the service, so the cancel meets a send under way and not
  // one yet to start.
  ASSERT_TRUE(service.wait_for_requests(1));
  EXPECT_EQ(ok("plugin:http|fetch_cancel", {{"rid", rid}}), nullptr);
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
  auto sent = sending.get();
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.value, "Request cancelled");

  service.route("GET", "/media/stall", [](const RecordedRequest&) { return Reply::head_then_stall(1 << 20); });
  auto stalled = fetch("/media/stall");
  auto head = ok("plugin:http|fetch_send", {{"rid", stalled}});
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(ok("plugin:http|fetch_cancel_body", {{"rid", stalled}}), nullptr);
  // Cancelling the body also drops the rid: a later read is an error, not the empty answer that
  // marks a normal end.
  EXPECT_EQ(error("plugin:http|fetch_read_body", {{"rid", stalled}}), "no request " + stalled.dump());
}

}  // namespace
