#include "src/state/app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qarvo::app {
namespace {

class FakeClient final : public ApiClientCore {
 public:
  explicit FakeClient(int id) : id(id) {}
  rt::Task<codec::Status<ApiError>> set_client_locale(std::string, std::string) override {
    co_return codec::Done{};
  }
  int id;
};

rt::Task<void> wait_forever(std::shared_ptr<std::atomic<int>> stopped) {
  struct OnExit {
    std::shared_ptr<std::atomic<int>> counter;
    ~OnExit() { ++*counter; }
  } guard{stopped};
  co_await rt::sleep_for(std::chrono::hours(1));
}

rt::Task<bool> locale_ok(ApiClient client) {
  auto op = client->set_client_locale("en_US", "en-US");
  auto r = co_await std::move(op);
  co_return r.ok();
}

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(AppState, StartsWithoutClientLocaleOrTasksAndActive) {
  AppState state;
  auto client = state.current_api_client();
  ASSERT_FALSE(client);
  EXPECT_EQ(app_error_to_json(client.error()).dump(), R"({"kind":"NotInitialized"})");
  EXPECT_FALSE(state.api_locale());
  EXPECT_EQ(state.session_task_count(), 0u);
  EXPECT_TRUE(state.app_active().load());
}

TEST(AppState, ReplacingAbortsTrackedTasksAndHandsBackThePreviousClient) {
  rt::Runtime runtime;
  AppState state;
  EXPECT_FALSE(state.replace_api_client(std::make_shared<FakeClient>(1)));

  auto stopped = std::make_shared<std::atomic<int>>(0);
  std::vector<rt::TaskHandle> handles;
  for (int i = 0; i < 3; ++i) {
    auto h = runtime.spawn(wait_forever(stopped));
    handles.push_back(h);
    state.track_session_task(h);
  }
  auto held = *state.current_api_client();

  auto previous = state.replace_api_client(std::make_shared<FakeClient>(2));
  ASSERT_TRUE(previous);
  EXPECT_EQ(static_cast<FakeClient&>(**previous).id, 1);
  EXPECT_EQ(static_cast<FakeClient&>(**state.current_api_client()).id, 2);
  EXPECT_EQ(state.session_task_count(), 0u);
  ASSERT_TRUE(wait_until([&] { return stopped->load() == 3; }));
  for (auto& h : handles) EXPECT_EQ(h.outcome(), rt::TaskOutcome::aborted);

  // A copy taken before the replacement keeps working.
  EXPECT_TRUE(runtime.block_on(locale_ok(held)));

  // A task tracked after the replacement belongs to the new client and goes with it.
  auto later = runtime.spawn(wait_forever(stopped));
  state.track_session_task(later);
  auto again = state.replace_api_client(std::make_shared<FakeClient>(3));
  EXPECT_EQ(static_cast<FakeClient&>(**again).id, 2);
  ASSERT_TRUE(wait_until([&] { return stopped->load() == 4; }));
  runtime.shutdown();
}

TEST(AppState, LocaleSlotIsReplacedWhole) {
  AppState state;
  state.set_api_locale({"en_US", "en-US"});
  state.set_api_locale({"sr_RS", "sr-Cyrl-RS"});
  EXPECT_EQ(state.api_locale(), (ApiLocale{"sr_RS", "sr-Cyrl-RS"}));
}

}  // namespace
}  // namespace qarvo::app
