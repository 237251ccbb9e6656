/*
 * Wires a session app to recording doubles, so a test can install a client session and then look
 * at what happened. SetUp builds the app from the runtime's executors, the shared doubles and a
 * store in a new folder, and install() runs the installation on it. Runtime tasks may call the
 * doubles while the test thread reads them, so their records sit behind a mutex or in an atomic,
 * and all() hands out copies. TearDown works in the reverse direction, runtime before folder.
 */
#pragma once
// The application's side for the installation and recovery tests: a client slot with a
// task list, recorded events and diagnostics lines, a counted media purge, the app's
// session recovery as the auth-event forwarder, and a store in a fresh temporary folder.

#include "api_client/session/install.hpp"
#include "src/core/session_recovery.hpp"
#include "tests/session/session_test_util.hpp"

#include <filesystem>
#include <functional>
#include <thread>

namespace qarvo::api_client::session::testing {

class FakeSlot : public ClientSlot {
 public:
  std::optional<ApiLocale> api_locale() const override {
    std::lock_guard lock(mutex);
    return locale;
  }
  bool app_active() const override { return active; }
  std::optional<ApiClient> current_api_client() const override {
    std::lock_guard lock(mutex);
    return client;
  }
  std::optional<ApiClient> replace_api_client(ApiClient next) override {
    std::vector<rt::TaskHandle> old;
    {
      std::lock_guard lock(mutex);
      old.swap(tasks);
    }
    // Aborts run without the mutex, so they cannot deadlock with a task that calls back into the
    // slot. A task tracked between the two locked sections goes into the emptied list and is not
    // aborted.
    for (auto& t : old) t.abort();
    std::lock_guard lock(mutex);
    // Kept so a test can check the outcome of the tasks that were replaced.
    aborted.insert(aborted.end(), old.begin(), old.end());
    auto previous = std::move(client);
    client = std::move(next);
    return previous;
  }
  void track_session_task(rt::TaskHandle task) override {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(task));
  }
  std::size_t tracked() const {
    std::lock_guard lock(mutex);
    return tasks.size();
  }

  mutable std::mutex mutex;
  std::optional<ApiLocale> locale;
  std::atomic<bool> active{true};
  std::optional<ApiClient> client;
  std::vector<rt::TaskHandle> tasks;
  std::vector<rt::TaskHandle> aborted;
};

struct EmittedEvent {
  std::string name;
  std::string payload;
  std::string note;  // what the test's hook saw at the moment of the emission
};

class RecordingEvents : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload) override {
    // Called before the lock is taken, so a hook may read this recorder. hook itself is unguarded
    // and has to be set before other threads emit.
    std::string note = hook ? hook() : std::string();
    std::lock_guard lock(mutex);
    events.push_back({std::string(event), std::string(payload), std::move(note)});
    return true;
  }
  std::vector<EmittedEvent> all() const {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<EmittedEvent> named(std::string_view name) const {
    std::vector<EmittedEvent> out;
    for (auto& e : all())
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::function<std::string()> hook;
  mutable std::mutex mutex;
  std::vector<EmittedEvent> events;
};

class RecordingDiagnostics : public Diagnostics {
 public:
  void line(std::string_view text) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(text);
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex);
    return lines;
  }
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

class CountingMedia : public MediaPurge {
 public:
  rt::Task<void> purge_media_caches() override {
    ++purges;
    co_return;
  }
  std::atomic<int> purges{0};
};

using qarvo::testing::eventually;
using qarvo::testing::stays_false;

class AppTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char pattern[] = "/tmp/qarvo-session-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    app = std::make_shared<SessionApp>();
    app->executor = runtime.executor();
    app->blocking = runtime.blocking_executor();
    app->slot = slot;
    app->events = events;
    app->store = std::make_shared<store::StoreFiles>(folder);
    app->media = media;
    app->auth_events = recovery;
    app->diagnostics = diagnostics;
    app->env = env();
    app->options = options();
  }
  void TearDown() override {
    // Stops the tasks first, so that none writes to the store while its folder is removed.
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  ApiClient install(std::optional<Session> s, std::optional<DeviceInfo> d = test_device()) {
    auto c = install_client_session(app, std::move(d), std::move(s));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  // An unreadable file, a missing one and one that does not decode all give nullopt; exists()
  // tells whether the file is there.
  std::optional<StoredSession> session_file() {
    auto bytes = app->store->read_store_file(store::kSessionStore);
    if (!bytes || !bytes.value()) return std::nullopt;
    auto decoded = decode_stored_session({bytes.value()->data(), bytes.value()->size()});
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
  }
  bool exists(std::string_view name) { return std::filesystem::exists(app->store->store_file_path(name)); }

  std::filesystem::path folder;
  // Built with the fixture and shared with the app in SetUp, so a test can keep using them
  // directly.
  std::shared_ptr<FakeSlot> slot = std::make_shared<FakeSlot>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<RecordingDiagnostics> diagnostics = std::make_shared<RecordingDiagnostics>();
  std::shared_ptr<CountingMedia> media = std::make_shared<CountingMedia>();
  std::shared_ptr<app::SessionRecovery> recovery = std::make_shared<app::SessionRecovery>();
  AppHandle app;
};

}  // namespace qarvo::api_client::session::testing
