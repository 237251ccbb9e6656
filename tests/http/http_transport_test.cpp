// The HTTP client against the fake service over TLS: what goes on the wire, how
// answers come back, and which error each failure becomes.

#include "tests/http/http_test_util.hpp"
#include "tests/support/loopback.hpp"

#include <gmock/gmock.h>

#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qarvo::net::testing {
namespace {

using qarvo::testing::Header;
using qarvo::testing::Piece;
using qarvo::testing::RecordedRequest;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The client adds Host itself, so it is not part of the caller's list. Names keep their spelling,
// so comparing them checks letter case as well as order.
std::vector<std::string> names_without_host(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& h : r.headers)
    if (h.name != "Host" && h.name != "host") names.push_back(h.name);
  return names;
}

TEST_F(HttpTest, HeadersGoOutInExactlyTheOrderGiven) {
  service.route("*", "/echo", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  struct Case {
    std::string method;
    std::vector<net::Header> headers;
    Body body;
    std::vector<std::string> wire;  // header names after Host
  };
  const std::string big(3 << 20, 'x');  // large enough that libcurl would ask for 100-continue
  std::vector<Case> cases = {
      {"GET",
       {{"user-agent", "qarvo1/1.0"}, {"x-b", "2"}, {"accept-language", "fr"}, {"x-a", "1"}},
       {},
       {"user-agent", "x-b", "accept-language", "x-a"}},
      {"POST",
       {{"x-first", "1"}, {"content-type", "application/json"}, {"content-length", "2"}, {"accept-encoding", "gzip"}},
       std::string("{}"),
       {"x-first", "content-type", "content-length", "accept-encoding"}},
      // Without a content-length in the list, libcurl frames the body after the given headers.
      {"PUT", {{"Accept", "*/*"}, {"x-z", ""}}, big, {"Accept", "x-z", "Content-Length"}},
      {"PATCH", {}, std::string("abc"), {"Content-Length"}},
  };
  auto c = client();
  for (const auto& tc : cases) {
    // Forgets the previous case, so the single recorded request belongs to this one.
    service.clear();
    Request r;
    r.method = tc.method;
    r.url = url("/echo");
    r.headers = tc.headers;
    r.body = tc.body;
    // Decoding is on for every case, yet only the POST case lists accept-encoding; the others show
    // that the client does not add that header on its own.
    r.decode_gzip = true;
    auto got = fetch(c, r);
    ASSERT_TRUE(got.ok()) << got.error().text;
    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, tc.method);
    EXPECT_THAT(names_without_host(seen[0]), ElementsAreArray(tc.wire)) << tc.method;
    // Includes x-z with an empty value, which must arrive as a present but empty header and not be
    // dropped.
    for (const auto& h : tc.headers) EXPECT_EQ(seen[0].header(h.name), h.value) << h.name;
    // The GET case carries no string body, so there is nothing to compare for it.
    if (const auto* b = std::get_if<std::string>(&tc.body)) {
      EXPECT_EQ(seen[0].body, *b);
    }
  }
}

TEST_F(HttpTest, GzipAnswersAreDecodedWhenAsked) {
  const std::string text = std::string(20000, 'z') + "end";
  service.route("GET", "/gz", [text](const RecordedRequest&) {
    Reply r = Reply::text(200, text);
    r.gzip = true;
    return r;
  });
  service.route("GET", "/gz-chunked", [](const RecordedRequest&) {
    Reply r;
    // The second piece follows 20 ms after the first, so decoding has to carry on across separate
    // arrivals.
    r.pieces = {Piece{0ms, "part one, "}, Piece{20ms, "part two"}};
    r.chunked = true;
    r.gzip = true;
    return r;
  });
  auto c = client();
  Request r = get("/gz");
  r.headers = {{"accept-encoding", "gzip"}};
  r.decode_gzip = true;
  auto decoded = fetch(c, r);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text;
  EXPECT_EQ(decoded->body, text);
  // The header still says gzip although the body is decoded: the head reports what the server
  // sent.
  EXPECT_EQ(decoded->head.header("content-encoding"), "gzip");

  r.url = url("/gz-chunked");
  auto pieces = fetch(c, r);
  ASSERT_TRUE(pieces.ok()) << pieces.error().text;
  EXPECT_EQ(pieces->body, "part one, part two");

  // The same route and the same accept-encoding header, but now the compressed bytes must come
  // through untouched.
  r.url = url("/gz");
  r.decode_gzip = false;
  auto raw = fetch(c, r);
  ASSERT_TRUE(raw.ok());
  ASSERT_GE(raw->body.size(), 2u);
  // 0x1f 0x8b opens every gzip stream. The casts matter because a signed char holding 0x8b would
  // compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(raw->body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(raw->body[1]), 0x8b);
}

using qarvo::testing::unused_loopback_port;

TEST_F(HttpTest, EachFailureBecomesItsErrorKind) {
  service.route("GET", "/late-head", [](const RecordedRequest&) {
    Reply r = Reply::text(200, "late");
    // Ten times the read timeout set below, and also above the 8 second bound checked at the end,
    // so passing that bound shows the client did not wait for this answer.
    r.delay = 10s;
    return r;
  });
  service.route("GET", "/stall", [](const RecordedRequest&) { return Reply::head_then_stall(4096); });
  service.route("GET", "/trickle", [](const RecordedRequest&) {
    Reply r;
    // Fifty pieces 100 ms apart take about 5 seconds, which overruns the 3 second deadline
    // although no single gap comes near the 1 second read timeout.
    for (int i = 0; i < 50; ++i) r.pieces.push_back(Piece{100ms, "piece"});
    return r;
  });
  service.route("GET", "/big", [](const RecordedRequest&) { return Reply::text(200, std::string(1 << 20, 'b')); });
  service.route("GET", "/closed", [](const RecordedRequest&) { return Reply::close_without_answer(); });

  struct Case {
    std::string what;
    std::string url;
    ErrorKind kind;
    TimeoutPhase phase;
    // Unlimited unless a case says otherwise; only the too_large case sets it, with 1000 bytes
    // against a body of 1 MiB.
    std::uint64_t limit = UINT64_MAX;
  };
  const std::vector<Case> cases = {
      {"refused connection", "https://127.0.0.1:" + std::to_string(unused_loopback_port()) + "/", ErrorKind::connect,
       TimeoutPhase::none},
      {"head later than the read timeout", service.base_url() + "/late-head", ErrorKind::timeout, TimeoutPhase::head},
      {"stall after the head", service.base_url() + "/stall", ErrorKind::timeout, TimeoutPhase::body},
      {"steady pieces past the deadline", service.base_url() + "/trickle", ErrorKind::timeout, TimeoutPhase::overall},
      {"declared length above the limit", service.base_url() + "/big", ErrorKind::too_large, TimeoutPhase::none, 1000},
      {"closed without an answer", service.base_url() + "/closed", ErrorKind::other, TimeoutPhase::none},
  };
  // Pieces 100 ms apart stay far inside the read timeout, and the read timeout far inside
  // the deadline, so a busy machine's delays cannot move a case into another phase.
  auto s = settings();
  s.read_timeout = 1s;
  // Caps the whole exchange, whereas the read timeout covers one silence; the trickle case is the
  // one that runs into it.
  s.deadline = 3s;
  auto c = client(s);
  for (const auto& tc : cases) {
    Request r;
    r.url = Url::parse(tc.url).value();
    const auto began = std::chrono::steady_clock::now();
    auto got = fetch(c, r, tc.limit);
    // Has to stop the test here, since the checks below read an error that a successful result
    // does not have.
    ASSERT_FALSE(got.ok()) << tc.what;
    EXPECT_EQ(got.error().kind, tc.kind) << tc.what << ": " << got.error().text;
    EXPECT_EQ(got.error().phase, tc.phase) << tc.what << ": " << got.error().text;
    EXPECT_FALSE(got.error().text.empty()) << tc.what;
    // The error also carries the limit that was exceeded, so a caller can report it.
    if (tc.kind == ErrorKind::too_large) {
      EXPECT_EQ(got.error().limit, tc.limit);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << tc.what << ": no hang";
  }
}

TEST_F(HttpTest, SilentTlsHandshakeIsAConnectTimeout) {
  // A socket that listens but never accepts: TCP comes up, TLS never does.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one at bind and getsockname() reads it back
  // below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The kernel completes TCP handshakes for connections waiting in the backlog, so the client gets
  // connected without any accept().
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  auto s = settings();
  // The connect timeout has to cover the TLS handshake too, because TCP alone succeeds at once
  // here.
  s.connect_timeout = 300ms;
  s.read_timeout = 100ms;  // must not fire before the connection is up
  Request r;
  // The port is stored in network byte order and must be converted before it goes into the URL
  // text.
  r.url = Url::parse("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/").value();
  auto got = fetch(client(s), r);
  ::close(fd);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, ErrorKind::timeout) << got.error().text;
  EXPECT_EQ(got.error().phase, TimeoutPhase::connect) << got.error().text;
}

TEST_F(HttpTest, BodyLimitIsExactForUndeclaredLengths) {
  service.route("GET", "/chunked", [](const RecordedRequest&) {
    Reply r;
    r.chunked = true;
    // 600 and 400 bytes make exactly 1000. A limit of 1000 must let the body through and a limit
    // of 999 must refuse it, which pins the boundary to the byte.
    r.pieces = {Piece{0ms, std::string(600, 'a')}, Piece{0ms, std::string(400, 'b')}};
    return r;
  });
  auto c = client();
  auto exact = fetch(c, get("/chunked"), 1000);
  ASSERT_TRUE(exact.ok()) << exact.error().text;
  EXPECT_EQ(exact->body.size(), 1000u);
  // Without a declared length the client cannot refuse on the head alone; it has to count bytes as
  // they arrive.
  EXPECT_FALSE(exact->head.content_length);
  auto over = fetch(c, get("/chunked"), 999);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, ErrorKind::too_large);
  EXPECT_EQ(over.error().limit, 999u);
}

TEST_F(HttpTest, BadMethodsUrlsAndHeadersAreRefusedBeforeSending) {
  // Covers a space, a line break that would smuggle in a header, an empty method, separators, a
  // lone newline and a letter outside ASCII.
  for (std::string bad : {"GE T", "GET\r\nX-Injected: 1", "", "G(ET)", "GET\n", "GÉT"}) {
    Request r = get("/");
    r.method = bad;
    auto got = fetch(client(), r);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().kind, ErrorKind::invalid_request) << bad;
  }
  for (std::string bad :
       {service.base_url() + "/a b", service.base_url() + "/a\r\nX: y", service.base_url() + "/\x01",
        service.base_url() + "/\x7f", std::string("ftp://127.0.0.1/x"), std::string("https://"),
        std::string("https://user@/x"), std::string("/relative"), std::string(" ") + service.base_url()}) {
    // A bad URL already fails in parse(), so no request can be built from it and no fetch is
    // needed.
    auto parsed = Url::parse(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().kind, ErrorKind::invalid_request) << bad;
  }
  // The last value is given its length explicitly; without it the string would end at the zero
  // byte and be a valid "1".
  for (net::Header bad : {net::Header{"x-a", "1\r\nX-Injected: 1"}, net::Header{"x a", "1"}, net::Header{"", "1"},
                          net::Header{"x-a", std::string("1\0", 2)}}) {
    Request r = get("/");
    r.headers = {bad};
    auto got = fetch(client(), r);
    ASSERT_FALSE(got.ok()) << bad.name;
    EXPECT_EQ(got.error().kind, ErrorKind::invalid_request);
  }
  Request unsent;  // no URL at all
  EXPECT_EQ(fetch(client(), unsent).error().kind, ErrorKind::invalid_request);
  // Not even a connection was opened, so the refusals happened before any network work.
  EXPECT_EQ(service.accepted_connections(), 0u);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(is_token("M-SEARCH"));
  // The other side of the rule: every punctuation character that HTTP allows in a token must pass,
  // so the check is not stricter than the standard.
  EXPECT_TRUE(is_token("!#$%&'*+-.^_`|~09az"));
}

TEST_F(HttpTest, UrlsResolveRelativeLocationsOnTheSameParse) {
  auto base = url("/a/b?q=1");
  EXPECT_EQ(base.scheme(), "https");
  EXPECT_EQ(base.host(), "127.0.0.1");
  EXPECT_EQ(base.port(), service.port());
  // A relative path replaces the last segment and drops the old query: /a/b?q=1 with "c" gives
  // /a/c.
  EXPECT_EQ(base.resolve("c").value().text(), service.base_url() + "/a/c");
  EXPECT_EQ(base.resolve("/d?x=2").value().text(), service.base_url() + "/d?x=2");
  auto other = base.resolve("https://localhost:1/e").value();
  EXPECT_EQ(other.host(), "localhost");
  // Both host and port differ from the base here, while the path alone, as in the next check, does
  // not change the origin.
  EXPECT_FALSE(base.same_origin(other));
  EXPECT_TRUE(base.same_origin(base.resolve("/z").value()));
  // No port is written in the URL, so the value comes from the scheme.
  EXPECT_EQ(Url::parse("http://example.invalid/").value().port(), 80);
  // resolve() applies the same scheme rule as parse(), so a Location header cannot lead to
  // something that is not HTTP.
  EXPECT_FALSE(base.resolve("javascript:alert(1)").ok());
}

TEST_F(HttpTest, RedirectChainStopsWhereThePolicySays) {
  // /hop/0 -> /hop/1 -> ... -> /hop/6, which answers 200.
  service.route_prefix("*", "/hop/", [](const RecordedRequest& r) {
    // "/hop/" is five characters long, so "/hop/3" leaves "3".
    const int n = std::stoi(r.path.substr(5));
    if (n >= 6) return Reply::text(200, "landed");
    // Even steps answer 302 and odd ones 307, so the status tells which kind of step an unfollowed
    // answer came from.
    return Reply::redirect(n % 2 ? 307 : 302, "/hop/" + std::to_string(n + 1));
  });
  auto c = client();
  auto follow_all = [](const RedirectAttempt&) { return RedirectAction::follow; };

  auto all = run(runtime, follow_with(c, get("/hop/0"), follow_all, 10));
  ASSERT_TRUE(all.ok()) << all.error().text;
  EXPECT_EQ(all->head.status, 200u);
  EXPECT_EQ(all->body, "landed");
  // Steps 0 to 6 make seven requests for six followed hops.
  EXPECT_EQ(service.requests().size(), 7u);

  struct Case {
    std::string stop_at;  // the policy refuses the hop to this path
    unsigned max_hops;
    unsigned status;  // of the answer returned
    std::size_t requests;
  };
  // With a stop at /hop/4, steps 0 to 3 are requested and the 307 of step 3 is returned. With five
  // hops allowed, steps 0 to 5 are requested and step 5 answers 307. With none allowed, the 302 of
  // step 0 comes straight back, just as when /hop/1 is refused.
  for (const Case& tc :
       {Case{"/hop/4", 10, 307, 4}, Case{"/hop/1", 10, 302, 1}, Case{"", 5, 307, 6}, Case{"", 0, 302, 1}}) {
    service.clear();
    std::vector<std::size_t> chain_sizes;
    // Captures locals by reference, which holds because run() blocks until the whole chain has
    // finished.
    RedirectPolicy policy = [&](const RedirectAttempt& a) {
      chain_sizes.push_back(a.chain.size());
      // The chain already contains the URL that redirected, as its last entry, so its size is 1 at
      // the first hop and grows by one each time.
      EXPECT_EQ(a.from.text(), a.chain.back().text());
      // Every string ends with the empty string, so a case without a stop needs the separate check
      // for empty.
      return a.to.text().ends_with(tc.stop_at) && !tc.stop_at.empty() ? RedirectAction::stop : RedirectAction::follow;
    };
    auto got = run(runtime, follow_with(c, get("/hop/0"), policy, tc.max_hops));
    // Refusing a hop or running out of hops is not an error: the redirect answer itself is handed
    // back.
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got->head.status, tc.status) << tc.stop_at << " " << tc.max_hops;
    EXPECT_EQ(service.requests().size(), tc.requests) << tc.stop_at << " " << tc.max_hops;
    for (std::size_t i = 0; i < chain_sizes.size(); ++i) EXPECT_EQ(chain_sizes[i], i + 1);
  }
}

TEST_F(HttpTest, RedirectsRewriteMethodsAndKeepCredentialsOnTheirOrigin) {
  service.route("POST", "/see-other", [](const RecordedRequest&) { return Reply::redirect(303, "/landing"); });
  service.route("POST", "/temporary", [](const RecordedRequest&) { return Reply::redirect(307, "/landing"); });
  // Accepts any method, because the same landing page is reached by GET after the 303 and by POST
  // after the 307.
  service.route("*", "/landing", [](const RecordedRequest&) { return Reply::text(200, "here"); });
  service.route("GET", "/elsewhere", [this](const RecordedRequest&) {
    // Leads back to the same fake service under another host name, so the origin changes while the
    // request is still recorded here.
    return Reply::redirect(302, service.host_url("localhost") + "/landing");
  });
  auto c = client();
  auto follow = [](const RedirectAttempt&) { return RedirectAction::follow; };

  Request post;
  post.method = "POST";
  post.url = url("/see-other");
  post.headers = {{"authorization", "Bearer t"}, {"content-type", "text/plain"}};
  post.body = std::string("data");
  ASSERT_TRUE(run(runtime, follow_with(c, post, follow, 5)).ok());
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A 303 turns the POST into a GET, so the body goes and the header describing it goes too. The
  // credentials stay because the origin is the same.
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].header("content-type"));
  EXPECT_EQ(seen[1].header("authorization"), "Bearer t");

  service.clear();
  post.url = url("/temporary");
  ASSERT_TRUE(run(runtime, follow_with(c, post, follow, 5)).ok());
  seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A 307 must repeat the request as it was, method and body included.
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "data");

  service.clear();
  Request cross = get("/elsewhere");
  cross.headers = {{"authorization", "Bearer t"}, {"cookie", "a=b"}, {"x-keep", "1"}};
  ASSERT_TRUE(run(runtime, follow_with(c, cross, follow, 5)).ok());
  seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  // On a new origin, authorization and cookie are removed while unrelated headers such as x-keep
  // still travel.
  EXPECT_FALSE(seen[1].header("authorization"));
  EXPECT_FALSE(seen[1].header("cookie"));
  EXPECT_EQ(seen[1].header("x-keep"), "1");
}

TEST_F(HttpTest, PooledRequestsReportReuseAndFreshPoolsCountLookupsAndConnects) {
  service.route("GET", "/", [](const RecordedRequest&) { return Reply::text(200, "hi"); });
  // The atomics and the mutex let the hooks run on a thread other than the test's.
  std::atomic<int> hook_lookups{0}, hook_connects{0};
  std::mutex hosts_mutex;
  std::vector<std::string> looked_up;
  auto s = settings();
  s.hooks.on_lookup = [&](std::string_view host) {
    std::lock_guard lock(hosts_mutex);
    looked_up.emplace_back(host);
    ++hook_lookups;
  };
  s.hooks.on_connect = [&](std::string_view) { ++hook_connects; };
  auto c = client(s);

  auto first = fetch(c, get("/"));
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_TRUE(first->head.new_connection);
  // The head counts the work of this one request, the client's counters add up over its pool, and
  // the hooks report events as they happen; the test holds all three against each other.
  EXPECT_EQ(first->head.lookups, 1u);
  EXPECT_EQ(first->head.connects, 1u);

  // The client is passed by value, yet the second request finds the first one's connection: copies
  // share a pool.
  auto second = fetch(c, get("/"));
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->head.new_connection);
  EXPECT_EQ(second->head.lookups, 0u);
  EXPECT_EQ(second->head.connects, 0u);
  EXPECT_EQ(c.counters().lookups, 1u);
  EXPECT_EQ(c.counters().connects, 1u);
  EXPECT_EQ(hook_lookups.load(), 1);
  EXPECT_EQ(hook_connects.load(), 1);

  // Another host name on the same pool needs its own lookup and connection (an
  // attempt per address: "localhost" may also try ::1 where IPv6 is on).
  Request other;
  other.url = Url::parse(service.host_url("localhost") + "/").value();
  auto elsewhere = fetch(c, other);
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().text;
  EXPECT_TRUE(elsewhere->head.new_connection);
  EXPECT_EQ(elsewhere->head.lookups, 1u);
  EXPECT_GE(elsewhere->head.connects, 1u);
  {
    std::lock_guard lock(hosts_mutex);
    EXPECT_EQ(looked_up, (std::vector<std::string>{"127.0.0.1", "localhost"}));
  }

  // rebuild() gives a client with an empty pool, so the third request to the same host must look
  // up and connect again.
  auto fresh = c.rebuild();
  ASSERT_TRUE(fresh.ok());
  auto third = fetch(fresh.value(), get("/"));
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->head.new_connection);
  EXPECT_EQ(third->head.lookups, 1u);
  EXPECT_EQ(third->head.connects, 1u);
  // The new client's counters start from zero and do not carry over the connections of the old
  // one.
  EXPECT_EQ(fresh->counters().connects, 1u);

  auto seen = service.requests();
  // The service's own record confirms the client's reports: the first two requests share a
  // connection, while the localhost request and the rebuilt client each have another.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].connection_id, seen[1].connection_id);
  EXPECT_NE(seen[1].connection_id, seen[2].connection_id);
  EXPECT_NE(seen[1].connection_id, seen[3].connection_id);
  EXPECT_NE(seen[2].connection_id, seen[3].connection_id);
  EXPECT_EQ(first->head.version, HttpVersion::http1_1);
}

// An idle client's transfer thread sleeps until asked for something: a request made after
// a quiet spell longer than any timer of its own must still wake it and go out at once.
TEST_F(HttpTest, AClientLeftIdleTakesTheNextRequestOnItsKeptConnection) {
  service.route("GET", "/", [](const RecordedRequest&) { return Reply::text(200, "hi"); });
  auto c = client();
  ASSERT_TRUE(fetch(c, get("/")).ok());
  std::this_thread::sleep_for(1500ms);
  const auto began = std::chrono::steady_clock::now();
  auto after = fetch(c, get("/"));
  ASSERT_TRUE(after.ok()) << after.error().text;
  // The pause must not cost the pooled connection either, so waking up and reuse are checked
  // together.
  EXPECT_FALSE(after->head.new_connection);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << "no hang";
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // Passing null as the value removes the variable for the scope. The name is kept as a pointer,
  // so it must outlive the object; the uses below pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string at once, because the setenv below may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // An empty optional means the variable did not exist, which is restored by removing it and not
    // by setting it to an empty value.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpProxy, EnvironmentProxyCarriesTheRequest) {
  rt::Runtime runtime;
  qarvo::testing::FakeServiceOptions plain;
  // The proxy is addressed with an http URL, so the fake service must speak plain HTTP here.
  plain.tls = false;
  FakeService proxy(plain);
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Set before the client is created and kept until the test ends, so the variable is in place
  // whenever the client reads it.
  ScopedEnv via("http_proxy", proxy_url.c_str());
  // An exception list from the machine's own environment could send the request around the proxy,
  // so both spellings are cleared.
  ScopedEnv no_exceptions("no_proxy", nullptr);
  ScopedEnv no_exceptions_upper("NO_PROXY", nullptr);
  auto c = HttpClient::create(runtime.blocking_executor(), ClientSettings{}).value();
  Request r;
  // Names under .invalid are reserved and do not resolve, so an answer can only have come through
  // the proxy.
  r.url = Url::parse("http://qarvo-through-proxy.invalid/thing?x=1").value();
  r.headers = {{"x-a", "1"}};
  auto got = run(runtime, fetch_with(c, r, UINT64_MAX));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->head.status, 404u);  // the fake knows no such route, but it saw the request
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  // A proxy is sent the whole URL as the request target, where a server addressed directly would
  // see only /thing?x=1.
  EXPECT_EQ(seen[0].target, "http://qarvo-through-proxy.invalid/thing?x=1");
  EXPECT_EQ(seen[0].header("host"), "qarvo-through-proxy.invalid");
  EXPECT_EQ(seen[0].header("x-a"), "1");
}

}  // namespace
}  // namespace qarvo::net::testing
