// The replaced global operators pair malloc with free; g++ cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "harness.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>

// Counts allocations of the current thread, to show that matching a name allocates
// nothing.
namespace {
// Kept per thread, so allocations made by the app's own thread while a test runs do not disturb
// the count, and a plain integer needs no locking.
thread_local std::size_t g_allocations = 0;
}
// Replaces the allocator for the whole test program. The library's default array form forwards
// here, so it is counted too. malloc(0) may return null, which would look like a failure, so a
// request for 0 bytes asks for 1.
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory comes from malloc above, so both the plain and the sized form must hand it to free. The
// compiler may pick either one for a given delete.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qarvo::app {
namespace {

using testing::RunningApp;

// Written exactly as the answer is dumped: one test compares this text directly, another parses it
// first and compares the value.
const std::string kNotInitialized = R"({"kind":"NotInitialized"})";

// Pins the contract with the page: adding, removing or renaming a command, or changing how it runs
// or answers, has to be matched by a change here.
TEST(Dispatcher, TableHasTheSeventySevenNamesAndTenRunAtOnce) {
  RunningApp app;
  auto table = app.dispatcher().commands();
  ASSERT_EQ(table.size(), 77u);
  std::set<std::string_view> at_once;
  for (const auto& c : table) {
    // Compares addresses, not contents: a lookup has to land on this very entry of the table, so
    // an equal entry elsewhere would not pass.
    EXPECT_EQ(app.dispatcher().find(c.name), &c);
    if (c.mode == CommandMode::at_once) at_once.insert(c.name);
  }
  EXPECT_EQ(at_once,
            (std::set<std::string_view>{"runtime_context", "list_child_instances", "create_child_instance",
                                        "rename_child_instance", "remove_child_instance", "launch_child_instance",
                                        "app_disguise_get", "app_commit_hash", "ws_log_event", "ws_send"}));
  // The same check for the form of the answer: a command that moves into or out of the raw form
  // changes this set and fails.
  std::set<std::string_view> raw;
  for (const auto& c : table)
    if (c.answer == AnswerForm::raw) raw.insert(c.name);
  EXPECT_EQ(raw, (std::set<std::string_view>{"request", "fetch_external", "video_decode_window",
                                             "sanitize_upload_media", "media_file_read"}));
}

// The contract is whatever the tables hold, so the dispatcher refuses, before any call,
// tables it could not serve faithfully.
TEST(DispatcherDeathTest, TablesItCannotServeEndTheProcess) {
  // In this style the death test starts the test program afresh for each child instead of only
  // forking, so threads left by other tests cannot leave a lock held in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Builds an otherwise valid entry, so that in the cases below only the name, or the number of
  // names, can be what is refused. It takes a view, which is why the generated names live in
  // locals that outlast the tables.
  auto spec = [](std::string_view name) {
    return CommandSpec{name, CommandMode::at_once, AnswerForm::json, [](CommandContext, shell::Invoke&) {}};
  };
  std::vector<std::string> many;
  // Counts up to and including the limit, which gives one name too many. The case that must still
  // be served drops the last entry again, so the two cases sit exactly on either side of the
  // limit.
  for (std::size_t i = 0; i <= CommandDispatcher::kMaxCommands; ++i) many.push_back("command_" + std::to_string(i));
  CommandTable too_many;
  for (const auto& name : many) too_many.push_back(spec(name));
  // The longest name allowed and, next, one character more, to test both sides of the length
  // limit.
  const std::string longest(CommandDispatcher::kMaxName, 'a');
  const std::string too_long(CommandDispatcher::kMaxName + 1, 'a');

  struct Case {
    std::string name;
    std::vector<CommandTable> tables;
    std::string dies_with;  // empty: the tables are served
  };
  const std::vector<Case> cases = {
      {"two tables", {{spec("one"), spec("two")}, {spec("three")}}, ""},
      {"longest name", {{spec(longest)}}, ""},
      {"as many as the lookup holds", {CommandTable(too_many.begin(), too_many.end() - 1)}, ""},
      {"empty name", {{spec("")}}, "command table: bad name"},
      {"name too long", {{spec(too_long)}}, "command table: bad name"},
      {"no handler", {{CommandSpec{"silent", CommandMode::task, AnswerForm::json, {}}}}, "command table: no handler"},
      {"twice in one table", {{spec("login"), spec("login")}}, "command table: name given twice: login"},
      {"twice across tables", {{spec("login")}, {spec("logout"), spec("login")}}, "command table: name given twice"},
      {"one more than the lookup holds", {too_many}, "command table: more commands than the lookup holds"},
  };
  for (const auto& c : cases) {
    if (!c.dies_with.empty()) {
      // The constructor runs in a child process, and its error output is searched for the pattern.
      // A part of the message is enough: "name given twice" also matches a message that goes on to
      // give the name.
      EXPECT_DEATH({ CommandDispatcher d(LaunchInfo{}, std::make_shared<AppState>(), c.tables); }, c.dies_with)
          << c.name;
      // The parent must not go on to build this dispatcher itself, as that would end the whole
      // test run.
      continue;
    }
    CommandDispatcher dispatcher(LaunchInfo{}, std::make_shared<AppState>(), c.tables);
    // Summed over the tables of the case: for "two tables" it is 2 + 1 = 3, so the dispatcher has
    // to join its tables without dropping an entry.
    std::size_t expected = 0;
    for (const auto& table : c.tables) {
      expected += table.size();
      for (const auto& command : table) EXPECT_NE(dispatcher.find(command.name), nullptr) << c.name;
    }
    EXPECT_EQ(dispatcher.commands().size(), expected) << c.name;
  }
}

TEST(Dispatcher, MatchingIsExactAndAllocatesNothing) {
  RunningApp app;
  const auto& dispatcher = app.dispatcher();
  // Near misses of different kinds: other case, a space or letter added, the last letter cut off
  // or changed, and the empty name. They are built before the counter is read, because building a
  // long string allocates.
  const std::string misses[] = {"Login",
                                "login ",
                                "xlogin",
                                "logi",
                                "abcdefgh",
                                "",
                                "LOGIN",
                                "create_child_instancf",
                                "read_own_profile_fallback_sourcex",
                                "ws_statu"};
  // Everything from here to the last comparison counts, including the checks in between. A failing
  // check builds a message and so may also raise the count; look at the first failure first.
  auto before = g_allocations;
  std::size_t found = 0;
  // The comparison adds 1 for a hit and 0 for a miss, so the total is checked once after the loop.
  for (const auto& c : dispatcher.commands()) found += dispatcher.find(c.name) != nullptr;
  for (const auto& m : misses) EXPECT_EQ(dispatcher.find(m), nullptr) << m;
  EXPECT_EQ(found, 77u);
  EXPECT_EQ(g_allocations, before);
}

// Goes through the page rather than the dispatcher: the handler declines the name, and the refusal
// the page receives quotes it unchanged, trailing space included.
TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  RunningApp app;
  for (const std::string& name :
       std::vector<std::string>{"Login", "login ", "xlogin", "abcdefgh", "x", std::string(33, 'a')}) {
    auto r = app.call(name);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json("Command " + name + " not found"));
  }
}

// Calls each command without arguments, so many are expected to fail. Any error will do except
// "not found", which would mean that the name is in the table but was not taken. A call left
// without an answer is reported by the harness after its time limit.
TEST(Dispatcher, EveryNameIsHandledAndAnsweredOnce) {
  RunningApp app;
  for (const auto& c : app.dispatcher().commands()) {
    auto r = app.call(std::string(c.name));
    if (!r.ok) {
      EXPECT_NE(r.value, Json("Command " + std::string(c.name) + " not found")) << c.name;
    }
  }
}

// A responder that records its answers, to see when (and how often) a call is answered.
struct Recorder {
  // Guards the answers, since a task may answer from another thread while the test is counting.
  std::mutex mu;
  std::vector<shell::InvokeResponse> answers;
  std::weak_ptr<void> sink;  // lives as long as the responder can still answer
  shell::Responder responder() {
    // The number has no meaning; only its lifetime counts. When this method returns, the
    // responder's callback holds the remaining reference, so the weak pointer expires when the
    // last copy of that callback is destroyed. A second call would make the recorder watch the
    // newer responder only.
    auto alive = std::make_shared<int>(0);
    sink = alive;
    // The callback points back to the recorder, which must therefore outlive the responder. The
    // tests declare the recorder before the call that carries the responder.
    return shell::Responder([this, alive](shell::InvokeResponse r) {
      std::lock_guard lock(mu);
      answers.push_back(std::move(r));
    });
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return answers.size();
  }
  // True once the responder is gone, so no further answer can come.
  bool released() const { return sink.expired(); }
};

// Uses calls with a missing argument, so the answer is known without the command doing its work,
// and only the moment of answering differs between the two modes.
TEST(Dispatcher, AtOnceAnswersBeforeReturningTasksAnswerLater) {
  RunningApp app;
  Recorder at_once;
  shell::Invoke create{"create_child_instance", shell::InvokePayload(Json::object()), nullptr, at_once.responder()};
  EXPECT_TRUE(app.dispatcher().handle_command_call(app.app(), create));
  // No waiting here: the answer must already be recorded when the handler returns. It is an
  // assertion because the next line reads the first element.
  ASSERT_EQ(at_once.count(), 1u);
  EXPECT_EQ(at_once.answers[0].value,
            Json("invalid args `label` for command `create_child_instance`: command create_child_instance missing "
                 "required key label"));

  Recorder task;
  // The email is left out although the password is given, so the error has to name the first
  // missing key.
  shell::Invoke login{"login", shell::InvokePayload(Json{{"password", "x"}}), nullptr, task.responder()};
  EXPECT_TRUE(app.dispatcher().handle_command_call(app.app(), login));
  // Counted once the task has let go of the responder: a second answer could come until then.
  ASSERT_TRUE(qarvo::testing::eventually([&] { return task.released(); }));
  ASSERT_EQ(task.count(), 1u);
  EXPECT_EQ(task.answers[0].kind, shell::InvokeResponse::Kind::error);
  EXPECT_EQ(task.answers[0].value,
            Json("invalid args `email` for command `login`: command login missing required key email"));

  Recorder unknown;
  shell::Invoke miss{"Login", {}, nullptr, unknown.responder()};
  // A false result is what tells the shell that the call was not taken.
  EXPECT_FALSE(app.dispatcher().handle_command_call(app.app(), miss));
  EXPECT_EQ(unknown.count(), 0u);
  EXPECT_TRUE(miss.responder.valid());  // untouched, still the shell's to answer
}

// Each case pairs a payload with the exact error it must give. An argument error shows that
// reading stopped there, while the not-initialized answer shows that the arguments were accepted
// and the command itself was reached.
TEST(Dispatcher, ArgumentsAreReadInOrderBeforeAnyBody) {
  RunningApp app;
  struct Case {
    std::string command;
    shell::InvokePayload payload;
    Json answer;
  };
  const Json not_init = Json::parse(kNotInitialized);
  std::vector<Case> cases;
  // A command that reads named arguments cannot find them in bytes, so the error names the first
  // key it asks for.
  cases.push_back({"login", shell::InvokePayload(Bytes{1, 2}),
                   "invalid args `email` for command `login`: command login expected a value for key email but the "
                   "IPC call used a bytes payload"});
  // A bytes payload is a framed request: its arguments' length comes first.
  cases.push_back({"request", shell::InvokePayload(Bytes{1}),
                   "invalid args `body` for command `request`: a framed request needs its 4-byte argument length"});
  // A null for this optional argument counts as leaving it out, so the call gets past its
  // arguments.
  cases.push_back(
      {"login", shell::InvokePayload(Json{{"email", "a"}, {"password", "b"}, {"keepDevice", nullptr}}), not_init});
  // Keys are matched by exact case: "KeepDevice" is an unrelated key, so its text value, which is
  // no boolean, causes no error.
  cases.push_back(
      {"login", shell::InvokePayload(Json{{"email", "a"}, {"password", "b"}, {"KeepDevice", "x"}}), not_init});
  // This command reads no arguments, so neither a bytes payload nor an unknown key can make it
  // fail early.
  cases.push_back({"logout", shell::InvokePayload(Bytes{9}), not_init});
  cases.push_back({"logout", shell::InvokePayload(Json{{"unrelated", 1}}), not_init});
  cases.push_back({"set_app_active", shell::InvokePayload(Json{{"active", "true"}}),
                   "invalid args `active` for command `set_app_active`: invalid type: string \"true\", expected a "
                   "boolean"});
  // The id is fine and the offset is read next; -1 cannot be held by an unsigned number and is
  // refused rather than wrapped around.
  cases.push_back(
      {"write_staged_media", shell::InvokePayload(Json{{"id", "a"}, {"offset", -1}, {"chunk", "x"}}),
       "invalid args `offset` for command `write_staged_media`: invalid value: integer `-1`, expected u64"});
  // The bad channel value is the same in this case and the next, but the text is not: here it
  // stands alone, while for `request` it is wrapped in the usual "invalid args" sentence.
  cases.push_back({"upload_staged_chat_video",
                   shell::InvokePayload(Json{{"stagedId", "s"}, {"looping", true}, {"onProgress", "7"}}),
                   "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"});
  cases.push_back({"request", shell::InvokePayload(Json{{"method", "GET"}, {"path", "/x"}, {"onProgress", "7"}}),
                   "invalid args `onProgress` for command `request`: invalid channel value `7`, expected a string in "
                   "the `__CHANNEL__:ID` format"});
  // The null source would be a wrong type for a text argument, yet the answer is about the
  // platform.
  cases.push_back({"copy_android_uri_to_file", shell::InvokePayload(Json{{"srcUri", nullptr}, {"destPath", "/t"}}),
                   Json{{"kind", "Backup"}, {"message", "copy_android_uri_to_file is Android-only"}}});
  cases.push_back(
      {"video_trim_points", shell::InvokePayload(Json::object()), Json{{"kind", "Media"}, {"message", "not_media"}}});
  // List elements are checked one by one: "a" passes and 1 fails. The error names the argument,
  // not the position in the list.
  cases.push_back({"media_file_delete", shell::InvokePayload(Json{{"dir", "d"}, {"names", Json::array({"a", 1})}}),
                   "invalid args `names` for command `media_file_delete`: invalid type: integer `1`, expected a "
                   "string"});
  // Taken by non-const reference because the payload is moved into the call; each case can be used
  // once.
  for (auto& c : cases) {
    auto r = app.call(c.command, std::move(c.payload));
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, c.answer) << c.command;
  }
}

TEST(Dispatcher, ConcurrentTaskCallsAnswerIndependently) {
  RunningApp app;
  std::vector<std::future<shell::TestInvokeResult>> calls;
  // Starts the 20 calls before waiting for the first. Odd positions ask for one command and even
  // ones for the other, so an answer delivered to the wrong call would show up below.
  for (int i = 0; i < 20; ++i) calls.push_back(app.page().invoke(i % 2 ? "ws_status" : "get_server_config", {}));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Stops the test on a timeout, since the get that follows would otherwise block without limit.
    ASSERT_EQ(calls[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = calls[i].get();
    if (i % 2) {
      EXPECT_EQ(r.value.dump(), kNotInitialized);
    } else {
      EXPECT_TRUE(r.ok && r.value.contains("apiBase"));
    }
  }
}

}  // namespace
}  // namespace qarvo::app
