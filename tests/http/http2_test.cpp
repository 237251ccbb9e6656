// The client against a real HTTP/2 server (Debian's nginx, started here): HTTP/2 where
// allowed, HTTP/1.1 where not, many requests sharing one connection.

#include "tests/http/h2_server.hpp"
#include "tests/http/http_test_util.hpp"

namespace qarvo::net::testing {
namespace {

class Http2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: a missing nginx also sets the server's error, which would turn the skip
    // into a failure at start().
    if (server.missing()) GTEST_SKIP() << "nginx is not installed";
    server.put_file("hello.txt", std::string(5000, 'h') + "ello");
    // Each file is filled with its own letter, 'a' to 't', so an answer delivered to the wrong
    // request shows in its body.
    for (int i = 0; i < 20; ++i) server.put_file("f" + std::to_string(i), std::string(100 * 1024, 'a' + i));
    big.resize(4 << 20);
    // Multiplying by 13 walks through all 256 byte values before repeating: 0, 13, 26 and so on,
    // with index 20 giving 260, stored as 4.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    server.put_file("big.bin", big);
    ASSERT_TRUE(server.start()) << server.error();
  }

  HttpClient client(bool http2) {
    ClientSettings s;
    s.extra_ca_pem = server.ca_pem();
    s.http2 = http2;
    s.read_timeout = 10s;
    s.deadline = 30s;
    auto c = HttpClient::create(runtime.blocking_executor(), s);
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }

  Request get(const std::string& path) {
    Request r;
    r.url = Url::parse(server.base_url() + path).value();
    return r;
  }

  rt::Runtime runtime;
  H2Server server;
  std::string big;
};

TEST_F(Http2Test, NegotiatesHttp2OnlyWhereAllowed) {
  for (bool http2 : {true, false}) {
    Request r = get("/hello.txt");
    r.headers = {{"accept-encoding", "gzip"}};
    r.decode_gzip = true;
    // A new client for each round means the HTTP/1.1 round cannot pick up a pooled HTTP/2
    // connection.
    auto got = run(runtime, fetch_with(client(http2), r, UINT64_MAX));
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got->head.status, 200u);
    EXPECT_EQ(got->head.version, http2 ? HttpVersion::http2 : HttpVersion::http1_1);
    EXPECT_EQ(got->head.header("content-encoding"), "gzip");
    EXPECT_EQ(got->body, std::string(5000, 'h') + "ello");
  }
}

// Takes its arguments by value because the spawned coroutine runs on after the call that made it.
// Each task writes only its own index of a vector sized beforehand, so tasks never touch the same
// string.
rt::Task<void> fetch_into(HttpClient client, Request request, std::shared_ptr<std::vector<std::string>> bodies,
                          std::size_t index) {
  auto got = co_await fetch_with(std::move(client), std::move(request), UINT64_MAX);
  (*bodies)[index] = got ? std::move(got).value().body : "error: " + got.error().text;
}

rt::Task<void> fetch_all(HttpClient client, std::vector<Request> requests,
                         std::shared_ptr<std::vector<std::string>> bodies) {
  auto executor = co_await rt::asio::this_coro::executor;
  std::vector<rt::TaskHandle> tasks;
  // All tasks are spawned before the first join; joining inside this loop would run the requests
  // one after another and prove nothing about sharing.
  for (std::size_t i = 0; i < requests.size(); ++i)
    tasks.push_back(rt::spawn(executor, fetch_into(client, requests[i], bodies, i)));
  for (auto& t : tasks) co_await t.join();
}

TEST_F(Http2Test, ConcurrentRequestsShareOneConnection) {
  auto c = client(true);
  std::vector<Request> requests;
  for (int i = 0; i < 20; ++i) requests.push_back(get("/f" + std::to_string(i)));
  auto bodies = std::make_shared<std::vector<std::string>>(requests.size());
  runtime.block_on(fetch_all(c, requests, bodies));
  for (int i = 0; i < 20; ++i) EXPECT_EQ((*bodies)[i], std::string(100 * 1024, 'a' + i)) << i;
  // Twenty requests start together, so those that find the first connection still being made must
  // wait for it instead of opening their own.
  EXPECT_EQ(c.counters().connects, 1u);
  EXPECT_EQ(c.counters().lookups, 1u);
}

struct Slow {
  std::size_t pieces = 0;
  std::string body;
  std::string error;
};

// Takes one piece, then lags past the read timeout while HTTP/2 holds the stream back.
rt::Task<Slow> read_slowly(HttpClient client, Request request) {
  Slow out;
  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    out.error = sent.error().text;
    co_return out;
  }
  Response answer = std::move(sent).value();
  for (;;) {
    auto piece = co_await answer.next_chunk();
    if (!piece) {
      out.error = piece.error().text;
      co_return out;
    }
    // A successful result holding an empty optional marks the end of the body.
    if (!piece.value()) co_return out;
    // The post-increment makes only the first piece wait: 1500 ms against a read timeout of 600
    // ms.
    if (out.pieces++ == 0) co_await rt::sleep_for(1500ms);
    out.body += *piece.value();
  }
}

TEST_F(Http2Test, LaggingReaderHoldsTheStreamWithoutTimingOut) {
  ClientSettings s;
  s.extra_ca_pem = server.ca_pem();
  s.read_timeout = 600ms;
  // The 4 MiB body is 64 times this buffer, so the client cannot just take in everything while the
  // reader sleeps.
  s.receive_buffer = 64 * 1024;
  auto c = HttpClient::create(runtime.blocking_executor(), s).value();
  auto got = runtime.block_on(read_slowly(c, get("/big.bin")));
  EXPECT_EQ(got.error, "");
  EXPECT_GT(got.pieces, 1u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(got.body == big);
}

}  // namespace
}  // namespace qarvo::net::testing
