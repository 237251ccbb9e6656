#pragma once
// The shipped executable as child instance 't' in a base folder of its own, pointed at
// a fake service it trusts through the service's CA file.

#include "api_client/records/session_records.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qarvo::testing {

// Seconds since the epoch, as tokens state their expiry.
inline std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class AppAgainstFakeService : public ::testing::Test {
 protected:
  explicit AppAgainstFakeService(std::string tag) : tag_(std::move(tag)) {}

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(qarvo_executable()));
    ASSERT_TRUE(service.ok()) << service.error();
    base = std::filesystem::temp_directory_path() / ("qarvo-" + tag_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "qarvo/instances/t");
    ca = base / "ca.pem";
    std::ofstream(ca) << service.ca_pem();
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  // The session a signed-in user left behind, in the instance's store.
  void store_session(std::string access, std::uint64_t expires_at) {
    api_client::StoredSession s;
    s.credentials = {"a@example.com", "p1", "refresh-1"};
    s.token = api_client::StoredToken{std::move(access), expires_at, std::nullopt};
    auto bytes = api_client::encode_stored_session(s);
    ASSERT_TRUE(bytes.ok());
    std::ofstream out(base / "qarvo/instances/t/session.msgpack", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }

  std::unique_ptr<QarvoProcess> start() {
    auto p = std::make_unique<QarvoProcess>(
        std::vector<std::string>{"--child", "--instance=t"}, base,
        std::vector<std::string>{"QARVO_API_BASE=" + service.base_url(), "QARVO_EXTRA_CA_FILE=" + ca.string()});
    EXPECT_TRUE(p->wait_for_output("child mode, instance 't'")) << p->out();
    return p;
  }

  FakeService service;
  std::filesystem::path base, ca;

 private:
  std::string tag_;
};

}  // namespace qarvo::testing
