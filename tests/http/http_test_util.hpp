/*
 * Runs whole HTTP exchanges so that tests can compare plain values. The coroutines send a request,
 * read its body to the end and return head and body together, or the error of whichever step
 * failed first. run() blocks the calling thread on such a coroutine. The fixture owns a runtime
 * and a fake service, builds clients that trust the service's certificate, and joins all of this
 * in one blocking fetch().
 */
#pragma once
// Shared pieces of the HTTP transport tests: a runtime, the fake service and a client
// that trusts it, plus small coroutines that run one exchange to its end.

#include "net/http.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace qarvo::net::testing {

using namespace std::chrono_literals;
using qarvo::testing::FakeService;
using qarvo::testing::Reply;

struct Fetched {
  ResponseHead head;
  std::string body;
};

inline rt::Task<Result<Fetched, HttpError>> fetch_with(HttpClient client, Request request, std::uint64_t limit) {
  auto sent = co_await client.send(std::move(request));
  // The error moves into a result of another value type, so it is taken out and wrapped again.
  if (!sent) co_return codec::fail(sent.take_error());
  Response answer = std::move(sent).value();
  auto body = co_await answer.read_all(limit);
  if (!body) co_return codec::fail(body.take_error());
  co_return Fetched{answer.head(), std::move(body).value()};
}

inline rt::Task<Result<Fetched, HttpError>> follow_with(HttpClient client, Request request, RedirectPolicy policy,
                                                        unsigned max_hops) {
  auto sent = co_await client.send_following(std::move(request), std::move(policy), max_hops);
  if (!sent) co_return codec::fail(sent.take_error());
  Response answer = std::move(sent).value();
  auto body = co_await answer.read_all();
  if (!body) co_return codec::fail(body.take_error());
  co_return Fetched{answer.head(), std::move(body).value()};
}

template <class T>
T run(rt::Runtime& runtime, rt::Task<T> task) {
  return runtime.block_on(std::move(task));
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service.ok()) << service.error(); }

  // Starting values for tests, which take a copy and shorten single timeouts before building a
  // client.
  ClientSettings settings() {
    ClientSettings s;
    s.extra_ca_pem = service.ca_pem();
    s.connect_timeout = 5s;
    s.read_timeout = 5s;
    s.deadline = 30s;
    return s;
  }
  HttpClient client(ClientSettings s) {
    auto c = HttpClient::create(runtime.blocking_executor(), std::move(s));
    // An ASSERT macro returns without a value, so it cannot be used in a function that returns a
    // client.
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  HttpClient client() { return client(settings()); }

  Url url(const std::string& path) { return Url::parse(service.base_url() + path).value(); }

  Request get(const std::string& path) {
    Request r;
    r.url = url(path);
    return r;
  }

  Result<Fetched, HttpError> fetch(HttpClient c, Request r, std::uint64_t limit = UINT64_MAX) {
    return run(runtime, fetch_with(std::move(c), std::move(r), limit));
  }

  rt::Runtime runtime;
  FakeService service;
};

}  // namespace qarvo::net::testing
