/*
 * Runs a whole App over a test engine: the ShellApp fixture puts the app's loop on a second
 * thread, and the test thread plays the page by invoking commands, fetching scheme addresses and
 * posting messages. Answers to commands come back through futures, while channel messages and
 * events gather in the page's delivered list, which tests wait on by count. start has to come
 * before call or any use of page, and TearDown ends the loop and joins its thread. The later tests
 * need no App: they check a Webview over small hand-written pages, and the script text that
 * carries a message into a page.
 */
#include "shell/app.hpp"
#include "shell/test_webview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

using namespace qarvo;
using namespace qarvo::shell;
using namespace std::chrono_literals;

namespace {

struct Counter {
  std::atomic<int> value{0};
};

class EchoPlugin final : public Plugin {
 public:
  std::string name() const override { return "echo"; }
  // The empty second script must be left out: the page is expected to hold just the bridge and the
  // first of these.
  std::vector<std::string> init_scripts() const override { return {"window.__ECHO__ = true;", ""}; }
  bool handle(App&, Invoke& call) override {
    // The name arrives without its prefix, so `plugin:echo|say` is seen as `say`. Returning false
    // hands the call back to the shell, which answers that the command was not found.
    if (call.command != "say") return false;
    call.responder.resolve(*call.payload.json());
    return true;
  }
};

// Runs an app with the test engine on a window thread of its own.
class ShellApp : public ::testing::Test {
 protected:
  void start(AppBuilder builder) {
    engine = std::make_shared<TestEngine>();
    app = builder.window(WindowConfig{}).build(runtime, engine);
    // The thread reads app through this, so app has to be set before the thread starts. exit_code
    // and events are plain members written on this thread; read them only after the join, which
    // makes the writes visible.
    loop = std::thread([this] { exit_code = app->run([this](App&, RunEvent e) { events.push_back(e); }); });
    // The loop runs at the same time as this code, so the page may not exist yet and must be
    // waited for before it is looked up.
    ASSERT_TRUE(engine->wait_for_page("main"));
    page = engine->page("main");
  }
  void TearDown() override {
    // The exit request has to precede the join, or the join would wait for a loop nobody ended.
    // Tests that reset app or joined the loop themselves are covered by the two conditions;
    // joining a thread twice would throw.
    if (app) app->exit(7);
    if (loop.joinable()) loop.join();
  }
  // Blocks until the answer is there, so it must not be called from a command handler: handlers
  // run on the window thread, which would then wait for itself.
  TestInvokeResult call(const std::string& cmd, InvokePayload payload = {}) {
    auto f = page->invoke(cmd, std::move(payload));
    // An ASSERT cannot be used here, because it returns without a value and this function has to
    // return a result.
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  }

  // Members are destroyed in reverse order, so being declared first keeps the runtime alive until
  // the app that was built on it is gone.
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  std::shared_ptr<TestEngine> engine;
  std::unique_ptr<App> app;
  std::shared_ptr<shell::TestPage> page;
  std::thread loop;
  int exit_code = -1;
  std::vector<RunEvent> events;
};

// The handler returns true when it took the command; false makes the shell answer that the command
// was not found.
AppBuilder with_handler(std::function<bool(Invoke&)> handler) {
  AppBuilder b;
  b.invoke_handler(std::move(handler));
  return b;
}

TEST_F(ShellApp, AnswersComeBackAsJsonRawBytesOrErrors) {
  // The handler is made before the app exists, so it captures this pointer by reference. It is
  // filled in right after start, before the first command is invoked.
  App* self = nullptr;
  start(with_handler([&](Invoke& call) {
    EXPECT_TRUE(self->window_loop().on_window_thread()) << "commands arrive on the window thread";
    if (call.command == "json") {
      call.responder.resolve(Json{{"got", *call.payload.json()}});
    } else if (call.command == "raw") {
      EXPECT_TRUE(call.payload.is_raw());
      // Takes a copy of the bytes, so reversing them leaves the payload alone; 1, 2, 3 goes back
      // as 3, 2, 1.
      auto bytes = *call.payload.bytes();
      std::reverse(bytes.begin(), bytes.end());
      call.responder.resolve_raw(bytes);
    } else if (call.command == "fail") {
      call.responder.reject(Json{{"kind", "Api"}, {"message", "no"}});
    } else if (call.command == "later") {
      // answered from another thread after the handler returned
      std::thread([r = std::move(call.responder)]() mutable { r.resolve("late"); }).detach();
    } else if (call.command == "dropped") {
      // The local takes the responder and is destroyed at the end of this block, unanswered. The
      // caller must then get an error instead of waiting forever.
      auto gone = std::move(call.responder);
    } else {
      return false;
    }
    return true;
  }));
  self = app.get();

  auto json = call("json", Json{{"a", 1}});
  EXPECT_TRUE(json.ok);
  EXPECT_EQ(json.value, (Json{{"got", {{"a", 1}}}}));

  auto raw = call("raw", Bytes{1, 2, 3});
  EXPECT_TRUE(raw.ok && raw.raw);
  EXPECT_EQ(raw.bytes, (Bytes{3, 2, 1}));

  auto fail = call("fail");
  EXPECT_FALSE(fail.ok);
  EXPECT_EQ(fail.status, 400);
  EXPECT_EQ(fail.value, (Json{{"kind", "Api"}, {"message", "no"}}));

  EXPECT_EQ(call("later").value, "late");
  EXPECT_EQ(call("dropped").value, "the command ended without an answer");
  // Names match exactly, so a capital letter or a trailing space makes another command. The reply
  // repeats the name as sent, which is why the next text has two spaces before "not".
  EXPECT_EQ(call("Json").value, "Command Json not found");
  EXPECT_EQ(call("json ").value, "Command json  not found");
}

TEST_F(ShellApp, PluginCallsAreRoutedByName) {
  AppBuilder b;
  b.plugin(std::make_unique<EchoPlugin>());
  start(std::move(b));
  // The text between the colon and the bar picks the plugin, and the rest is its command. A known
  // plugin that declines gives an error naming the command alone, while an unknown one is named
  // itself. No invoke handler is set, so a plain name finds nothing either.
  EXPECT_EQ(call("plugin:echo|say", Json{{"x", "y"}}).value, (Json{{"x", "y"}}));
  EXPECT_EQ(call("plugin:echo|shout").value, "Command shout not found");
  EXPECT_EQ(call("plugin:nope|say").value, "plugin nope not found");
  EXPECT_EQ(call("anything").value, "Command anything not found");

  // The bridge comes first, then each plugin's non-empty scripts in order.
  const auto& scripts = page->spec().init_scripts;
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find("__QARVO_SHELL__"), std::string::npos);
  EXPECT_EQ(scripts[1], "window.__ECHO__ = true;");
  EXPECT_EQ(page->spec().url, "http://app.localhost/index.html");
}

TEST_F(ShellApp, OnlyTheAppsMainFrameMayCallCommands) {
  // Atomic because the handler counts on the window thread while the test thread reads.
  std::atomic<int> calls{0};
  start(with_handler([&](Invoke& call) {
    ++calls;
    call.responder.resolve(nullptr);
    return true;
  }));
  // Three separate reasons for a 403: a foreign origin, the right origin in a frame that is not
  // the main one, and an origin that merely starts with the app's own, which a prefix comparison
  // would let through.
  for (auto [origin, main_frame] : std::vector<std::pair<std::string, bool>>{
           {"http://evil.example", true}, {"http://app.localhost", false}, {"http://app.localhost.evil", true}}) {
    auto f = page->invoke_from("x", Json::object(), origin, main_frame);
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get().status, 403) << origin;
  }
  // The refusals must come before the handler runs. The accepted call that follows shows that the
  // handler was in place, so the zero is not an accident of the setup.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(call("x").ok);
  EXPECT_EQ(calls, 1);
}

TEST_F(ShellApp, ChannelMessagesCarryIndexesAndEndOnce) {
  start(with_handler([](Invoke& call) {
    auto ch = call.webview->channel(9);
    for (int i = 0; i < 3; ++i) ch.send(Json{{"step", i}});
    // The first close sends the end marker under the next free index, 3 after the steps 0 to 2.
    // The second close, and the end of ch itself, add nothing.
    ch.close();
    ch.close();
    call.responder.resolve(true);
    return true;
  }));
  EXPECT_TRUE(call("progress").ok);
  ASSERT_TRUE(page->wait_for_delivered(4));
  auto got = page->delivered();
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(got[i],
              (Json{{"kind", "channel"}, {"channel", 9}, {"message", {{"index", i}, {"message", {{"step", i}}}}}}));
  EXPECT_EQ(got[3], (Json{{"kind", "channel"}, {"channel", 9}, {"message", {{"index", 3}, {"end", true}}}}));
}

TEST_F(ShellApp, EventsReachListenersUntilTheyUnlisten) {
  start(AppBuilder{});
  // Two numbers are in play: handler is the page's own callback number, and the returned value is
  // the shell's id for this listener. Each event carries both, and unlisten goes by the id.
  auto id = call("plugin:event|listen", Json{{"event", "auth:banned"}, {"handler", 5}});
  ASSERT_TRUE(id.ok) << id.text << id.value.dump();
  // Nobody listens to this name. Had it been delivered, it would stand first in the list and fail
  // the comparison below.
  app->emit("other", 1);
  app->emit("auth:banned", Json{{"kind", "x"}});
  ASSERT_TRUE(page->wait_for_delivered(1));
  EXPECT_EQ(page->delivered().at(0),
            (Json{{"kind", "event"},
                  {"handler", 5},
                  {"event", {{"event", "auth:banned"}, {"id", id.value}, {"payload", {{"kind", "x"}}}}}}));
  EXPECT_TRUE(call("plugin:event|unlisten", Json{{"event", "auth:banned"}, {"eventId", id.value}}).ok);
  app->emit("auth:banned", 2);
  // That nothing arrives can only be checked by waiting a while; false means the count was not
  // reached in 50 ms.
  EXPECT_FALSE(page->wait_for_delivered(2, 50ms));
}

// A reloaded page numbers its callbacks afresh: the old document's listeners must not
// feed whatever the new one registers under the same number.
TEST_F(ShellApp, ANewDocumentDropsTheOldDocumentsListeners) {
  start(AppBuilder{});
  ASSERT_TRUE(call("plugin:event|listen", Json{{"event", "tick"}, {"handler", 3}}).ok);
  // From here the listener with handler 3 is gone, so the next emission reaches nobody. The second
  // listen shows that the new document can still register, and that its event arrives once, under
  // handler 4.
  page->simulate_new_document();
  app->emit("tick", 1);
  EXPECT_FALSE(page->wait_for_delivered(1, 50ms));
  ASSERT_TRUE(call("plugin:event|listen", Json{{"event", "tick"}, {"handler", 4}}).ok);
  app->emit("tick", 2);
  ASSERT_TRUE(page->wait_for_delivered(1));
  EXPECT_FALSE(page->wait_for_delivered(2, 50ms));
  EXPECT_EQ(page->delivered().at(0).at("handler"), 4);
}

TEST_F(ShellApp, SchemesAreAnsweredFromAnyThreadAndNeverLeftHanging) {
  AppBuilder b;
  b.register_async_scheme("tzmedia", [](App& app, SchemeRequest req, SchemeResponder responder) {
    if (req.uri.ends_with("/drop")) return;  // the responder goes away unanswered
    // The lambda captures nothing and takes both values as parameters. A coroutine's frame keeps
    // its parameters, but captures live in the lambda object, which is gone once this handler
    // returns, while the coroutine is still sleeping.
    auto work = [](SchemeRequest req, SchemeResponder responder) -> rt::Task<void> {
      co_await rt::sleep_for(1ms);
      responder.respond(SchemeResponse{206, {{"content-range", "bytes 0-1/2"}}, Bytes(req.uri.begin(), req.uri.end())});
    };
    app.runtime().spawn(work(std::move(req), std::move(responder)));
  });
  start(std::move(b));
  auto ok = page->fetch("http://tzmedia.localhost/v/abc").get();
  EXPECT_EQ(ok.status, 206);
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "tzmedia://localhost/v/abc");
  // A registered scheme whose responder was dropped gives 500; a host no scheme was registered for
  // gives 502, even though its name begins with a known one.
  EXPECT_EQ(page->fetch("http://tzmedia.localhost/drop").get().status, 500);
  EXPECT_EQ(page->fetch("http://tzmediax.localhost/a").get().status, 502) << "not our scheme";
}

TEST_F(ShellApp, FallbackMessagesAreAnsweredIntoThePage) {
  start(with_handler([](Invoke& call) {
    if (call.payload.is_raw()) call.responder.resolve_raw(*call.payload.bytes());
    else call.responder.reject("nope");
    return true;
  }));
  // On this path raw bytes travel as an array of numbers in both directions, and the callback
  // number ties each answer to its message.
  page->post_message(R"({"cmd":"a","callback":3,"raw":true,"payload":[1,255]})");
  page->post_message(R"({"cmd":"b","callback":4,"payload":{}})");
  // Nothing can be read from this text, so it gets no answer. The later message is still served,
  // which makes three answers to four posts.
  page->post_message("not json");
  std::string long_raw = R"({"cmd":"a","callback":5,"raw":true,"payload":[)";
  for (int i = 0; i < 100; ++i) long_raw += (i ? "," : "") + std::to_string(i % 256);
  page->post_message(long_raw + "]}");
  ASSERT_TRUE(page->wait_for_delivered(3));
  auto got = page->delivered();
  EXPECT_EQ(got[2]["value"].size(), 100u) << "a long raw payload arrives whole";
  EXPECT_EQ(got[0], (Json{{"kind", "answer"}, {"callback", 3}, {"ok", true}, {"raw", true}, {"value", {1, 255}}}));
  EXPECT_EQ(got[1], (Json{{"kind", "answer"}, {"callback", 4}, {"ok", false}, {"raw", false}, {"value", "nope"}}));
}

TEST_F(ShellApp, StatesSetupAndExit) {
  auto counter = std::make_shared<Counter>();
  std::atomic<bool> setup_ran{false};
  AppBuilder b;
  // The state is found by its type. The callback runs after the builder was filled, so it can
  // already use what manage was given.
  b.manage(counter).setup([&](App& a) {
    a.state<Counter>().value = 41;
    setup_ran = true;
  });
  b.invoke_handler([](Invoke& call) {
    // Commands find managed states through the app they were given at build time.
    call.responder.resolve(nullptr);
    return true;
  });
  start(std::move(b));
  call("sync");  // setup ran before the first command was served
  EXPECT_TRUE(setup_ran);
  EXPECT_EQ(app->state<Counter>().value, 41);
  // A type that was never managed gives a null pointer here.
  EXPECT_EQ(app->try_state<std::string>(), nullptr);
  page->simulate_close();
  // Closing the window ends the loop by itself, with code 0. The join comes before exit_code and
  // events are read, because the loop thread writes them.
  loop.join();
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::ready, RunEvent::exit}));
}

TEST_F(ShellApp, OrderedAnswersEventsAndChannelMessagesKeepTheirKeyOrder) {
  start(with_handler([](Invoke& call) {
    // z stands before a, so a writer that sorts its keys would give another text and fail. The
    // channel is a temporary: it ends with this statement and sends its end marker, which takes
    // the second place among the delivered messages.
    call.webview->channel(2).send_ordered(OrderedJson{{"z", 1}, {"a", 2}});
    call.responder.resolve_ordered(OrderedJson{{"apiBase", "x"}, {"mediaBase", "y"}, {"fcm", nullptr}});
    return true;
  }));
  auto answer = call("get_server_config");
  // The text is compared, because comparing parsed values need not reveal a changed key order.
  EXPECT_EQ(answer.text, R"({"apiBase":"x","mediaBase":"y","fcm":null})");
  ASSERT_TRUE(page->wait_for_delivered(1));
  EXPECT_EQ(page->delivered_text().at(0),
            R"({"kind":"channel","channel":2,"message":{"index":0,"message":{"z":1,"a":2}}})");

  auto id = call("plugin:event|listen", Json{{"event", "auth:restriction"}, {"handler", 8}});
  app->emit_ordered("auth:restriction", OrderedJson{{"kind", "TimedBan"}, {"expiresAt", nullptr}});
  ASSERT_TRUE(page->wait_for_delivered(3));  // the channel's end marker came second
  EXPECT_EQ(page->delivered_text().at(2), R"({"kind":"event","handler":8,"event":{"event":"auth:restriction","id":)" +
                                              id.value.dump() + R"(,"payload":{"kind":"TimedBan","expiresAt":null}}})");
  // Text that is already JSON goes into the script as it stands: the escape is not doubled, and b
  // stays before a.
  EXPECT_EQ(page_delivery_script_text(R"({"b":"\u2028","a":1})"),
            R"(window.__QARVO_SHELL__&&window.__QARVO_SHELL__.deliver({"b":"\u2028","a":1});)");
}

// Payloads handed over together reach each listener as the same messages, in the same
// order, as one emission each would have brought.
TEST_F(ShellApp, PayloadsEmittedTogetherArriveAsSingleEmissionsWould) {
  start(AppBuilder{});
  ASSERT_TRUE(call("plugin:event|listen", Json{{"event", "api-ws://event"}, {"handler", 1}}).ok);
  ASSERT_TRUE(call("plugin:event|listen", Json{{"event", "api-ws://event"}, {"handler", 2}}).ok);
  ASSERT_TRUE(call("plugin:event|listen", Json{{"event", "other"}, {"handler", 3}}).ok);
  const std::vector<std::string> payloads = {R"({"kind":"message","data":"{\"n\":1}"})",
                                             R"({"kind":"lagged","skipped":2})", R"({"kind":"open"})"};
  for (const auto& p : payloads) app->emit_text("api-ws://event", p);
  // Two of the three listeners are on this event, so three payloads make six messages. The
  // listener on the other name adds none.
  ASSERT_TRUE(page->wait_for_delivered(6));
  app->emit_texts("api-ws://event", payloads);
  ASSERT_TRUE(page->wait_for_delivered(12));
  EXPECT_FALSE(page->wait_for_delivered(13, 50ms));
  auto got = page->delivered_text();
  // The first six came from single emissions and the rest from the joint one. Listener ids are the
  // same in both halves, so the texts can be compared whole.
  const std::vector<std::string> one_by_one(got.begin(), got.begin() + 6), together(got.begin() + 6, got.end());
  EXPECT_EQ(together, one_by_one);
  // The order goes payload by payload, and within each payload by listener: places 0 and 1 both
  // carry the first payload, for handlers 1 and 2.
  EXPECT_NE(one_by_one[0].find(R"("handler":1,)"), std::string::npos);
  EXPECT_NE(one_by_one[1].find(R"("handler":2,)"), std::string::npos);
  EXPECT_NE(one_by_one[1].find(R"("payload":{"kind":"message","data":"{\"n\":1}"}}})"), std::string::npos);
}

TEST_F(ShellApp, LongByteArraysArriveAsOneBinaryValue) {
  // Written on the window thread and read here only after call has returned. The answer is sent
  // after the write, so no lock is needed.
  Json seen;
  start(with_handler([&](Invoke& call) {
    seen = *call.payload.json();
    call.responder.resolve(nullptr);
    return true;
  }));
  Json bytes = Json::array(), mixed = Json::array();
  for (int i = 0; i < 100; ++i) bytes.push_back(i);
  for (int i = 0; i < 100; ++i) mixed.push_back(i);
  // 300 does not fit in a byte, so this array of 101 numbers cannot become binary without loss.
  mixed.push_back(300);
  ASSERT_TRUE(call("x", Json{{"body", bytes}, {"short", {1, 2, 3}}, {"mixed", mixed}, {"nested", {{"b", bytes}}}}).ok);
  ASSERT_TRUE(seen["body"].is_binary());
  EXPECT_EQ(seen["body"].get_binary().size(), 100u);
  EXPECT_EQ(seen["body"].get_binary()[99], 99);
  EXPECT_TRUE(seen["nested"]["b"].is_binary());
  // A short array stays an array of numbers; the cases here fix the outcome for 3 and for 100
  // elements, not the length at which it changes.
  EXPECT_EQ(seen["short"], (Json{1, 2, 3}));
  EXPECT_EQ(seen["mixed"], mixed) << "one value above 255 keeps the array as numbers, in order";
  // An empty array must arrive as an empty array, neither binary nor null.
  EXPECT_EQ(call("x", InvokePayload(Json::parse("[]"))).status, 200);
  EXPECT_TRUE(seen.is_array() && seen.empty());
}

TEST_F(ShellApp, EngineCallbacksRunOnTheWindowThreadAndNotAfterTheApp) {
  start(AppBuilder{});
  std::promise<bool> on_window_thread;
  engine->run_app_callback([&] { on_window_thread.set_value(app->window_loop().on_window_thread()); });
  // Waiting on the future keeps the local promise alive until the callback has used it, as the
  // callback holds it by reference.
  auto ran = on_window_thread.get_future();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ran.get());

  // The order matters: the loop has to end and its thread be joined before the app is destroyed,
  // or the thread would still be running inside it. With app null, TearDown skips its own exit.
  app->exit(0);
  loop.join();
  app.reset();
  bool late = false;
  engine->run_app_callback([&] { late = true; });  // the engine outlives the app
  EXPECT_FALSE(late);
}

// An engine page without a single window or profile operation.
class BarePage : public EnginePage {
 public:
  void deliver(const Json&) override {}
  void evaluate_script(const std::string&) override {}
};

// One that does them all by noting what reached it.
class NotingPage final : public BarePage {
 public:
  // Holds one line for each call that got through, in call order. std::to_string writes six
  // decimals, so a zoom of 1.5 is noted as "1.500000".
  std::vector<std::string> reached;

 protected:
  codec::Status<> set_bounds_impl(Bounds b) override {
    return note("bounds " + std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
                std::to_string(b.height));
  }
  codec::Status<> set_zoom_impl(double factor) override { return note("zoom " + std::to_string(factor)); }
  codec::Status<> set_background_colour_impl(std::uint8_t r, std::uint8_t, std::uint8_t, std::uint8_t a) override {
    return note("colour " + std::to_string(r) + " alpha " + std::to_string(a));
  }
  codec::Status<> set_cookie_impl(const Cookie& c) override { return note("cookie " + c.same_site.value_or("-")); }

 private:
  // Always reports success, so an "ok" from the Webview is backed by an entry in the list.
  codec::Status<> note(std::string what) {
    reached.push_back(std::move(what));
    return codec::Done{};
  }
};

// Fits any result that tests as true on success and otherwise has an error text. The value is
// ignored, so operations with different result types can share one table.
template <class R>
std::string error_of(const R& r) {
  return r ? "ok" : r.error();
}

TEST(WebviewOperations, AnEngineWithoutThemAnswersNotSupported) {
  Webview view("main", std::make_shared<BarePage>());
  const std::string no(kNotSupported);
  // The arguments are ones the checks accept, such as a size of 10 by 10 and a zoom of 2, so the
  // refusal comes from the engine's lack of the operation and not from the argument check.
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"bounds", error_of(view.bounds())},
      {"set_bounds", error_of(view.set_bounds(Bounds{0, 0, 10, 10}))},
      {"set_visible", error_of(view.set_visible(false))},
      {"focus", error_of(view.focus())},
      {"url", error_of(view.url())},
      {"reload", error_of(view.reload())},
      {"print", error_of(view.print())},
      {"set_zoom", error_of(view.set_zoom(2))},
      {"set_background_colour", error_of(view.set_background_colour(1, 2, 3, 4))},
      {"set_colour_scheme", error_of(view.set_colour_scheme(ColourScheme::dark))},
      {"clear_all_browsing_data", error_of(view.clear_all_browsing_data())},
      {"cookies", error_of(view.cookies())},
      {"set_cookie", error_of(view.set_cookie(Cookie{"a", "b"}))},
      {"delete_cookie", error_of(view.delete_cookie(Cookie{"a", "b"}))},
  };
  for (const auto& [op, answer] : answers) EXPECT_EQ(answer, no) << op;
  view.set_title("t");  // a page without a title of its own ignores it
  view.close();
}

TEST(WebviewOperations, ArgumentsAreCheckedBeforeTheEngineSeesThem) {
  auto page = std::make_shared<NotingPage>();
  Webview view("main", page);
  // NaN compares false with every number, so a check written only as "not above zero means refuse"
  // in the form factor <= 0 would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string what;
    std::string answer;
    std::string reached;  // "" when the engine was not called
  };
  // A braced list is evaluated from left to right, so the calls reach the page in row order.
  // Positions may be negative, but width and height must be above zero. Alpha 0 stays 0, while 1,
  // 128 and 255 all arrive as 255. sameSite has to be in lower case when given: "Lax" and the
  // empty text are refused, and leaving it out is accepted.
  const std::vector<Case> cases = {
      {"no width", error_of(view.set_bounds(Bounds{5, 5, 0, 10})), ""},
      {"negative height", error_of(view.set_bounds(Bounds{5, 5, 10, -1})), ""},
      {"a window", error_of(view.set_bounds(Bounds{-5, 7, 640, 480})), "bounds -5 7 640x480"},
      {"zoom 0", error_of(view.set_zoom(0)), ""},
      {"zoom below 0", error_of(view.set_zoom(-1)), ""},
      {"zoom NaN", error_of(view.set_zoom(nan)), ""},
      {"zoom infinite", error_of(view.set_zoom(inf)), ""},
      {"zoom", error_of(view.set_zoom(1.5)), "zoom 1.500000"},
      {"transparent", error_of(view.set_background_colour(9, 0, 0, 0)), "colour 9 alpha 0"},
      {"nearly transparent", error_of(view.set_background_colour(9, 0, 0, 1)), "colour 9 alpha 255"},
      {"half", error_of(view.set_background_colour(9, 0, 0, 128)), "colour 9 alpha 255"},
      {"opaque", error_of(view.set_background_colour(9, 0, 0, 255)), "colour 9 alpha 255"},
      {"sameSite capitalised", error_of(view.set_cookie(Cookie{"a", "b", {}, {}, {}, {}, {}, {}, "Lax"})), ""},
      {"sameSite unknown", error_of(view.set_cookie(Cookie{"a", "b", {}, {}, {}, {}, {}, {}, ""})), ""},
      {"sameSite lax", error_of(view.set_cookie(Cookie{"a", "b", {}, {}, {}, {}, {}, {}, "lax"})), "cookie lax"},
      {"no sameSite", error_of(view.set_cookie(Cookie{"a", "b"})), "cookie -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.reached.empty()) {
      EXPECT_NE(c.answer, "ok");
      // The refusal must differ from the engine's "not supported" answer, which would mean that
      // the argument itself had passed.
      EXPECT_NE(c.answer, std::string(kNotSupported));
    } else {
      EXPECT_EQ(c.answer, "ok");
    }
  }
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (!c.reached.empty()) expected.push_back(c.reached);
  // Compares the whole list, so a call that slipped through for a refused row would show up as an
  // extra entry.
  EXPECT_EQ(page->reached, expected);
}

// Text the app's writers made reaches the page as the same script its value would: the
// escapes beyond ASCII written in place, without reading the text again.
TEST(PageDelivery, TextAndValueGiveTheSameScript) {
  const Json cases[] = {
      Json{{"kind", "message"}, {"data", R"({"a":"x\"y"})"}},
      Json{{"e", "caf\xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbf"}},
      Json{{"ctl", std::string("\x01\x1f\x7f\t\n", 5)}, {"n", -1.5}, {"u", 18446744073709551615u}},
      Json::array({"\xe4\xb8\xad", nullptr, true}),
  };
  for (const auto& message : cases)
    EXPECT_EQ(page_delivery_script_text(json_text(message)), page_delivery_script(message)) << message.dump();
  // Bytes that are not UTF-8 are mended rather than breaking the script.
  EXPECT_EQ(page_delivery_script_text("{\"a\":\"x\xffy\"}"),
            R"(window.__QARVO_SHELL__&&window.__QARVO_SHELL__.deliver({"a":"x\ufffdy"});)");
}

TEST(PageDelivery, ScriptIsASingleAsciiCall) {
  // The payload begins with U+2028, which older JavaScript treats as a line end inside a string,
  // so it has to appear as an escape.
  auto s = page_delivery_script(Json{{"kind", "event"}, {"payload", "\xe2\x80\xa8</script>"}});
  EXPECT_EQ(s.find('\n'), std::string::npos);
  EXPECT_NE(s.find("\\u2028"), std::string::npos);
  EXPECT_TRUE(s.starts_with("window.__QARVO_SHELL__"));
}

}  // namespace
