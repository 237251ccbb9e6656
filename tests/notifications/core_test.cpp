// The notification plugin in a running shell app over a notification service that
// records what it is asked: the toast each notify hands over, the click's way back to
// the window and the page, and the list and removal commands.

#include "tests/notifications/app_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qarvo::notifications;
using namespace qarvo::notifications::testing;
using qarvo::platform::ListedToast;
using qarvo::platform::NotificationServiceError;
using qarvo::platform::Toast;
using qarvo::platform::ToastEvents;
using qarvo::testing::eventually;

// Stands in for the desktop's notification service. It keeps each toast with its event callbacks,
// so a test can click, close or fail it later, and writes the other requests down as plain lines.
// A test can make each operation fail.
class FakeToastService final : public qarvo::platform::NotificationService {
 public:
  struct Shown {
    std::string app_id;
    Toast toast;
    ToastEvents events;
  };

  qarvo::codec::Status<NotificationServiceError> show(const std::string& app_id, Toast toast,
                                                      ToastEvents events) override {
    std::lock_guard lock(mu_);
    // A refused toast is not recorded, so shown() holds only toasts the service took.
    if (refuse_show) return qarvo::codec::fail(*refuse_show);
    // The callbacks are kept with the toast. Calling one later, from another thread, plays the
    // desktop's part.
    shown_.push_back(Shown{app_id, std::move(toast), std::move(events)});
    return qarvo::codec::Done{};
  }
  qarvo::codec::Result<std::vector<ListedToast>, NotificationServiceError> list(const std::string& app_id) override {
    std::lock_guard lock(mu_);
    // Written down before the failure check, so a failed request counts as made. The same holds
    // for clear and remove.
    calls_.push_back("list " + app_id);
    if (fail_list) return qarvo::codec::fail(*fail_list);
    return listed;
  }
  qarvo::codec::Status<NotificationServiceError> clear(const std::string& app_id) override {
    std::lock_guard lock(mu_);
    calls_.push_back("clear " + app_id);
    if (fail_clear) return qarvo::codec::fail(*fail_clear);
    return qarvo::codec::Done{};
  }
  qarvo::codec::Status<NotificationServiceError> remove(const std::string& tag, const std::string& group,
                                                        const std::string& app_id) override {
    std::lock_guard lock(mu_);
    calls_.push_back("remove " + tag + "|" + group + "|" + app_id);
    // Counts removals from 1, so the initial fail_removal of 0 matches none, and 2 makes only the
    // second one fail.
    if (++removals_ == fail_removal) return qarvo::codec::fail(NotificationServiceError{0x80004005, "boom"});
    return qarvo::codec::Done{};
  }

  // Returns a copy: a test may call the callbacks in it without holding the service's lock.
  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }
  // The answer to notify does not promise that show has run, so tests wait here before they look
  // at a toast by its index.
  bool wait_shown(std::size_t n) {
    return eventually([&] { return shown().size() >= n; });
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // Tests set these fields directly and without the lock, so change them only while no call to the
  // service is under way.
  std::vector<ListedToast> listed;
  std::optional<NotificationServiceError> refuse_show, fail_list, fail_clear;
  int fail_removal = 0;

 private:
  std::mutex mu_;
  std::vector<Shown> shown_;
  std::vector<std::string> calls_;
  int removals_ = 0;
};

// Builds the expected toast document. It escapes nothing, so tests pass texts already in their
// escaped form and the plugin's escaping is checked against literals.
std::string document(std::string_view title, std::string_view body) {
  return "<toast><visual><binding template=\"ToastGeneric\"><text>" + std::string(title) + "</text><text>" +
         std::string(body) + "</text></binding></visual></toast>";
}

TEST(NotificationCore, TextsOfAToast) {
  EXPECT_EQ(escape_xml("Tom & Jerry <3"), "Tom &amp; Jerry &lt;3");
  // An & is escaped even where it already begins an entity, so &lt; becomes &amp;lt; and the user
  // sees the characters that were typed.
  EXPECT_EQ(escape_xml("say \"hi\" 'now' > &lt;"), "say &quot;hi&quot; &apos;now&apos; &gt; &amp;lt;");
  // Control characters and the bytes of UTF-8 letters pass unchanged; only the five XML special
  // characters are replaced.
  EXPECT_EQ(escape_xml("\x01\xC3\xA9"), "\x01\xC3\xA9");
  // The tag is the id in decimal, with its sign. The lowest id is written as a subtraction because
  // 2147483648 does not fit in an int before the minus is applied.
  for (auto [id, tag] : std::vector<std::pair<std::int32_t, std::string>>{
           {42, "42"}, {-7, "-7"}, {0, "0"}, {-2147483647 - 1, "-2147483648"}, {2147483647, "2147483647"}})
    EXPECT_EQ(notification_tag(id), tag);
  // An empty body still gets its own text element, so the document has the same shape for each
  // toast.
  EXPECT_EQ(toast_document("a<b", ""), document("a&lt;b", ""));
}

TEST(NotificationCore, ToastAppIdOfDevelopmentFolders) {
  const std::string id = "com.qarvo.desktop";
  const std::string dev(kDevelopmentAppId);
  struct Case {
    const char* folder;
    std::string expected;
  };
  // Only a folder that ends in target\debug or target\release, with backslashes and in this exact
  // case, gets the development id. A folder below it, other capitals or forward slashes keep the
  // app's own id.
  const Case cases[] = {
      {"C:\\src\\qarvo\\target\\debug", dev}, {"C:\\src\\qarvo\\target\\release", dev},
      {"C:\\src\\qarvo\\Target\\Debug", id},  {"C:\\src\\qarvo\\target\\debug\\deps", id},
      {"/home/u/qarvo/target/debug", id},     {"C:\\Program Files\\Qarvo", id},
  };
  for (const auto& c : cases) EXPECT_EQ(toast_app_id(c.folder, id), c.expected) << c.folder;
  EXPECT_EQ(dev.size(), 76u);
}

TEST(NotificationCore, ThePageScriptHasItsFlag) {
  auto script = page_script(true);
  // The placeholder must be gone from the script, replaced by the literal true or false that the
  // page code tests.
  EXPECT_EQ(script.find("__TEMPLATE_windows__"), std::string::npos);
  EXPECT_NE(script.find("const platformFlag = true;"), std::string::npos);
  EXPECT_NE(page_script(false).find("const platformFlag = false;"), std::string::npos);
}

TEST(NotificationCore, CommandsByTheirWholeName) {
  auto service = std::make_shared<FakeToastService>();
  NotifyingApp app(service);
  // The page script is one of the page's scripts, after the bridge.
  auto scripts = app.spec().init_scripts;
  // An ASSERT, because the next line reads index 1 and the position after the bridge is what it
  // checks.
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts[1], page_script(true));

  auto granted = app.call("plugin:notification|request_permission");
  EXPECT_TRUE(granted.ok);
  EXPECT_EQ(granted.value, "granted");
  // Arguments that a command does not use are ignored, not refused.
  auto is_granted = app.call("plugin:notification|is_permission_granted", {{"anything", 1}});
  EXPECT_TRUE(is_granted.ok);
  EXPECT_EQ(is_granted.value, true);
  // A name has to match in full and in case: a trailing space, a missing last letter or a capital
  // is enough to miss. The refusals here are the plugin's own and give the name without the
  // plugin's prefix.
  for (const char* name : {"Notify", "show", "notify ", "get_activ", "cancel"}) {
    auto a = app.call(std::string("plugin:notification|") + name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, std::string("Command ") + name + " not found");
  }
  EXPECT_TRUE(service->shown().empty());
}

TEST(NotificationCore, NotifyHandsTheToastOverAndAnswersNull) {
  auto service = std::make_shared<FakeToastService>();
  // Sets a product name, which the second toast below needs for its title.
  NotifyingApp app(service, PluginOptions{.product_name = "Qarvo"});
  auto a = app.call("plugin:notification|notify",
                    {{"options", {{"id", 42}, {"title", "Tom & Jerry <3"}, {"body", "it's \"on\""}, {"group", "c1"}}}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(app.call("plugin:notification|notify", {{"options", {{"id", -2147483647 - 1}}}}).ok);
  EXPECT_TRUE(app.call("plugin:notification|notify", {{"options", {{"id", 0}, {"title", ""}, {"group", ""}}}}).ok);
  // Waits for three toasts before reading them by index.
  ASSERT_TRUE(service->wait_shown(3));
  auto shown = service->shown();
  EXPECT_EQ(shown[0].app_id, "com.qarvo.test");
  EXPECT_EQ(shown[0].toast.document, document("Tom &amp; Jerry &lt;3", "it&apos;s &quot;on&quot;"));
  EXPECT_EQ(shown[0].toast.tag, "42");
  EXPECT_EQ(shown[0].toast.group, "c1");
  // Without a title the product's name is the first line; an empty title stays empty.
  EXPECT_EQ(shown[1].toast.document, document("Qarvo", ""));
  // The lowest 32-bit id keeps its sign and digits as a tag.
  EXPECT_EQ(shown[1].toast.tag, "-2147483648");
  // A group that was not given stays unset, while the empty group of the third toast is handed
  // over as an empty string.
  EXPECT_FALSE(shown[1].toast.group);
  EXPECT_EQ(shown[2].toast.document, document("", ""));
  EXPECT_EQ(shown[2].toast.group, "");
}

TEST(NotificationCore, RefusedArgumentsAndAMissingExecutable) {
  auto service = std::make_shared<FakeToastService>();
  // Shared, because the function object may be copied into the options and the copies must count
  // together, and atomic, because the plugin may ask from another thread than the test's.
  auto asked = std::make_shared<std::atomic<int>>(0);
  PluginOptions options;
  // Known at start-up, gone later.
  options.executable_path = [asked]() -> std::optional<std::filesystem::path> {
    // Only the first question gets a path. The app therefore starts normally, and the commands
    // find the path missing.
    if ((*asked)++ == 0) return std::filesystem::path("/opt/qarvo/qarvo");
    return std::nullopt;
  };
  NotifyingApp app(service, std::move(options));
  // Reading the arguments comes before the path is looked up: the path is already gone here, and
  // still the argument's refusal is what the page gets.
  auto bad = app.call("plugin:notification|notify", {{"options", {{"silent", nullptr}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "invalid args `options` for command `notify`: invalid type: null, expected a boolean");
  auto io = app.call("plugin:notification|notify", {{"options", Json::object()}});
  EXPECT_FALSE(io.ok);
  EXPECT_EQ(io.value, "the path of the running executable is not available");
  auto list = app.call("plugin:notification|get_active");
  // The list needs the path as well and fails with the same text, without asking the service.
  EXPECT_EQ(list.value, "the path of the running executable is not available");
  EXPECT_TRUE(service->shown().empty());
}

TEST(NotificationCore, AClickBringsTheWindowBackAndSendsTheGroup) {
  auto service = std::make_shared<FakeToastService>();
  NotifyingApp app(service);
  // Listens before the toasts are shown, so the first click cannot come too early for the page.
  app.listen(std::string(kClickedEvent));
  // Three toasts for the three cases: a group, no group and an empty group. Each call waits for
  // its answer before the next is made, and the indexes below follow that order.
  app.call("plugin:notification|notify", {{"options", {{"id", 1}, {"group", "conv-9"}}}});
  app.call("plugin:notification|notify", {{"options", {{"id", 2}}}});
  app.call("plugin:notification|notify", {{"options", {{"id", 3}, {"group", ""}}}});
  ASSERT_TRUE(service->wait_shown(3));
  auto shown = service->shown();

  // Reports come from the service's own thread.
  std::thread([&] { shown[0].events.activated(); }).join();
  // The event travels on to the page after the click's callback has returned, so it is polled for.
  ASSERT_TRUE(eventually([&] { return app.events(std::string(kClickedEvent)).size() == 1; }));
  EXPECT_EQ(app.events(std::string(kClickedEvent))[0], "conv-9");
  // Read without waiting: by the time the event is in the page, the window must have been shown
  // and focused already, in that order.
  EXPECT_EQ(app.page()->window_requests(), (std::vector<std::string>{"show", "focus"}));

  // No group: the window comes back, nothing is sent.
  std::thread([&] { shown[1].events.activated(); }).join();
  // Each click asks for two things, show and focus, so four requests mean that the second click
  // has been handled.
  ASSERT_TRUE(eventually([&] { return app.page()->window_requests().size() == 4; }));
  // An empty group is a group.
  std::thread([&] { shown[2].events.activated(); }).join();
  ASSERT_TRUE(eventually([&] { return app.events(std::string(kClickedEvent)).size() == 2; }));
  // This also proves that the second click sent nothing: an event from it would stand at index 1,
  // ahead of the empty group.
  EXPECT_EQ(app.events(std::string(kClickedEvent))[1], "");
}

TEST(NotificationCore, WithoutAMainWindowAClickStillSendsItsGroup) {
  auto service = std::make_shared<FakeToastService>();
  // The only web view is labelled "other", so the click finds no window to bring back. The event
  // still goes out and reaches this page.
  NotifyingApp app(service, {}, /*main_window=*/false);
  app.listen(std::string(kClickedEvent));
  app.call("plugin:notification|notify", {{"options", {{"id", 1}, {"group", "g"}}}});
  ASSERT_TRUE(service->wait_shown(1));
  std::thread([&] { service->shown()[0].events.activated(); }).join();
  ASSERT_TRUE(eventually([&] { return app.events(std::string(kClickedEvent)).size() == 1; }));
  // The event has arrived by now, so the click was handled and left the window that is not "main"
  // alone.
  EXPECT_TRUE(app.page()->window_requests().empty());
}

TEST(NotificationCore, TheListJoinsTheDesktopsToastsWithWhatWasShown) {
  auto service = std::make_shared<FakeToastService>();
  NotifyingApp app(service);
  app.call("plugin:notification|notify", {{"options", {{"id", 7}, {"title", "first"}, {"body", "b"}, {"group", "g"}}}});
  // The same id again: the later one takes the record.
  app.call("plugin:notification|notify", {{"options", {{"id", 7}, {"title", "second"}, {"group", "g"}}}});
  ASSERT_TRUE(service->wait_shown(2));
  // Three kinds of toast: one with a record, one with a tag the app has not shown, and one with no
  // tag but a group.
  service->listed = {{"7", "g"}, {"999", ""}, {"", "x"}};
  auto a = app.call("plugin:notification|get_active", {{"ignored", true}});
  ASSERT_TRUE(a.ok) << a.value;
  const std::string fixed =
      R"("groupSummary":false,"data":{},"extra":{},"attachments":[],"actionTypeId":null,"schedule":null,"sound":null})";
  // Compares the raw text, because the order of the keys is part of what the page gets. Toasts
  // without a record are listed with id 0 and null texts. Their group comes from the desktop,
  // where an empty string turns into null and "x" stays. The second toast's missing body is an
  // empty string, since it has a record.
  EXPECT_EQ(a.text, R"([{"id":7,"tag":"7","title":"second","body":"","group":"g",)" + fixed +
                        R"(,{"id":0,"tag":"999","title":null,"body":null,"group":null,)" + fixed +
                        R"(,{"id":0,"tag":"","title":null,"body":null,"group":"x",)" + fixed + "]");
  service->listed.clear();
  // The desktop's list decides what appears: the record of id 7 alone adds no entry.
  EXPECT_EQ(app.call("plugin:notification|get_active").value, Json::array());
  service->fail_list = NotificationServiceError{0x80004005, "no"};
  auto failed = app.call("plugin:notification|get_active");
  EXPECT_FALSE(failed.ok);
  // The wording speaks of showing even for a failed list. The code is printed as eight hexadecimal
  // digits.
  EXPECT_EQ(failed.value, "failed to show notification: Error { code: HRESULT(0x80004005), message: \"no\" }");
}

TEST(NotificationCore, RemovalByTagOrIdWithTheRecordsGroup) {
  auto service = std::make_shared<FakeToastService>();
  NotifyingApp app(service);
  app.call("plugin:notification|notify", {{"options", {{"id", 5}, {"title", "five"}, {"group", "g5"}}}});
  app.call("plugin:notification|notify", {{"options", {{"id", -3}, {"title", "minus"}}}});
  ASSERT_TRUE(service->wait_shown(2));
  auto a = app.call("plugin:notification|remove_active",
                    {{"notifications", Json::parse(R"([{"id":5},{"id":-3},{"id":1,"tag":"x"},[5,null]])")}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, nullptr);
  // The id is turned into a tag, and the group comes from the record: 5 has "g5", -3 has none and
  // gets an empty one. A given tag wins over the id, so the third entry removes "x", not "1". The
  // last entry names 5 again, but its record went with the first removal, and so did the group.
  EXPECT_EQ(service->calls(), (std::vector<std::string>{"remove 5|g5|com.qarvo.test", "remove -3||com.qarvo.test",
                                                        "remove x||com.qarvo.test", "remove 5||com.qarvo.test"}));
  // The records went with them.
  service->listed = {{"5", "g5"}};
  // The desktop still lists the toast, but id 0 shows that no record matches it any more.
  EXPECT_EQ(app.call("plugin:notification|get_active").value[0]["id"], 0);

  // An empty list removes nothing.
  auto none = app.call("plugin:notification|remove_active", {{"notifications", Json::array()}});
  EXPECT_TRUE(none.ok);
  // Four removals and the one list request above make five; the empty list added neither a removal
  // nor a clear.
  EXPECT_EQ(service->calls().size(), 5u);
}

TEST(NotificationCore, ARemovalThatFailsStopsThere) {
  auto service = std::make_shared<FakeToastService>();
  NotifyingApp app(service);
  for (int id : {1, 2, 3}) app.call("plugin:notification|notify", {{"options", {{"id", id}, {"title", "t"}}}});
  ASSERT_TRUE(service->wait_shown(3));
  // The fake counts from 1, so the removal of id 2 is the one refused.
  service->fail_removal = 2;
  auto a = app.call("plugin:notification|remove_active",
                    {{"notifications", Json::parse(R"([{"id":1},{"id":2},{"id":3}])")}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "failed to show notification: Error { code: HRESULT(0x80004005), message: \"boom\" }");
  // The third entry was not tried after the failure. What was removed before it is not put back.
  EXPECT_EQ(service->calls().size(), 2u);
  // Lists the three toasts as if still on the desktop, so that the ids in the answer tell which
  // records remain.
  service->listed = {{"1", ""}, {"2", ""}, {"3", ""}};
  auto list = app.call("plugin:notification|get_active").value;
  EXPECT_EQ(list[0]["id"], 0);  // removed
  EXPECT_EQ(list[1]["id"], 2);  // its removal failed: kept
  EXPECT_EQ(list[2]["id"], 3);  // not reached

  // A value that is not a list is refused, and is not taken for "no list", which would clear
  // everything.
  auto bad = app.call("plugin:notification|remove_active", {{"notifications", 5}});
  EXPECT_EQ(bad.value,
            "invalid args `notifications` for command `remove_active`: invalid type: integer `5`, expected a sequence");
}

TEST(NotificationCore, ClearingEmptiesTheRecords) {
  auto service = std::make_shared<FakeToastService>();
  NotifyingApp app(service);
  app.call("plugin:notification|notify", {{"options", {{"id", 1}, {"title", "t"}}}});
  ASSERT_TRUE(service->wait_shown(1));
  // The service is asked first and the records are dropped only when it agrees. In the other order
  // a failed clear would leave toasts on the desktop that the app no longer knows.
  service->fail_clear = NotificationServiceError{0x80004005, "busy"};
  EXPECT_FALSE(app.call("plugin:notification|remove_active").ok);
  service->listed = {{"1", ""}};
  EXPECT_EQ(app.call("plugin:notification|get_active").value[0]["id"], 1);  // a failed clear keeps them
  service->fail_clear.reset();
  // A null list means the same as none at all: both clear.
  EXPECT_TRUE(app.call("plugin:notification|remove_active", {{"notifications", nullptr}}).ok);
  EXPECT_EQ(app.call("plugin:notification|get_active").value[0]["id"], 0);
}

// A clicked or closed toast leaves no record behind (they would pile up for the life of
// the process); a toast shown again under its tag keeps the newer record.
TEST(NotificationCore, RecordsOfToastsThatAreGoneArePruned) {
  auto service = std::make_shared<FakeToastService>();
  NotifyingApp app(service);
  for (int id : {1, 2}) app.call("plugin:notification|notify", {{"options", {{"id", id}, {"title", "t"}}}});
  app.call("plugin:notification|notify", {{"options", {{"id", 2}, {"title", "again"}}}});
  ASSERT_TRUE(service->wait_shown(3));
  // Index 0 is id 1, index 1 the first toast of id 2, and index 2 the toast that replaced it under
  // the tag "2".
  auto shown = service->shown();
  std::thread([&] {
    shown[0].events.activated();
    shown[1].events.dismissed();  // the first toast of id 2, replaced since
  }).join();
  service->listed = {{"1", ""}, {"2", ""}};
  // Polls, because the record may be dropped some time after the callback has returned.
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value[0]["id"] == 0; }));
  // The close report belongs to the replaced toast. Dropping records by tag alone would have taken
  // the newer one with it, and its title would be null here.
  EXPECT_EQ(app.call("plugin:notification|get_active").value[1]["title"], "again");
}

TEST(NotificationCore, AToastTheServiceRefusesIsOneLineOnStandardError) {
  auto service = std::make_shared<FakeToastService>();
  // Set before the app starts, so the first toast already meets it.
  service->refuse_show = NotificationServiceError{0xC00CE508, "An invalid character was found in text content."};
  NotifyingApp app(service);
  auto a = app.call("plugin:notification|notify", {{"options", {{"id", 1}, {"title", "t"}}}});
  // The page is told that the call went well even though the service refuses the toast: the
  // refusal goes to standard error and not into the answer.
  EXPECT_TRUE(a.ok);
  ASSERT_TRUE(eventually([&] { return !app.err().empty(); }));
  // The error's text is quoted a second time inside Show("..."), so its own quotes appear with a
  // backslash. Comparing the whole output also proves that there is just one line.
  EXPECT_EQ(app.err(),
            "Qarvo failed to show Windows toast: Show(\"Error { code: HRESULT(0xC00CE508), message: \\\"An invalid "
            "character was found in text content.\\\" }\")\n");
}

TEST(NotificationCore, AToastTheServiceDropsLaterIsOneLineAsWell) {
  auto service = std::make_shared<FakeToastService>();
  NotifyingApp app(service);
  app.call("plugin:notification|notify", {{"options", {{"id", 1}, {"title", "t"}}}});
  ASSERT_TRUE(service->wait_shown(1));
  // The service had accepted this toast and reports the failure afterwards through the callback,
  // from another thread.
  std::thread([&] { service->shown()[0].events.failed(NotificationServiceError{0x80004005, "No reply"}); }).join();
  // Read without polling: the line has to be written before the callback returns, and the join
  // above waits for that.
  EXPECT_EQ(app.err(),
            "Qarvo failed to show Windows toast: Show(\"Error { code: HRESULT(0x80004005), message: "
            "\\\"No reply\\\" }\")\n");
  service->listed = {{"1", ""}};
  // The failed toast's record is dropped as well, so a toast listed under its tag counts as
  // unknown and gets id 0.
  EXPECT_EQ(app.call("plugin:notification|get_active").value[0]["id"], 0);
}

}  // namespace
