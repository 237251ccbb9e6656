// The fake service seen from real clients: libcurl for HTTP, a Beast client for websockets.

#include "tests/support/fake_service.hpp"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <thread>

namespace qarvo::testing {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Settings for one request. With neither ca_file nor ca_blob set, curl falls back to its default
// trust settings. An upload of zero bytes is still a POST, because the optional is tested and not
// the size.
struct CurlCall {
  std::string url;
  std::string method;  // empty: GET, or POST when there is an upload
  std::vector<std::string> headers;
  std::optional<std::uint64_t> upload;  // generated body of this many bytes
  bool chunked_upload = false;          // send the upload without a length
  // Limits the whole transfer, connecting included, not the wait for each read.
  long timeout_ms = 5000;
  std::string ca_file;
  std::optional<std::string> ca_blob;
  std::vector<std::string> resolve;
  bool decode = false;  // ask for and decode compressed answers
};

// What came back, even from a failed transfer: after a timeout the body and headers hold whatever
// had arrived, and status stays 0 if no status line was received.
struct CurlAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<Header> headers;
  std::chrono::milliseconds took{0};

  // Borrows the lookup of RecordedRequest, so answers and requests are searched by the same rule
  // for letter case and repeated names.
  std::optional<std::string> header(std::string_view name) const {
    RecordedRequest r;
    r.headers = headers;
    return r.header(name);
  }
};

// One easy handle, reused across calls so its connection pool carries over.
class Curl {
 public:
  Curl() : easy_(curl_easy_init()) {}
  ~Curl() { curl_easy_cleanup(easy_); }
  // The handle has one owner; a copy would clean it up twice.
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;

  CurlAnswer perform(const CurlCall& call) {
    CurlAnswer answer;
    CURL* e = easy_;
    // Reset clears every option of the previous call, such as its certificates and upload
    // callback, but keeps open connections. The keep-alive test depends on both halves of that.
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, call.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Keeps curl from using signals for timeouts, which matters because the gate test runs a
    // transfer on a second thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, call.timeout_ms);
    if (!call.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, call.ca_file.c_str());
    curl_blob blob{};
    if (call.ca_blob) {
      // With CURL_BLOB_COPY curl takes its own copy of the bytes. The const_cast is there only
      // because the struct's data pointer is not const.
      blob = {const_cast<char*>(call.ca_blob->data()), call.ca_blob->size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    // Curl then also decodes the body, so a test compares plain text while the content-encoding
    // header still shows how it travelled.
    if (call.decode) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Curl keeps a pointer to this list and to the resolve list below without copying them, so
    // both must live until the transfer is over.
    curl_slist* headers = nullptr;
    for (const auto& h : call.headers) headers = curl_slist_append(headers, h.c_str());
    if (call.chunked_upload) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_slist* resolve = nullptr;
    for (const auto& r : call.resolve) resolve = curl_slist_append(resolve, r.c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
    if (call.upload) {
      // Sets the countdown that on_read works through; the body is generated on the fly, so a 64
      // MiB upload needs no buffer of that size.
      remaining_ = *call.upload;
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Curl::on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, this);
      // A chunked upload leaves the length unset, and the Transfer-Encoding header added above
      // makes curl send chunks instead.
      if (!call.chunked_upload) curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*call.upload));
    }
    if (!call.method.empty()) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    // CUSTOMREQUEST changes only the word on the request line. Without NOBODY curl would wait for
    // the body that a HEAD answer announces but never carries.
    if (call.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Curl::on_body);
    // The callbacks fill `answer` directly, which is how a partial body survives a transfer that
    // fails.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Curl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &answer);
    auto start = std::chrono::steady_clock::now();
    answer.code = curl_easy_perform(e);
    answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    return answer;
  }

 private:
  // Any return value other than the number of bytes offered makes curl abort the transfer with a
  // write error.
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<CurlAnswer*>(user)->body.append(data, size * n);
    return size * n;
  }
  // Curl calls this once per header line, the status line and the closing blank line included;
  // those two have no colon in the usual form and are passed over. "Location: /elsewhere\r\n" is
  // stored as the name "Location" and the value "/elsewhere".
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      static_cast<CurlAnswer*>(user)->headers.push_back({line.substr(0, colon), value});
    }
    return size * n;
  }
  // Fills curl's buffer up to what is left, and a return of 0 ends the body. With a 65536-byte
  // buffer, an upload of 100000 goes out as 65536, then 34464, then 0.
  static std::size_t on_read(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Curl*>(user);
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(size * n, self->remaining_));
    std::memset(data, 'x', len);
    self->remaining_ -= len;
    return len;
  }

  CURL* easy_;
  std::uint64_t remaining_ = 0;
};

// Uses a new handle for each call, so it opens a connection of its own and never reuses one.
// Passing the certificate file to a plain HTTP service has no effect.
CurlAnswer get(const FakeService& svc, const std::string& path, long timeout_ms = 5000) {
  Curl curl;
  return curl.perform({.url = svc.base_url() + path, .timeout_ms = timeout_ms, .ca_file = svc.ca_file()});
}

// ---------------------------------------------------------------------------------------

TEST(FakeService, TlsGetIsVerifiedAgainstTheGeneratedAuthorityAndKeepsHeaderOrder) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  svc.route("GET", "/hello", [](const RecordedRequest&) { return Reply::text(200, "hi"); });

  Curl curl;
  auto answer = curl.perform({.url = svc.base_url() + "/hello?x=1",
                              .headers = {"Zeta-Last: z", "alpha: a", "X-Mixed-Case: m", "alpha: again"},
                              .ca_file = svc.ca_file()});
  ASSERT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "hi");

  ASSERT_EQ(svc.requests().size(), 1u);
  const auto r = svc.requests().at(0);
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/hello?x=1");
  EXPECT_EQ(r.path, "/hello");
  EXPECT_EQ(r.query, "x=1");
  // Beast writes the version as major times ten plus minor, so 11 is HTTP/1.1.
  EXPECT_EQ(r.version, 11u);
  // Host and Accept are curl's own and come first. The rest must keep the order and spelling they
  // were sent in, and the repeated "alpha" must stay two entries.
  EXPECT_THAT(r.header_names(), ElementsAre("Host", "Accept", "Zeta-Last", "alpha", "X-Mixed-Case", "alpha"));
  EXPECT_EQ(r.header("x-mixed-case"), "m");
  // The lookup ignores case and returns the first of several equal names: "a", not "again".
  EXPECT_EQ(r.header("ALPHA"), "a");
  EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(svc.port()));
}

TEST(FakeService, ServerCertificateTrust) {
  struct Case {
    const char* name;
    FakeServiceOptions::Certificate certificate;
    bool trust_by_file;
    bool trust_by_pem;
    std::string host;  // reached through a resolve entry unless 127.0.0.1
    CURLcode expected;
  };
  // Each failing row differs from a working setup in one point, so a failure can be traced to the
  // name, the trusted authority or the certificate. "localhost" passes without a row-specific
  // name, while media.example.test needs the extra name given to the service below.
  const std::vector<Case> cases = {
      {"authority file", FakeServiceOptions::Certificate::valid, true, false, "127.0.0.1", CURLE_OK},
      {"authority PEM in memory", FakeServiceOptions::Certificate::valid, false, true, "localhost", CURLE_OK},
      {"extra host name", FakeServiceOptions::Certificate::valid, true, false, "media.example.test", CURLE_OK},
      {"host name not in the certificate", FakeServiceOptions::Certificate::valid, true, false, "other.example.test",
       CURLE_PEER_FAILED_VERIFICATION},
      {"authority not trusted", FakeServiceOptions::Certificate::valid, false, false, "127.0.0.1",
       CURLE_PEER_FAILED_VERIFICATION},
      {"expired certificate", FakeServiceOptions::Certificate::expired, true, false, "127.0.0.1",
       CURLE_PEER_FAILED_VERIFICATION},
      {"certificate from another authority", FakeServiceOptions::Certificate::untrusted, true, false, "127.0.0.1",
       CURLE_PEER_FAILED_VERIFICATION},
  };
  // An authority that signed nothing used here. Trusting it in the untrusted case keeps curl's
  // default trust settings out of the result.
  TestCertificateAuthority stranger("Stranger CA");
  ASSERT_TRUE(stranger.ok()) << stranger.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService svc({.extra_dns_names = {"media.example.test"}, .certificate = c.certificate});
    ASSERT_TRUE(svc.ok()) << svc.error();
    CurlCall call{.url = svc.host_url(c.host) + "/"};
    // Curl then connects to the local service but still checks the certificate against the host
    // name in the URL.
    if (c.host != "127.0.0.1") call.resolve.push_back(svc.resolve_entry(c.host));
    if (c.trust_by_file) call.ca_file = svc.ca_file();
    if (c.trust_by_pem) call.ca_blob = svc.ca_pem();
    if (!c.trust_by_file && !c.trust_by_pem) call.ca_blob = stranger.certificate_pem();
    Curl curl;
    auto answer = curl.perform(call);
    EXPECT_EQ(answer.code, c.expected) << curl_easy_strerror(answer.code);
    // No route is registered, so a 404 shows that the request passed the TLS handshake and reached
    // the service.
    if (c.expected == CURLE_OK) {
      EXPECT_EQ(answer.status, 404);
    }
  }
}

TEST(FakeService, PlainHttpAndRouting) {
  FakeService svc({.tls = false});
  ASSERT_TRUE(svc.ok()) << svc.error();
  EXPECT_EQ(svc.base_url(), "http://127.0.0.1:" + std::to_string(svc.port()));
  // Builds a handler whose body names the route and the method as received, so the answer itself
  // tells which route was chosen.
  auto named = [](std::string name) {
    return [name](const RecordedRequest& r) { return Reply::text(200, name + " " + r.method); };
  };
  svc.route("GET", "/api/v1/config", named("config"));
  svc.route("*", "/any", named("any"));
  svc.route_prefix("*", "/api/", named("api"));
  // POST /api/v1/config has no exact route, since that one is registered for GET. Both "/api/" and
  // "/api/v1/" match it as prefixes, and the longer one answers "v1 POST".
  svc.route_prefix("POST", "/api/v1/", named("v1"));
  svc.route("GET", "/replaced", named("first"));
  // A second registration for the same method and path takes the place of the first.
  svc.route("GET", "/replaced", named("second"));
  // The last reply repeats once the list is used up: three requests get 401, 200 and 200.
  svc.route("GET", "/in-turn", replies_in_turn({Reply::text(401, "once"), Reply::text(200, "then")}));

  struct Case {
    std::string method, target;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/v1/config?lang=en", 200, "config GET"},
      {"POST", "/api/v1/config", 200, "v1 POST"},  // exact routes are per method
      {"get", "/any", 200, "any get"},             // methods are kept as sent
      {"PATCH", "/api/other", 200, "api PATCH"},
      {"POST", "/api/v1/x/y", 200, "v1 POST"},  // the longest prefix wins
      {"GET", "/replaced", 200, "second GET"},
      {"GET", "/nowhere", 404, "not found"},
      {"HEAD", "/any", 200, ""},
      {"GET", "/in-turn", 401, "once"},
      {"GET", "/in-turn", 200, "then"},
      {"GET", "/in-turn", 200, "then"},
  };
  Curl curl;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto answer = curl.perform({.url = svc.base_url() + c.target, .method = c.method});
    ASSERT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  auto recorded = svc.requests();
  // Requests that ended in a 404 are recorded too, so the counts match.
  ASSERT_EQ(recorded.size(), cases.size());
  EXPECT_FALSE(recorded[0].tls);
  EXPECT_EQ(recorded[0].path, "/api/v1/config");
  EXPECT_EQ(recorded[2].method, "get");
  svc.clear();
  EXPECT_TRUE(svc.requests().empty());
}

// An outage takes the whole service away and brings it back on the same address: down
// refuses connections, frozen takes them and answers nothing, and the routes live on.
TEST(FakeService, OutageRefusesOrHoldsThenServesAgainOnTheSamePort) {
  FakeService svc({.tls = false});
  ASSERT_TRUE(svc.ok()) << svc.error();
  svc.route("GET", "/ping", [](const RecordedRequest&) { return Reply::text(200, "pong"); });
  const std::string url = svc.base_url() + "/ping";
  // One handle for the whole test, so its pooled connection is still around when the outage
  // begins.
  Curl curl;
  ASSERT_EQ(curl.perform({.url = url}).body, "pong");

  svc.set_outage(FakeService::Outage::down);
  // The connection kept from the first call must be gone as well; if it still worked, curl would
  // reuse it and receive "pong".
  EXPECT_EQ(curl.perform({.url = url, .timeout_ms = 2000}).code, CURLE_COULDNT_CONNECT);

  svc.set_outage(FakeService::Outage::frozen);
  auto held = curl.perform({.url = url, .timeout_ms = 500});
  // A timeout and not a refusal shows that the connection was accepted and then left without an
  // answer.
  EXPECT_EQ(held.code, CURLE_OPERATION_TIMEDOUT);

  svc.set_outage(FakeService::Outage::none);
  auto back = curl.perform({.url = url});
  ASSERT_EQ(back.code, CURLE_OK) << curl_easy_strerror(back.code);
  EXPECT_EQ(back.body, "pong");
}

TEST(FakeService, ScriptedAnswers) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  const std::string text(20000, 'a');

  // at_least is a lower bound on the time taken, and rows that leave it or the header out make no
  // demand there.
  struct Case {
    std::string name;
    Reply reply;
    long timeout_ms;
    CURLcode code;
    long status;
    std::string body;
    std::chrono::milliseconds at_least{0};
    std::optional<Header> header{};
  };
  auto delayed = Reply::text(200, "late");
  delayed.delay = 200ms;
  Reply pieces;
  pieces.chunked = true;
  pieces.pieces = {{0ms, "one,"}, {100ms, "two,"}, {100ms, "three"}};
  Reply sized_pieces;
  // No length is set here, yet the table expects a content-length of 4: the service adds up the
  // pieces, 2 + 2.
  sized_pieces.pieces = {{0ms, "ab"}, {50ms, "cd"}};
  auto zipped = Reply::text(200, text);
  zipped.gzip = true;
  // Copies `pieces` as it stands, so turning on gzip here leaves the plain case untouched.
  Reply zipped_pieces = pieces;
  zipped_pieces.gzip = true;
  Reply stalls_midway;
  // Promises 100 bytes and delivers 50, so curl keeps waiting for the rest until its timeout, with
  // the first half already in the body.
  stalls_midway.content_length = 100;
  stalls_midway.pieces = {{0ms, std::string(50, 'b')}};
  stalls_midway.then = Reply::Then::stall;
  Reply chunked_stall = pieces;
  chunked_stall.then = Reply::Then::stall;

  // The lower bounds follow from the scripted pauses: 0 + 100 + 100 ms for the chunked pieces and
  // 0 + 50 ms for the sized ones. Status 0 marks the cases where no head was ever sent.
  const std::vector<Case> cases = {
      {"delay before the head", delayed, 5000, CURLE_OK, 200, "late", 200ms},
      {"black hole", Reply::black_hole(), 300, CURLE_OPERATION_TIMEDOUT, 0, ""},
      {"head then stall", Reply::head_then_stall(), 800, CURLE_OPERATION_TIMEDOUT, 200, ""},
      {"body stalls midway", stalls_midway, 800, CURLE_OPERATION_TIMEDOUT, 200, std::string(50, 'b')},
      {"chunked body stalls", chunked_stall, 800, CURLE_OPERATION_TIMEDOUT, 200, "one,two,three"},
      {"close without answer", Reply::close_without_answer(), 5000, CURLE_GOT_NOTHING, 0, ""},
      {"chunked pieces with pauses", pieces, 5000, CURLE_OK, 200, "one,two,three", 200ms,
       Header{"transfer-encoding", "chunked"}},
      {"sized pieces", sized_pieces, 5000, CURLE_OK, 200, "abcd", 50ms, Header{"content-length", "4"}},
      {"gzip body", zipped, 5000, CURLE_OK, 200, text, 0ms, Header{"content-encoding", "gzip"}},
      {"gzip pieces", zipped_pieces, 5000, CURLE_OK, 200, "one,two,three", 0ms, Header{"content-encoding", "gzip"}},
      {"redirect", Reply::redirect(302, "/elsewhere"), 5000, CURLE_OK, 302, "", 0ms, Header{"location", "/elsewhere"}},
      {"no content", Reply{.status = 204}, 5000, CURLE_OK, 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Registering the path again replaces the previous case's handler. The reply is captured by
    // value, so each call hands out a fresh copy.
    svc.route("GET", "/scripted", [reply = c.reply](const RecordedRequest&) { return reply; });
    // A new handle per case keeps a stalled or closed connection from leaking into the next one.
    Curl curl;
    auto answer = curl.perform(
        {.url = svc.base_url() + "/scripted", .timeout_ms = c.timeout_ms, .ca_file = svc.ca_file(), .decode = true});
    EXPECT_EQ(answer.code, c.code) << curl_easy_strerror(answer.code);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_GE(answer.took, c.at_least);
    if (c.header) {
      EXPECT_EQ(answer.header(c.header->name), c.header->value);
    }
    if (c.code == CURLE_OPERATION_TIMEDOUT) {
      // The timeouts used are 300 and 800 ms, so 3 seconds leaves room for a slow machine and
      // still catches a client that hangs.
      EXPECT_LT(answer.took, 3s);
    }
  }
}

TEST(FakeService, DateHeaderFollowsTheSkewedClockAndCanBeReplaced) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  svc.route("GET", "/plain", [](const RecordedRequest&) { return Reply{}; });
  svc.route("GET", "/fixed", [](const RecordedRequest&) { return Reply{.date = "Sun, 06 Nov 1994 08:49:37 GMT"}; });
  svc.route("GET", "/none", [](const RecordedRequest&) { return Reply{.omit_date = true}; });

  // The pattern pins the exact layout, two-digit day included, before strptime reads it. timegm
  // takes the fields as UTC, where mktime would shift them by the local time zone.
  auto parse = [](const std::string& text) {
    std::tm tm{};
    EXPECT_TRUE(std::regex_match(text, std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)")))
        << text;
    strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::chrono::system_clock::from_time_t(timegm(&tm));
  };
  auto now = std::chrono::system_clock::now();
  auto plain = get(svc, "/plain");
  ASSERT_TRUE(plain.header("date"));
  // The header has whole seconds only and `now` was taken before the request, so the comparison
  // needs some slack.
  EXPECT_LT(std::chrono::abs(parse(*plain.header("date")) - now), 5s);

  // Changes the clock of a running service; answers sent from here on carry the shifted time.
  svc.set_clock_skew(std::chrono::hours(1));
  auto skewed = get(svc, "/plain");
  ASSERT_TRUE(skewed.header("date"));
  EXPECT_LT(std::chrono::abs(parse(*skewed.header("date")) - (now + 1h)), 5s);

  EXPECT_EQ(get(svc, "/fixed").header("date"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(get(svc, "/none").header("date"), std::nullopt);
  // 784111777 is 9075 days and 31777 seconds after the epoch: day 310 of 1994, which is 6
  // November, at 8 h 49 min 37 s.
  EXPECT_EQ(imf_fixdate(std::chrono::system_clock::from_time_t(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(FakeService, KeepAliveReuseIsObservable) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  svc.route("GET", "/a", [](const RecordedRequest&) { return Reply::text(200, "a"); });
  svc.route("GET", "/last", [](const RecordedRequest&) { return Reply{.then = Reply::Then::close}; });

  Curl curl;
  CurlCall call{.url = svc.base_url() + "/a", .ca_file = svc.ca_file()};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(curl.perform(call).code, CURLE_OK);
  EXPECT_EQ(svc.accepted_connections(), 1u);
  // The fourth request still travels on the first connection. Its "connection: close" tells curl
  // not to keep that one, so the fifth request has to open a second.
  auto last = curl.perform({.url = svc.base_url() + "/last", .ca_file = svc.ca_file()});
  EXPECT_EQ(last.header("connection"), "close");
  ASSERT_EQ(curl.perform(call).code, CURLE_OK);
  EXPECT_EQ(svc.accepted_connections(), 2u);

  auto r = svc.requests();
  ASSERT_EQ(r.size(), 5u);
  // Entries 0 to 2 and the /last request at 3 share a connection; the final /a at 4 is on the new
  // one.
  EXPECT_EQ(r[0].connection_id, r[3].connection_id);
  EXPECT_NE(r[3].connection_id, r[4].connection_id);
}

TEST(FakeService, Uploads) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  auto ok = [](const RecordedRequest&) { return Reply{}; };
  svc.route("POST", "/store", ok);
  // Without store_body the bytes are counted but not kept, which spares the 64 MiB case from
  // holding its body in memory.
  svc.route("POST", "/count", ok, {.store_body = false});
  // The handler answers once 256 KiB of the body have been read, without waiting for the
  // remainder.
  svc.route("POST", "/too-big", [](const RecordedRequest&) { return Reply::text(413, "too big"); },
            {.answer_after_body_bytes = 256 * 1024});
  // A limit of 0 means the answer depends on the request head alone.
  svc.route("POST", "/refuse-at-once", [](const RecordedRequest&) { return Reply::text(413, "no"); },
            {.answer_after_body_bytes = 0});
  svc.route("POST", "/stall", [](const RecordedRequest&) { return Reply::black_hole(); },
            {.answer_after_body_bytes = 64 * 1024, .store_body = false});

  struct Case {
    std::string path;
    std::uint64_t size;
    bool chunked;
    std::vector<std::string> headers;
    long timeout_ms;
    CURLcode code;
    long status;
    std::uint64_t recorded_bytes;
    bool complete;
    bool stored;
  };
  const std::uint64_t mib = 1024 * 1024;
  // The header "Expect:" with no value stops curl from asking for permission before it sends a
  // large body, so the data really is under way when the answer comes. /refuse-at-once leaves
  // curl's default in place.
  const std::vector<Case> cases = {
      {"/store", 300000, false, {}, 5000, CURLE_OK, 200, 300000, true, true},
      {"/store", 300000, true, {}, 5000, CURLE_OK, 200, 300000, true, true},
      {"/count", 64 * mib, false, {"Expect:"}, 20000, CURLE_OK, 200, 64 * mib, true, false},
      // The answer comes while the client is still sending; it must still reach the client.
      {"/too-big", 16 * mib, false, {"Expect:"}, 5000, CURLE_OK, 413, 256 * 1024, false, true},
      {"/refuse-at-once", 16 * mib, false, {}, 5000, CURLE_OK, 413, 0, false, true},
      // Reading stops after 64 KiB: the uploader stalls until its own timeout.
      {"/stall", 64 * mib, false, {"Expect:"}, 1000, CURLE_OPERATION_TIMEDOUT, 0, 64 * 1024, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.chunked ? " chunked" : ""));
    // Drops the previous case's record, so that entry 0 below belongs to this upload.
    svc.clear();
    Curl curl;
    auto answer = curl.perform({.url = svc.base_url() + c.path,
                                .headers = c.headers,
                                .upload = c.size,
                                .chunked_upload = c.chunked,
                                .timeout_ms = c.timeout_ms,
                                .ca_file = svc.ca_file()});
    EXPECT_EQ(answer.code, c.code) << curl_easy_strerror(answer.code);
    EXPECT_EQ(answer.status, c.status);
    // After a timeout the client can return before the service has recorded the request, hence the
    // wait.
    ASSERT_TRUE(svc.wait_for_requests(1));
    auto r = svc.requests().at(0);
    EXPECT_EQ(r.body_bytes, c.recorded_bytes);
    EXPECT_EQ(r.body_complete, c.complete);
    // The body is checked against the bytes the service read and not the size sent: /too-big keeps
    // 262144 of its 16 MiB.
    EXPECT_EQ(r.body, c.stored ? std::string(c.recorded_bytes, 'x') : std::string());
  }
}

TEST(FakeService, GateHoldsTheAnswerUntilOpened) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  // Shared between the test and the handler, so it lives as long as either still needs it.
  auto gate = std::make_shared<Gate>();
  svc.route("GET", "/held", [gate](const RecordedRequest&) { return Reply{.status = 202, .gate = gate}; });
  // Read by the test while the client thread is running, so it must be atomic. `answer` is a plain
  // object and may be read only after the join.
  std::atomic<bool> finished = false;
  CurlAnswer answer;
  std::thread client([&] {
    answer = get(svc, "/held");
    finished = true;
  });
  // The request is recorded before its answer is released, so this returns while the gate is still
  // closed.
  ASSERT_TRUE(svc.wait_for_requests(1));
  // Nothing marks an answer that is rightly held back: give a wrong one a while to arrive.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(finished);
  // Opening comes before the join; the other way round, the join would last until the client's own
  // timeout.
  gate->open();
  client.join();
  EXPECT_EQ(answer.code, CURLE_OK);
  EXPECT_EQ(answer.status, 202);
}

TEST(FakeService, SurvivesResetsAndStopsWithStalledConnectionsOpen) {
  net::io_context io;
  // Declared outside the inner block so that the socket outlives the service and can see how its
  // connection ended.
  tcp::socket stalled(io);
  auto start = std::chrono::steady_clock::now();
  {
    FakeService svc({.tls = false});
    ASSERT_TRUE(svc.ok()) << svc.error();
    svc.route("GET", "/hole", [](const RecordedRequest&) { return Reply::black_hole(); });
    tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), svc.port());

    // A head Beast refuses gets a 400, not silence.
    tcp::socket bad(io);
    bad.connect(at);
    // The space between the header name and the colon makes the head invalid.
    net::write(bad, net::buffer(std::string("GET / HTTP/1.1\r\nBad Header : x\r\n\r\n")));
    std::string answer;
    boost::system::error_code read_ec;
    // Reads until the service closes the connection; the end of the stream lands in read_ec
    // instead of being thrown.
    net::read(bad, net::dynamic_buffer(answer), read_ec);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;

    // A client that resets mid-request.
    tcp::socket reset(io);
    reset.connect(at);
    net::write(reset, net::buffer(std::string("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nabc")));
    // A linger time of zero makes close send a reset instead of an orderly end, here with 3 of the
    // 100 announced body bytes delivered.
    reset.set_option(net::socket_base::linger(true, 0));
    reset.close();

    stalled.connect(at);
    net::write(stalled, net::buffer(std::string("GET /hole HTTP/1.1\r\nHost: a\r\n\r\n")));
    ASSERT_TRUE(svc.wait_for_requests(1));
    // A 404 for an unknown path is enough to show that the service still answers after the bad
    // head and the reset.
    EXPECT_EQ(get(svc, "/after").status, 404);
  }
  // The service was destroyed at the end of the block, so this also bounds its shutdown with a
  // stalled connection still open.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The service closed its side of the stalled connection.
  char byte;
  boost::system::error_code ec;
  stalled.read_some(net::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
}

// A websocket client over TLS, trusting only the service's authority.
class WsClient {
 public:
  // Returns with the TLS handshake done and the websocket handshake still to come, because each
  // test picks its own path. The calls have no error code argument, so a failure throws.
  explicit WsClient(const FakeService& svc) : ssl_(ssl::context::tls_client), ws_(io_, ssl_) {
    ssl_.add_certificate_authority(net::buffer(svc.ca_pem()));
    ssl_.set_verify_mode(ssl::verify_peer);
    ws_.next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), svc.port()));
    ws_.next_layer().handshake(ssl::stream_base::client);
    // The decorator edits the upgrade request while it is being built, so it has to be set before
    // the websocket handshake.
    ws_.set_option(ws::stream_base::decorator([](ws::request_type& r) { r.set("X-Client", "test"); }));
  }
  ws::stream<beast::ssl_stream<tcp::socket>>& ws() { return ws_; }
  // Needed by tests that start asynchronous reads and must run the context themselves.
  net::io_context& io() { return io_; }
  // Blocks for one whole message and throws if the connection closes instead. The buffer is new
  // each time, so messages cannot run together.
  std::string read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }

 private:
  // The order of these members matters: ws_ is built from io_ and ssl_ and must be destroyed
  // before them.
  net::io_context io_;
  ssl::context ssl_;
  ws::stream<beast::ssl_stream<tcp::socket>> ws_;
};

TEST(FakeService, WebSocketEchoOverTls) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  svc.websocket("/ws");
  WsClient client(svc);
  auto& ws = client.ws();
  ws.handshake("localhost", "/ws?token=1");

  ws.text(true);
  ws.write(net::buffer(std::string("hello")));
  EXPECT_EQ(client.read(), "hello");
  EXPECT_TRUE(ws.got_text());
  ws.binary(true);
  // The explicit length of 3 is needed because the zero byte in the middle would otherwise end the
  // string after one byte.
  ws.write(net::buffer(std::string("\x01\x00\x02", 3)));
  EXPECT_EQ(client.read(), std::string("\x01\x00\x02", 3));
  EXPECT_TRUE(ws.got_binary());
  ws.close(ws::close_code::normal);

  // The upgrade counts as one request; the frames that follow add none.
  ASSERT_EQ(svc.requests().size(), 1u);
  const auto up = svc.requests().at(0);
  EXPECT_TRUE(up.websocket);
  EXPECT_EQ(up.path, "/ws");
  EXPECT_EQ(up.query, "token=1");
  EXPECT_EQ(up.header("X-Client"), "test");
}

TEST(FakeService, WebSocketEchoOverPlainTcp) {
  FakeService svc({.tls = false});
  ASSERT_TRUE(svc.ok()) << svc.error();
  svc.websocket("/ws");
  net::io_context io;
  // With no TLS layer the websocket stream sits directly on the socket, so next_layer is the
  // socket to connect.
  ws::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), svc.port()));
  ws.handshake("127.0.0.1", "/ws");
  ws.write(net::buffer(std::string("plain")));
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "plain");
  ws.close(ws::close_code::normal);
  ASSERT_EQ(svc.requests().size(), 1u);
  EXPECT_FALSE(svc.requests()[0].tls);
}

TEST(FakeService, WebSocketHandlerPushesFramesAndCloses) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  std::shared_ptr<WebSocketPeer> peer;
  // Guards `peer`, which the service's callback sets and the test thread reads.
  std::mutex mutex;
  svc.websocket("/events", {.on_open =
                                [&](const std::shared_ptr<WebSocketPeer>& p) {
                                  std::lock_guard lock(mutex);
                                  // The peer is stored before the greeting goes out, so a client
                                  // that has read "welcome" can rely on it being set.
                                  peer = p;
                                  p->send_text("welcome");
                                },
                            .on_message =
                                [](const std::shared_ptr<WebSocketPeer>& p, const WebSocketMessage& m) {
                                  if (m.data == "bye") p->close(4001, "done");
                                }});
  // Returning a reply from on_upgrade refuses the websocket and sends that reply as a plain HTTP
  // answer.
  svc.websocket("/refused",
                {.on_upgrade = [](const RecordedRequest&) { return std::optional(Reply::text(401, "no")); }});

  WsClient client(svc);
  auto& ws = client.ws();
  ws.handshake("localhost", "/events");
  EXPECT_EQ(client.read(), "welcome");
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(peer);
    peer->send_binary("pushed");  // from the test thread
  }
  EXPECT_EQ(client.read(), "pushed");
  ws.write(net::buffer(std::string("bye")));
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  // The error code form is used because a close is the expected outcome; the code and text sent by
  // the service are then available from reason().
  ws.read(buffer, ec);
  EXPECT_EQ(ec, ws::error::closed);
  EXPECT_EQ(ws.reason().code, 4001);
  EXPECT_EQ(std::string(ws.reason().reason.c_str()), "done");

  WsClient refused(svc);
  ws::response_type response;
  // This overload keeps the HTTP answer to a failed upgrade, which is the only way to see the 401
  // here.
  refused.ws().handshake(response, "localhost", "/refused", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(response.result_int(), 401u);
}

TEST(FakeService, SilentWebSocketLeavesPingsUnanswered) {
  FakeService svc;
  ASSERT_TRUE(svc.ok()) << svc.error();
  svc.websocket("/echo");
  svc.websocket("/quiet", {.silent = true});
  // Opens a fresh connection, sends one ping and reports whether a pong came in time; it returns
  // early on success and uses the full wait otherwise.
  auto pong_within = [&](const std::string& path, std::chrono::milliseconds wait) {
    WsClient client(svc);
    auto& ws = client.ws();
    ws.handshake("localhost", path);
    bool pong = false;
    ws.control_callback([&](ws::frame_type kind, beast::string_view) { pong = pong || kind == ws::frame_type::pong; });
    ws.ping({});
    beast::flat_buffer buffer;
    // Beast handles control frames only while a read is in progress, so without this pending read
    // the callback would never see the pong. No message is expected, and the result is ignored.
    ws.async_read(buffer, [](boost::system::error_code, std::size_t) {});
    // Runs the context in slices of 10 ms so that the flag and the deadline are checked in
    // between.
    for (auto until = std::chrono::steady_clock::now() + wait; !pong && std::chrono::steady_clock::now() < until;)
      client.io().run_for(10ms);
    return pong;
  };
  EXPECT_TRUE(pong_within("/echo", 5s));
  // This wait always runs its full length when the service behaves, so it is kept short; the 5
  // seconds above are only an upper limit.
  EXPECT_FALSE(pong_within("/quiet", 300ms));
}

}  // namespace
}  // namespace qarvo::testing
