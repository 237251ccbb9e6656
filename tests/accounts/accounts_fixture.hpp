/*
 * Tests derive from AccountsTest and drive the app from the test thread while the app runs on a
 * thread of its own. SetUp() prepares the clock and the folder, start() wires the services, runs
 * the app and usually installs a client, and call() sends a command through the page and waits for
 * its answer. The recorders are shared pointers handed to the services in start(), so a test reads
 * the same objects the app writes to. TearDown() goes through stop(), which has to end the app
 * before the fixture's members are destroyed.
 */
#pragma once
// The account commands called the way the page calls them: a running app on the test
// engine whose session layer is set up as start-up sets it up, over a store in a fresh
// temporary folder, with its first client pointed at the fake service. Events, the
// session layer's diagnostics and the browser opener are recorded.

#include "api_client/session/install.hpp"
#include "api_client/session/session_state.hpp"
#include "codec/json_document.hpp"
#include "shell/test_webview.hpp"
#include "src/app/compose.hpp"
#include "src/core/client_slot.hpp"
#include "src/core/dispatcher.hpp"
#include "src/features/accounts/accounts.hpp"
#include "tests/session/app_test_util.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace qarvo::app::accounts::testing {

namespace session = api_client::session;
using api_client::session::testing::make_jwt;
using api_client::session::testing::RecordingDiagnostics;
using api_client::session::testing::RecordingEvents;
using qarvo::testing::eventually;
using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::replies_in_turn;
using qarvo::testing::Reply;
using Json = nlohmann::json;

// Each URL is recorded before the outcome is decided, so all() also lists the URLs whose opening
// failed.
class RecordingOpener : public platform::UrlOpener {
 public:
  codec::Status<std::string> open(std::string_view url) override {
    std::lock_guard lock(mutex);
    urls.emplace_back(url);
    if (failure) return codec::fail(*failure);
    // The hook runs with the mutex held, so it must not call all() or open() on this opener:
    // std::mutex is not recursive. With `failure` set it is not reached.
    if (on_open) on_open(std::string(url));
    return codec::Done{};
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return urls;
  }
  std::mutex mutex;
  std::vector<std::string> urls;
  std::optional<std::string> failure;
  std::function<void(std::string)> on_open;
};

// The wall time the tests start from; tokens expire relative to it.
inline constexpr std::int64_t kNow = 1'800'000'000;

// `extra` is pasted in as raw JSON right after the number, so it has to bring its own comma:
// `,"a":1` gives {"exp":1800003600,"a":1} for kNow + 3600.
inline std::string access_token(std::int64_t exp, std::string_view extra = "") {
  return make_jwt("{\"exp\":" + std::to_string(exp) + std::string(extra) + "}");
}
inline std::string session_answer(std::string_view profile, std::string_view access,
                                  std::string_view refresh = "refresh-new") {
  return Json{{"profileId", profile}, {"accessToken", access}, {"refreshToken", refresh}}.dump();
}
inline session::Session signed_in(std::string profile = "101", std::string access = access_token(kNow + 3600),
                                  std::string refresh = "refresh-1") {
  session::Session s;
  s.credentials = api_client::Credentials{"old@example.com", std::move(profile), std::move(refresh)};
  // The stored expiry is fixed at kNow + 3600 = 1800003600 whatever `access` says. A test that
  // passes a token with another exp gets a session whose two expiries differ.
  s.token = api_client::StoredToken{std::move(access), static_cast<std::uint64_t>(kNow + 3600), std::nullopt};
  return s;
}

// A session as a sign-in with `token` would make it, restriction included.
inline session::Session session_of(std::string profile, std::string token) {
  auto made = session::session_from_response(
      session::SessionResponse{std::move(profile), std::move(token), "refresh-1"}, "old@example.com");
  EXPECT_TRUE(made.ok());
  return made.value().first;
}

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    clock.set_system_time(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qarvo-accounts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  // The app is stopped first so that it no longer uses the store when the folder goes. The
  // error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // The app with its session layer set up and a first client holding `first`.
  void start(std::optional<session::Session> first = std::nullopt, bool install_client = true) {
    services = make_services();
    // A reference to the shared handle: what is set through it below is what the command tables
    // and the account commands see as well.
    auto& handle = services.session;
    handle->events = events;
    handle->diagnostics = diagnostics;
    handle->store = std::make_shared<api_client::store::StoreFiles>(folder);
    handle->slot = std::make_shared<AppStateClientSlot>(services.state);
    handle->env = session::SessionEnv{&clock, nullptr};
    handle->options = api_client::testing::fake_service_options(service);
    AccountServices mine{handle, google, opener, limits};
    auto tables = command_tables(services);
    // The table to replace is recognised by its first command, so it is found only while "login"
    // stands at its front. The empty() check guards front(). The table added next has the same
    // commands built over the test's opener and limits.
    std::erase_if(tables, [](const CommandTable& t) { return !t.empty() && t.front().name == "login"; });
    tables.push_back(commands(mine));
    dispatcher = std::make_unique<CommandDispatcher>(
        LaunchInfo{{"work", folder.string(), true}, std::filesystem::path("/opt/qarvo/qarvo")}, services.state,
        std::move(tables));
    shell::AppBuilder builder;
    builder.manage(services.state);
    builder.window(shell::WindowConfig{});
    builder.invoke_handler([this](shell::Invoke& call) { return dispatcher->handle_command_call(*app, call); });
    app = builder.build(runtime, engine);
    // The executors are filled in before the thread starts, so that no command can run without
    // them.
    handle->executor = runtime.executor();
    handle->blocking = runtime.blocking_executor();
    thread = std::thread([this] { app->run(); });
    // A failed ASSERT leaves only start(), not the test that called it. By then the app and its
    // thread exist, and stop() still ends both.
    ASSERT_TRUE(engine->wait_for_page("main", std::chrono::seconds(20)));
    page = engine->page("main");
    ASSERT_TRUE(eventually([this] { return app->webview("main") != nullptr; }));
    // Without this step the app has no current client, and client(), current_session() and
    // device_id() have nothing to read.
    if (install_client) install(std::move(first));
  }
  // Does nothing once the app is gone, so a test may stop early and TearDown() can call it again.
  // The join comes before the reset because the thread is still inside app->run() until exit()
  // takes effect.
  void stop() {
    if (!app) return;
    app->exit(0);
    thread.join();
    runtime.shutdown();
    app.reset();
  }

  api_client::ApiClient install(std::optional<session::Session> s,
                                api_client::DeviceInfo d = api_client::testing::test_device()) {
    auto c = session::install_client_session(services.session, std::move(d), std::move(s));
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  static api_client::DeviceInfo test_device(std::string id = "00000000000000ff") {
    return api_client::testing::test_device(std::move(id));
  }
  api_client::ApiClient client() { return services.state->current_api_client().value(); }
  std::optional<session::Session> current_session() { return session::session_state(client())->current_session(); }
  std::string device_id() { return runtime.block_on(api_client::device_info(client())).device_id; }

  // A command that stays unanswered for 30 seconds is a failure but does not end the test, which
  // goes on with an empty result.
  shell::TestInvokeResult call(const std::string& command, Json args = Json::object()) {
    auto f = page->invoke(command, shell::InvokePayload(std::move(args)));
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return f.get();
  }
  // Compares the whole path, so asking for /api/v1/auth/apple does not also return the requests to
  // /api/v1/auth/apple/register.
  std::vector<RecordedRequest> requests_to(std::string_view path) {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // The device id the request's identity header carries.
  static std::string device_of(const RecordedRequest& r) {
    auto info = r.header("l-device-info").value_or("");
    // Without a semicolon find() gives npos and the whole header is returned; without the header
    // the result is empty.
    return info.substr(0, info.find(';'));
  }
  bool exists(std::string_view store_name) {
    return std::filesystem::exists(services.session->store->store_file_path(store_name));
  }

  FakeService service;
  // Declared before the runtime and the services, and so destroyed after them: the session
  // environment keeps a plain pointer to this clock.
  rt::ManualClock clock;
  std::filesystem::path folder;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<RecordingDiagnostics> diagnostics = std::make_shared<RecordingDiagnostics>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<GoogleAuth> google = std::make_shared<GoogleAuth>();
  // Handed to the commands inside start(), so a test that wants other limits sets them before
  // calling it.
  ListenerLimits limits;

  rt::Runtime runtime;
  std::shared_ptr<shell::TestEngine> engine = std::make_shared<shell::TestEngine>();
  AppServices services;
  std::unique_ptr<CommandDispatcher> dispatcher;
  std::unique_ptr<shell::App> app;
  // Has to be joined before the fixture is destroyed, since destroying a joinable std::thread
  // terminates the process.
  std::thread thread;
  std::shared_ptr<shell::TestPage> page;
};

}  // namespace qarvo::app::accounts::testing
