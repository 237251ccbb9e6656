/*
 * Lets a test send commands through a running app to a local fake service. Before each test the
 * fixture checks the service, builds an API client with both base addresses on it, and swaps that
 * client into the app's state. Tests then pass JSON arguments in and compare the answer with bytes
 * or error JSON built here.
 */
#pragma once
// The request and fetch_external commands called the way the page calls them: a running
// app with a client pointed at the fake service.

#include "tests/api_client/api_test_util.hpp"
#include "tests/app_shell/harness.hpp"

#include "api_client/client.hpp"
#include "src/core/app_error.hpp"

#include <gmock/gmock.h>

namespace qarvo::app::rest_testing {

using api_client::testing::test_device;
using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// In MessagePack, 0x82 opens a map of two entries. The status value comes already encoded, and the
// caller must append the body value, or the map is incomplete.
inline Bytes map_head(std::initializer_list<std::uint8_t> status) {
  Bytes b{0x82, 0xa6, 's', 't', 'a', 't', 'u', 's'};
  b.insert(b.end(), status);
  b.insert(b.end(), {0xa4, 'b', 'o', 'd', 'y'});
  return b;
}

inline shell::Json byte_array(std::string_view s) {
  auto a = shell::Json::array();
  // Unsigned, so bytes above 0x7f become 128 to 255 and not negative numbers.
  for (unsigned char c : s) a.push_back(c);
  return a;
}

class RestCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    set_client(true);
  }
  void set_client(bool install) {
    if (!install) return;
    api_client::ClientOptions o;
    o.endpoint.api_base = service.base_url();
    o.endpoint.media_base = service.base_url();
    o.endpoint.extra_ca_pem = service.ca_pem();
    o.endpoint.resolve = {service.resolve_entry("evil.example")};
    auto c = api_client::new_api_client(app.app().runtime().blocking_executor(), test_device(), nullptr, o);
    ASSERT_TRUE(c.ok());
    app.state().replace_api_client(std::move(c).value());
  }
  shell::TestInvokeResult request(shell::Json args) {
    return app.call("request", shell::InvokePayload(std::move(args)));
  }
  static shell::Json error_json(AppError e) { return shell::Json::parse(app_error_to_json(e).dump()); }

  // Declared before the app, so the app is destroyed first.
  FakeService service;
  app::testing::RunningApp app;
};

}  // namespace qarvo::app::rest_testing
