/*
 * Covers the slot that holds the current API client together with the tasks, locale and active
 * flag that go with it. Installing a client swaps out the old one, aborts the tasks tracked for it
 * and hands it back to the caller. The last test goes through `AppStateClientSlot`, which must
 * read and write the same state.
 */
#include "src/core/app_state.hpp"
#include "src/core/client_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace qarvo::app {
namespace {

// The device id serves as a name tag: the tests tell one client from another by reading it back.
ApiClient make_client(rt::Runtime& runtime, const std::string& device_id) {
  api_client::DeviceInfo info;
  info.device_id = device_id;
  auto client = api_client::new_api_client(runtime.blocking_executor(), info, nullptr);
  EXPECT_TRUE(client);
  return *client;
}

rt::Task<std::string> device_id_of(ApiClient client) {
  auto op = api_client::device_info(client);
  auto info = co_await std::move(op);
  co_return info.device_id;
}

// The guard sits in the coroutine's frame, so its destructor counts the task even when it is
// aborted in the middle of the sleep. It has to be set up before the wait for that to work.
rt::Task<void> wait_forever(std::shared_ptr<std::atomic<int>> stopped) {
  struct OnExit {
    std::shared_ptr<std::atomic<int>> counter;
    ~OnExit() { ++*counter; }
  } guard{stopped};
  co_await rt::sleep_for(std::chrono::hours(1));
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
  EXPECT_FALSE(state.replace_api_client(make_client(runtime, "first")));

  auto stopped = std::make_shared<std::atomic<int>>(0);
  std::vector<rt::TaskHandle> handles;
  for (int i = 0; i < 3; ++i) {
    auto h = runtime.spawn(wait_forever(stopped));
    handles.push_back(h);
    state.track_session_task(h);
  }
  auto held = *state.current_api_client();

  auto previous = state.replace_api_client(make_client(runtime, "second"));
  ASSERT_TRUE(previous);
  EXPECT_EQ(runtime.block_on(device_id_of(*previous)), "first");
  EXPECT_EQ(runtime.block_on(device_id_of(*state.current_api_client())), "second");
  EXPECT_EQ(state.session_task_count(), 0u);
  // Joining first makes sure each task has really ended, so the counter read afterwards is final.
  for (auto& h : handles) EXPECT_EQ(runtime.block_on(h.join()), rt::TaskOutcome::aborted);
  EXPECT_EQ(stopped->load(), 3);

  // A copy taken before the replacement keeps working.
  EXPECT_EQ(runtime.block_on(device_id_of(held)), "first");

  // A task tracked after the replacement belongs to the new client and goes with it.
  auto later = runtime.spawn(wait_forever(stopped));
  state.track_session_task(later);
  auto again = state.replace_api_client(make_client(runtime, "third"));
  EXPECT_EQ(runtime.block_on(device_id_of(*again)), "second");
  EXPECT_EQ(runtime.block_on(later.join()), rt::TaskOutcome::aborted);
  // Three tasks from the first replacement and one from this second one.
  EXPECT_EQ(stopped->load(), 4);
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

namespace qarvo::app {
namespace {

TEST(AppState, IsTheSessionLayersClientSlot) {
  rt::Runtime runtime;
  auto state = std::make_shared<AppState>();
  AppStateClientSlot slot(state);
  EXPECT_FALSE(slot.current_api_client());
  EXPECT_FALSE(slot.api_locale());
  EXPECT_TRUE(slot.app_active());
  state->set_api_locale({"de_AT", "de-AT"});
  // `app_active()` gives access to the flag itself, so the assignment changes the state, and the
  // slot sees it without being told.
  state->app_active() = false;
  EXPECT_EQ(slot.api_locale()->accept_language, "de-AT");
  EXPECT_FALSE(slot.app_active());
  EXPECT_FALSE(slot.replace_api_client(make_client(runtime, "slot")));
  EXPECT_EQ(runtime.block_on(device_id_of(*state->current_api_client())), "slot");
  runtime.shutdown();
}

}  // namespace
}  // namespace qarvo::app
