// The request and fetch_external commands called the way the page calls them, against
// the fake service: the answer map's bytes, method and body checks, the external route,
// upload progress, and what needs an installed client.

#include "tests/request/rest_harness.hpp"

namespace qarvo::app::rest_testing {
namespace {

// The status and the body length are written in the shortest MessagePack form that fits, so the
// expected bytes change with their size. A 404 is still a successful call that carries its status.
TEST_F(RestCommands, AnswerMapBytesForAnyStatusAndBodyLength) {
  service.route("GET", "/api/v1/empty", [](const RecordedRequest&) { return Reply{204}; });
  service.route("GET", "/api/v1/missing", [](const RecordedRequest&) { return Reply::text(404, "nope"); });
  service.route_prefix("GET", "/api/v1/len/", [](const RecordedRequest& r) {
    // The prefix "/api/v1/len/" is 12 characters long, so the path ending in 255 leaves "255", the
    // length to send.
    return Reply::text(200, std::string(std::stoul(r.path.substr(12)), 'q'), "application/octet-stream");
  });

  auto empty = request({{"method", "GET"}, {"path", "/api/v1/empty"}});
  ASSERT_TRUE(empty.ok) << empty.value;
  ASSERT_TRUE(empty.raw);
  // The first 0xcc marks a one-byte unsigned integer and the second is its value, 204. An empty
  // body is still present, as binary data of length zero (0xc4 0x00).
  auto expected = map_head({0xcc, 0xcc});
  expected.insert(expected.end(), {0xc4, 0x00});
  EXPECT_EQ(empty.bytes, expected);

  auto missing = request({{"method", "GET"}, {"path", "/api/v1/missing"}});
  ASSERT_TRUE(missing.ok) << missing.value;
  // 404 does not fit in one byte, so 0xcd announces two: 0x0194 = 256 + 148.
  expected = map_head({0xcd, 0x01, 0x94});
  expected.insert(expected.end(), {0xc4, 0x04, 'n', 'o', 'p', 'e'});
  EXPECT_EQ(missing.bytes, expected);

  // The lengths sit on both sides of each change of form: 255 is the last with a one-byte length,
  // 256 the first with two, 65,535 the last with two and 65,536 the first with four.
  struct Row {
    std::size_t length;
    Bytes bin_head;
  } rows[] = {{255, {0xc4, 0xff}},
              {256, {0xc5, 0x01, 0x00}},
              {65'535, {0xc5, 0xff, 0xff}},
              {65'536, {0xc6, 0x00, 0x01, 0x00, 0x00}}};
  for (auto& row : rows) {
    auto got = request({{"method", "GET"}, {"path", "/api/v1/len/" + std::to_string(row.length)}});
    ASSERT_TRUE(got.ok) << row.length;
    auto head = map_head({0xcc, 0xc8});
    head.insert(head.end(), row.bin_head.begin(), row.bin_head.end());
    // Checked before the comparison, which reads head.size() bytes from the answer, and before
    // back(), which needs a byte to be there.
    ASSERT_EQ(got.bytes.size(), head.size() + row.length) << row.length;
    EXPECT_TRUE(std::equal(head.begin(), head.end(), got.bytes.begin())) << row.length;
    EXPECT_EQ(got.bytes.back(), 'q');
  }
}

// The method is judged before the route is chosen: a service path and an external address give the
// same error. A good method keeps its case, so "get" is not raised to "GET", and a less common one
// such as PURGE passes.
TEST_F(RestCommands, MethodsMustBeTokensAndAreSentAsWritten) {
  service.route("*", "/api/v1/m", [](const RecordedRequest&) { return Reply{200}; });
  // Empty, with a space, with a line break and with a bracket: none of them is an HTTP token.
  for (std::string bad : {"", "GE T", "GET\n", "G(ET"}) {
    for (std::string path : {"/api/v1/m", "https://127.0.0.1:1/x"}) {
      auto r = request({{"method", bad}, {"path", path}});
      EXPECT_FALSE(r.ok) << bad;
      EXPECT_EQ(r.value, error_json(AppError{app_error::Api{400, "bad_request", "Invalid method: " + bad}})) << bad;
    }
  }
  EXPECT_EQ(service.requests().size(), 0u);
  ASSERT_TRUE(request({{"method", "get"}, {"path", "/api/v1/m"}}).ok);
  ASSERT_TRUE(request({{"method", "PURGE"}, {"path", "/api/v1/m"}}).ok);
  auto rec = service.requests();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].method, "get");
  EXPECT_EQ(rec[1].method, "PURGE");
}

TEST_F(RestCommands, JsonBodiesAreParsedAndSentCompactly) {
  service.route("POST", "/api/v1/j", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  // The body has spaces, unsorted keys and "b" twice. It goes out parsed and written anew: no
  // spaces, keys in order, and the last "b" (3) winning over the first (1).
  auto ok = request({{"method", "POST"},
                     {"path", "/api/v1/j"},
                     {"body", byte_array(R"( { "b" : 1 , "a" : [ 2 ], "b": 3 } )")},
                     {"signed", true},
                     {"onProgress", "__CHANNEL__:3"}});
  ASSERT_TRUE(ok.ok) << ok.value;
  auto rec = service.requests();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].body, R"({"a":[2],"b":3})");
  EXPECT_EQ(rec[0].header("content-type"), "application/json; charset=utf-8");
  // Asking for a signed request adds no signature header to a JSON body.
  EXPECT_FALSE(rec[0].header("x-sig"));
  // A JSON body reports no progress even though the call named a channel, so no channel message
  // may carry an inner message.
  for (const auto& m : app.page().delivered())
    EXPECT_FALSE(m.value("kind", "") == "channel" && m["message"].contains("message")) << m;

  // Nothing at all, text after the value, a cut-off array and a broken literal. The message has to
  // name a column so that the caller can find the spot.
  for (std::string_view bad : {"", "{} x", "[1,", "nul"}) {
    auto r = request({{"method", "POST"}, {"path", "/api/v1/j"}, {"body", byte_array(bad)}});
    ASSERT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.value["kind"], "Http");
    EXPECT_THAT(r.value["message"].get<std::string>(), StartsWith("Request body is not JSON: ")) << bad;
    EXPECT_THAT(r.value["message"].get<std::string>(), ::testing::HasSubstr("column")) << bad;
  }
  // Still the one good request: a body that does not parse is never sent.
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(RestCommands, ServiceRouteRefusalsSendNothing) {
  // The scheme in capitals is not taken for an external address. It falls to the service route,
  // like the relative and the empty path, and is refused there for lacking a leading slash.
  for (std::string path : {"HTTPS://example.test/x", "api/v1/me", ""}) {
    auto r = request({{"method", "GET"}, {"path", path}});
    ASSERT_FALSE(r.ok) << path;
    EXPECT_EQ(r.value["kind"], "Http") << path;
    EXPECT_THAT(r.value["message"].get<std::string>(), StartsWith("invalid request: request path must begin with '/'"));
  }
  // A line break in the content type would end the header early, so the value is refused before
  // sending.
  auto type = request({{"method", "POST"}, {"path", "/api/v1/u"}, {"body", byte_array("x")}, {"contentType", "a/b\n"}});
  ASSERT_FALSE(type.ok);
  EXPECT_THAT(type.value["message"].get<std::string>(), StartsWith("invalid request: invalid content type"));
  EXPECT_EQ(service.requests().size(), 0u);
}

// A caller that names the answer's media type replaces the default "accept", once, in its
// place; a value that could split the header is refused before anything is sent.
TEST_F(RestCommands, AnAcceptGivenTakesThePlaceOfTheDefault) {
  service.route("GET", "/releases/releases.json", [](const RecordedRequest&) { return Reply::json(200, "[]"); });
  // Names no media type, so this request shows the default that the next one replaces.
  auto plain = request({{"method", "GET"}, {"path", "/releases/releases.json"}, {"unauthenticated", true}});
  ASSERT_TRUE(plain.ok) << plain.value;
  EXPECT_EQ(service.requests().back().header("accept"), "application/json");

  auto named = request({{"method", "GET"},
                        {"path", "/releases/releases.json"},
                        {"unauthenticated", true},
                        {"accept", "application/vnd.github+json"}});
  ASSERT_TRUE(named.ok) << named.value;
  // A copy of the record, so that both ends of the range below come from the same list of headers.
  const auto sent = service.requests().back();
  EXPECT_EQ(sent.header("accept"), "application/vnd.github+json");
  // Header names are counted without regard to case. The length is compared first because
  // std::equal reads as many characters of "accept" as the name has.
  auto accepts = std::count_if(sent.headers.begin(), sent.headers.end(), [](const auto& h) {
    return h.name.size() == 6 &&
           std::equal(h.name.begin(), h.name.end(), "accept", [](char a, char b) { return std::tolower(a) == b; });
  });
  EXPECT_EQ(accepts, 1);

  auto bad = request({{"method", "GET"}, {"path", "/releases/releases.json"}, {"accept", "a/b\r\nx-evil: 1"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["kind"], "Http");
  // The two good requests and no third: the value with a line break did not reach the service.
  EXPECT_EQ(service.requests().size(), 2u);
}

// Progress counts bytes sent so far. The series has to match exactly, including its repeated or
// lone last entry.
TEST_F(RestCommands, RawBodiesStreamWithProgress) {
  qarvo::testing::RouteOptions counted;
  // The service counts the body without keeping it, which is why its size is read from body_bytes
  // below.
  counted.store_body = false;
  service.route(
      "PUT", "/api/v1/raw", [](const RecordedRequest&) { return Reply{201}; }, counted);
  // 1 MiB is reported in steps of 262,144 bytes, four in all, and the full size comes once more at
  // the end. Ten bytes give a single report, and an empty body still gives one, of 0.
  struct Row {
    std::size_t size;
    std::vector<std::uint64_t> series;
  } rows[] = {{1'048'576, {262'144, 524'288, 786'432, 1'048'576, 1'048'576}}, {10, {10}}, {0, {0}}};
  // Each row gets a channel number of its own, so a late message from one upload cannot slip into
  // the next one's series.
  std::uint32_t channel = 10;
  for (auto& row : rows) {
    // The page keeps the messages of earlier rows, so reading starts behind them.
    auto before = app.page().delivered().size();
    auto r = request({{"method", "PUT"},
                      {"path", "/api/v1/raw"},
                      {"body", byte_array(std::string(row.size, 'r'))},
                      {"contentType", "application/octet-stream"},
                      {"onProgress", "__CHANNEL__:" + std::to_string(channel)}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(service.requests().back().body_bytes, row.size);
    std::vector<std::uint64_t> series;
    auto delivered = app.page().delivered();
    for (auto i = before; i < delivered.size(); ++i) {
      const auto& m = delivered[i];
      // Passes over other kinds of message, other channels, and channel messages that have no
      // inner message and so carry no progress.
      if (m.value("kind", "") != "channel" || m["channel"] != channel || !m["message"].contains("message")) continue;
      const auto& p = m["message"]["message"];
      EXPECT_EQ(p["phase"], "uploading");
      EXPECT_EQ(p["total"], row.size);
      series.push_back(p["sent"].get<std::uint64_t>());
    }
    EXPECT_EQ(series, row.series) << row.size;
    ++channel;
  }
}

// The page's upload road: the body as the call's raw bytes behind its JSON arguments.
TEST_F(RestCommands, FramedBodiesArriveByteForByteAndBadFramesAreRefused) {
  service.route("POST", "/api/v1/up", [](const RecordedRequest&) { return Reply::json(200, "{}"); });
  // Builds a frame: the length of the arguments in four bytes, highest first, then the arguments,
  // then the body. Arguments of 300 bytes would start with 0, 0, 1, 44. The body has no length of
  // its own and runs to the end.
  const auto frame = [](const std::string& args, const std::string& body) {
    Bytes out{static_cast<std::uint8_t>(args.size() >> 24), static_cast<std::uint8_t>(args.size() >> 16),
              static_cast<std::uint8_t>(args.size() >> 8), static_cast<std::uint8_t>(args.size())};
    out.insert(out.end(), args.begin(), args.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  std::string body(300'000, '\0');
  // Since 7 is odd, each run of 256 positions contains every byte value once, zero included. A
  // body treated as text or cut at a zero byte would therefore not compare equal.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 256);
  auto ok = app.call(
      "request",
      shell::InvokePayload(frame(
          R"({"method":"POST","path":"/api/v1/up","contentType":"image/jpeg","onProgress":"__CHANNEL__:40"})", body)));
  ASSERT_TRUE(ok.ok) << ok.value;
  auto rec = service.requests();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].body, body);
  EXPECT_EQ(rec[0].header("content-type"), "image/jpeg");
  std::uint64_t last_sent = 0;
  // Keeps the last report on channel 40, which has to reach the full size of the body.
  for (const auto& m : app.page().delivered())
    if (m.value("kind", "") == "channel" && m["channel"] == 40 && m["message"].contains("message"))
      last_sent = m["message"]["message"]["sent"].get<std::uint64_t>();
  EXPECT_EQ(last_sent, body.size());

  // Too short for the length field; a length of 9 with two bytes behind it; valid JSON that is not
  // an object; and a body given in the arguments as well as in the frame.
  struct Bad {
    Bytes payload;
    std::string detail;
  } bad[] = {
      {{0, 0, 1}, "a framed request needs its 4-byte argument length"},
      {{0, 0, 0, 9, '{', '}'}, "a framed request's arguments run past its end"},
      {frame("[1]", "x"), "a framed request's arguments are not a JSON object"},
      {frame(R"({"method":"POST","path":"/api/v1/up","body":[1]})", "x"),
       "given twice: in the frame and its arguments"},
  };
  for (auto& row : bad) {
    auto r = app.call("request", shell::InvokePayload(row.payload));
    EXPECT_FALSE(r.ok) << row.detail;
    // Each of these is reported as a bad "body" argument of the command, with its own detail.
    EXPECT_EQ(r.value, shell::invalid_args("request", "body", row.detail)) << r.value;
  }
  EXPECT_EQ(service.requests().size(), 1u);
}

// On the external route the body is not parsed, so "not json" goes out as it is, and yet the
// content type defaults to JSON. The request carries neither authorization nor a user agent.
TEST_F(RestCommands, ExternalRouteIsAPlainRequest) {
  qarvo::testing::FakeServiceOptions plain;
  // Without TLS the outside service is reached by a plain http address, which this route accepts.
  plain.tls = false;
  FakeService outside(plain);
  ASSERT_TRUE(outside.ok());
  outside.route("*", "/ext", [](const RecordedRequest&) { return Reply::text(418, "teapot"); });
  std::string base = "http://127.0.0.1:" + std::to_string(outside.port());
  auto r = request({{"method", "POST"},
                    {"path", base + "/ext"},
                    {"body", byte_array("not json")},
                    {"signed", true},
                    {"unauthenticated", true}});
  ASSERT_TRUE(r.ok) << r.value;
  // 418 needs two bytes: 0x01a2 = 256 + 162. The answer has the same map form as one from the
  // service.
  auto expected = map_head({0xcd, 0x01, 0xa2});
  expected.insert(expected.end(), {0xc4, 0x06, 't', 'e', 'a', 'p', 'o', 't'});
  EXPECT_EQ(r.bytes, expected);
  auto rec = outside.requests();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].body, "not json");
  EXPECT_EQ(rec[0].header("content-type"), "application/json");
  EXPECT_FALSE(rec[0].header("authorization"));
  EXPECT_FALSE(rec[0].header("user-agent"));

  auto get = request({{"method", "GET"}, {"path", base + "/ext"}});
  ASSERT_TRUE(get.ok);
  // Without a body there is no default content type either.
  EXPECT_FALSE(outside.requests().back().header("content-type"));

  // A failed connection is an error of kind "Http", unlike a bad status, which comes back as an
  // answer.
  auto refused = request({{"method", "GET"}, {"path", "http://127.0.0.1:1/x"}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["kind"], "Http");
}

TEST(RestCommandsWithoutClient, ServiceCallsNeedAClientExternalOnesDoNot) {
  // The app runs with no client installed, which the calls below rely on.
  app::testing::RunningApp app;
  auto service_call = app.call("request", shell::InvokePayload(shell::Json{{"method", "GET"}, {"path", "/api/v1/x"}}));
  EXPECT_FALSE(service_call.ok);
  EXPECT_EQ(service_call.value["kind"], "NotInitialized");
  // The address is on the allow-list, so the refusal can be put down to the missing client and not
  // to the host.
  auto fetch = app.call("fetch_external", shell::InvokePayload(shell::Json{{"url", "https://media.giphy.com/a.gif"}}));
  EXPECT_FALSE(fetch.ok);
  EXPECT_EQ(fetch.value["kind"], "NotInitialized");

  qarvo::testing::FakeServiceOptions plain;
  plain.tls = false;
  FakeService outside(plain);
  ASSERT_TRUE(outside.ok());
  outside.route("GET", "/ok", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  // The same command that failed above for a service path succeeds here, as a full address does
  // not go through the installed client.
  auto external = app.call(
      "request", shell::InvokePayload(shell::Json{
                     {"method", "GET"}, {"path", "http://127.0.0.1:" + std::to_string(outside.port()) + "/ok"}}));
  EXPECT_TRUE(external.ok) << external.value;
}

}  // namespace
}  // namespace qarvo::app::rest_testing
