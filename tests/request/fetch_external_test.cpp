// fetch_external against the fake service: the 4 MiB limit to the byte, a ranged
// fetch, and addresses off the allow-list refused without a connection.

#include "tests/request/rest_harness.hpp"

namespace qarvo::app::rest_testing {
namespace {

// Four fetches go through the command in turn: a body at the limit, one a byte over it, a range,
// then two refused addresses. The order matters for the last step, which compares connection
// counts taken around it.
TEST_F(RestCommands, FetchExternalKeepsToItsLimitAndTheAllowList) {
  constexpr std::size_t kLimit = 4'194'304;
  service.route("GET", "/m/exact", [](const RecordedRequest&) { return Reply::text(200, std::string(kLimit, 'e')); });
  service.route("GET", "/m/over",
                [](const RecordedRequest&) { return Reply::text(200, std::string(kLimit + 1, 'e')); });
  service.route("GET", "/m/ranged", [](const RecordedRequest& r) {
    auto reply = Reply::text(206, "0123456789");
    reply.headers.push_back({"content-range", "bytes 0-9/100"});
    reply.headers.push_back({"x-range-seen", r.header("range").value_or("")});
    return reply;
  });
  auto fetch = [&](shell::Json args) { return app.call("fetch_external", shell::InvokePayload(std::move(args))); };

  auto exact = fetch({{"url", service.base_url() + "/m/exact"}});
  ASSERT_TRUE(exact.ok) << exact.value;
  // The expected front of the answer is built by hand: 0xcc 0xc8 is status 200 as a one-byte
  // unsigned integer, and 0xc6 opens binary data with a four-byte length, 0x00400000 = 4,194,304.
  auto head = map_head({0xcc, 0xc8});
  head.insert(head.end(), {0xc6, 0x00, 0x40, 0x00, 0x00});
  // The size must hold before the comparison below, which reads head.size() bytes from the answer
  // without a bound of its own.
  ASSERT_EQ(exact.bytes.size(), head.size() + kLimit);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), exact.bytes.begin()));

  auto over = fetch({{"url", service.base_url() + "/m/over"}});
  ASSERT_FALSE(over.ok);
  EXPECT_EQ(over.value, error_json(AppError{app_error::Http{"media body exceeds 4194304 bytes"}}));

  auto ranged = fetch({{"url", service.base_url() + "/m/ranged"}, {"range", "bytes=0-9"}});
  ASSERT_TRUE(ranged.ok);
  // Status 206 is passed through instead of being turned into 200, and 0xc4 0x0a announces ten
  // bytes of binary data.
  auto expected = map_head({0xcc, 206});
  expected.insert(expected.end(), {0xc4, 0x0a, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  EXPECT_EQ(ranged.bytes, expected);
  EXPECT_EQ(service.requests().back().header("range"), "bytes=0-9");

  // The fetches above have already connected, so the refusals are measured against this count and
  // not against zero. The first address has a foreign host, the second the service's own port but
  // the http scheme.
  const auto before = service.accepted_connections();
  for (std::string url : {service.host_url("evil.example") + "/m/exact",
                          "http://127.0.0.1:" + std::to_string(service.port()) + "/m/exact"}) {
    auto refused = fetch({{"url", url}});
    ASSERT_FALSE(refused.ok) << url;
    EXPECT_EQ(refused.value["kind"], "Http") << refused.value;
  }
  EXPECT_EQ(service.accepted_connections(), before);
}

}  // namespace
}  // namespace qarvo::app::rest_testing
