// Desktop notifications over D-Bus against a notification server of the test's own on a
// private bus: what Notify carries, clicks and closes coming back (and only from the
// server), closing toasts, a server that refuses, hangs or is not there, and no bus.

#include "tests/notifications/app_fixture.hpp"
#include "tests/notifications/fake_server.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qarvo::notifications;
using namespace qarvo::notifications::testing;
using qarvo::platform::NotificationServiceOptions;
using qarvo::testing::eventually;
using qarvo::testing::stays_false;

// Opens the service on the test bus unless an address is given. The log pointer is handed on as it
// is, so the stream has to outlive the service.
std::shared_ptr<qarvo::platform::NotificationService> service(std::chrono::milliseconds limit = std::chrono::seconds(5),
                                                              std::optional<std::string> address = std::nullopt,
                                                              std::ostream* log = nullptr) {
  NotificationServiceOptions options;
  options.display_name = [] { return std::string("Qarvo"); };
  options.desktop_entry = "com.qarvo.test";
  options.bus_address = address ? *address : TestBus::address();
  options.call_limit = limit;
  options.log = log;
  return qarvo::platform::open_notification_service(std::move(options));
}

const std::string kClicked(kClickedEvent);

Json notify(std::int32_t id, const char* title, std::optional<std::string> group = std::nullopt) {
  Json options = {{"id", id}, {"title", title}, {"body", "b"}};
  if (group) options["group"] = *group;
  return {{"options", options}};
}

TEST(NotificationDbus, NotifyCarriesTheToast) {
  FakeNotificationServer server;
  NotifyingApp app(service());
  app.call("plugin:notification|notify",
           {{"options", {{"id", 1}, {"title", "Tom & Jerry <3"}, {"body", "a <b> & \"c\""}, {"group", "g"}}}});
  ASSERT_TRUE(server.wait_notify_calls(1));
  auto call = server.notify_calls()[0];
  EXPECT_EQ(call.app_name, "Qarvo");
  // Zero asks for a new toast; a non-zero value names the server id of the toast to replace.
  EXPECT_EQ(call.replaces_id, 0u);
  EXPECT_EQ(call.summary, "Tom & Jerry <3");
  EXPECT_EQ(call.body, "a <b> & \"c\"");
  EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "Open"}));
  EXPECT_EQ(call.hints.at("desktop-entry"), "com.qarvo.test");
  EXPECT_EQ(call.expire_timeout, -1);
}

TEST(NotificationDbus, ABodyIsEscapedForServersThatReadMarkup) {
  FakeNotificationServer server({"actions", "body", "body-markup"});
  auto svc = service();
  // The server's capabilities are asked once it is seen: toasts sent before the answer
  // go out plain.
  NotifyingApp app(svc);
  // Each pass sends one more toast and judges that one: with 2 calls recorded it waits for a third
  // and reads the body of the last. Taking the count before sending keeps a plain toast from an
  // earlier pass from being judged again.
  ASSERT_TRUE(eventually([&] {
    const auto sent = server.notify_calls().size();
    app.call("plugin:notification|notify", {{"options", {{"id", 2}, {"title", "<t>"}, {"body", "x < y & z"}}}});
    return server.wait_notify_calls(sent + 1) && server.notify_calls().back().body == "x &lt; y &amp; z";
  }));
  EXPECT_EQ(server.notify_calls().back().summary, "<t>");
}

TEST(NotificationDbus, AClickBringsTheWindowBackAndSendsTheGroupOnce) {
  FakeNotificationServer server;
  NotifyingApp app(service());
  app.listen(kClicked);
  app.call("plugin:notification|notify", notify(5, "hello", "conv-5"));
  ASSERT_TRUE(server.wait_notify_calls(1));
  // This is the id the server handed out (1 for its first toast), not the page's 5. Signals name
  // toasts by the server's id.
  const auto id = server.notify_calls()[0].id;
  // The fake server wakes waiters before it answers Notify, so a recorded call does not yet mean
  // that the client has the id. Polling the active list closes that gap before the click.
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.size() == 1; }));
  EXPECT_EQ(app.call("plugin:notification|get_active").value[0]["title"], "hello");

  server.click(id);
  ASSERT_TRUE(eventually([&] { return app.events(kClicked).size() == 1; }));
  EXPECT_EQ(app.events(kClicked)[0], "conv-5");
  EXPECT_EQ(app.page()->window_requests(), (std::vector<std::string>{"show", "focus"}));
  // Clicked toasts leave the list.
  EXPECT_EQ(app.call("plugin:notification|get_active").value, Json::array());
}

TEST(NotificationDbus, ClicksFromAnyoneButTheServerAreIgnored) {
  FakeNotificationServer server;
  NotifyingApp app(service());
  app.listen(kClicked);
  app.call("plugin:notification|notify", notify(5, "hello", "conv-5"));
  ASSERT_TRUE(server.wait_notify_calls(1));
  const auto id = server.notify_calls()[0].id;
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.size() == 1; }));

  // Both signals carry the real id, path and interface, so the sender is the only thing that tells
  // them from the server's own.
  FakeNotificationServer::spoof("ActionInvoked", g_variant_new("(us)", id, "default"));
  FakeNotificationServer::spoof("NotificationClosed", g_variant_new("(uu)", id, 2u));
  // There is no event to wait for when nothing should happen, so the condition is watched for half
  // a second. The toast must also still be listed, since a close with reason 2 from the server
  // would have removed it.
  EXPECT_TRUE(stays_false([&] { return !app.events(kClicked).empty(); }, std::chrono::milliseconds(500)));
  EXPECT_EQ(app.call("plugin:notification|get_active").value.size(), 1u);
  EXPECT_TRUE(app.page()->window_requests().empty());

  // An id this process never showed is ignored too, even from the server.
  server.click(id + 100);
  // Signals from one connection arrive in order, so once this click's event is in, the one for the
  // unknown id has been passed over. The watch at the end catches a late duplicate.
  server.click(id);
  ASSERT_TRUE(eventually([&] { return app.events(kClicked).size() == 1; }));
  EXPECT_TRUE(stays_false([&] { return app.events(kClicked).size() > 1; }, std::chrono::milliseconds(200)));
}

TEST(NotificationDbus, RemovalClosesTheRightToasts) {
  FakeNotificationServer server;
  NotifyingApp app(service());
  app.call("plugin:notification|notify", notify(1, "one", "g1"));
  app.call("plugin:notification|notify", notify(2, "two", "g2"));
  app.call("plugin:notification|notify", notify(3, "three"));
  ASSERT_TRUE(server.wait_notify_calls(3));
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.size() == 3; }));
  // The server numbers toasts in order of arrival, so these hold the ids 1, 2 and 3 that the later
  // checks compare against.
  const auto calls = server.notify_calls();

  // Two accepted shapes in one list: an object with the id, and a pair of id and group where null
  // stands for no group. The object names no group, yet it must match the toast in "g2".
  auto a = app.call("plugin:notification|remove_active", {{"notifications", Json::parse(R"([{"id":2},[3,null]])")}});
  ASSERT_TRUE(a.ok) << a.value;
  // Read without a wait: the server records a close before it answers, so this holds as long as
  // remove_active returns after the server's answers are in.
  EXPECT_EQ(server.close_calls(), (std::vector<guint32>{calls[1].id, calls[2].id}));
  auto left = app.call("plugin:notification|get_active").value;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["tag"], "1");
  EXPECT_EQ(left[0]["group"], "g1");

  // A tag shown again with the same group takes the earlier toast's place on the desktop.
  app.call("plugin:notification|notify", notify(1, "one again", "g1"));
  ASSERT_TRUE(server.wait_notify_calls(4));
  // With replaces_id set, the fake server keeps that id, so the toast is still number 1 on the
  // desktop and the final close below names calls[0].id.
  EXPECT_EQ(server.notify_calls()[3].replaces_id, calls[0].id);

  ASSERT_TRUE(app.call("plugin:notification|remove_active").ok);
  EXPECT_EQ(server.close_calls().size(), 3u);
  EXPECT_EQ(server.close_calls()[2], calls[0].id);
  EXPECT_EQ(app.call("plugin:notification|get_active").value, Json::array());
}

TEST(NotificationDbus, ToastsClosedOnTheDesktopLeaveTheList) {
  FakeNotificationServer server;
  NotifyingApp app(service());
  app.call("plugin:notification|notify", notify(1, "one"));
  app.call("plugin:notification|notify", notify(2, "two"));
  ASSERT_TRUE(server.wait_notify_calls(2));
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.size() == 2; }));
  auto calls = server.notify_calls();
  server.close(calls[0].id, 2);  // dismissed by the user
  server.close(calls[1].id, 1);  // timed out: desktops keep those
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.size() == 1; }));
  EXPECT_EQ(app.call("plugin:notification|get_active").value[0]["id"], 2);
  // One the server no longer has may be closed all the same.
  server.refuse_next_close();
  // Toast 2 has already been closed by the server, so the refusal is not an error here. For a
  // toast that is still up, a refusal makes remove_active fail, as the next test shows.
  EXPECT_TRUE(app.call("plugin:notification|remove_active").ok);
}

TEST(NotificationDbus, AServerThatRefusesGivesTheShowText) {
  FakeNotificationServer server;
  NotifyingApp app(service());
  server.refuse_next_notify();
  EXPECT_TRUE(app.call("plugin:notification|notify", notify(1, "one")).ok);
  ASSERT_TRUE(eventually([&] { return !app.err().empty(); }));
  // GDBus puts "GDBus.Error:" and the remote error name before the server's message. The quotes
  // are escaped here because the error text sits inside another quoted string; in the
  // remove_active answer below it does not.
  EXPECT_EQ(app.err(),
            "Qarvo failed to show Windows toast: Show(\"Error { code: HRESULT(0x80004005), message: "
            "\\\"GDBus.Error:org.freedesktop.DBus.Error.Failed: refused\\\" }\")\n");
  EXPECT_EQ(app.call("plugin:notification|get_active").value, Json::array());

  app.call("plugin:notification|notify", notify(2, "two"));
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.size() == 1; }));
  server.refuse_next_close();
  auto a = app.call("plugin:notification|remove_active", {{"notifications", Json::parse(R"([{"id":2}])")}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "failed to show notification: Error { code: HRESULT(0x80004005), message: "
            "\"GDBus.Error:org.freedesktop.DBus.Error.Failed: cannot close\" }");
  EXPECT_EQ(app.call("plugin:notification|get_active").value.size(), 1u);
}

TEST(NotificationDbus, TextsTheDocumentLoaderRefusesNeverReachTheBus) {
  FakeNotificationServer server;
  NotifyingApp app(service());
  EXPECT_TRUE(app.call("plugin:notification|notify", notify(1, "bell \x07")).ok);
  // Not UTF-8: the shell's reader has already replaced such bytes; the service's own
  // check is met through the document with a raw byte.
  ASSERT_TRUE(eventually([&] { return !app.err().empty(); }));
  EXPECT_EQ(app.err(),
            "Qarvo failed to show Windows toast: Show(\"Error { code: HRESULT(0xC00CE508), message: \\\"An invalid "
            "character was found in text content.\\\" }\")\n");
  // 0xC3 opens a two-byte UTF-8 sequence, but '<' follows it, so the text is malformed. Calling
  // show() directly gives the test the error itself to inspect.
  auto direct = service()->show("com.qarvo.test",
                                {"<toast><visual><binding template=\"ToastGeneric\"><text>\xC3</text><text></text>"
                                 "</binding></visual></toast>",
                                 "9", std::nullopt},
                                {});
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().code, qarvo::platform::kToastDocumentRefused);
  app.call("plugin:notification|notify", notify(2, "fine"));
  ASSERT_TRUE(server.wait_notify_calls(1));
  EXPECT_EQ(server.notify_calls()[0].summary, "fine");
}

TEST(NotificationDbus, HugeTextsAreShortened) {
  FakeNotificationServer server;
  NotifyingApp app(service());
  // The summary may take 1024 bytes and the ellipsis needs 3, which leaves 1021 for text, bytes 0
  // to 1020. That would keep 0xC3 at 1020 and drop its partner at 1021, so the cut has to step
  // back to 1020 bytes and end on an 'x'.
  std::string big(1 << 20, 'x');
  big[1020] = '\xC3';  // a two-byte character where the cut falls
  big[1021] = '\xA9';
  app.call("plugin:notification|notify", {{"options", {{"id", 1}, {"title", big}, {"body", big}}}});
  ASSERT_TRUE(server.wait_notify_calls(1));
  auto call = server.notify_calls()[0];
  EXPECT_LE(call.summary.size(), 1024u);
  EXPECT_TRUE(call.summary.ends_with("x\xE2\x80\xA6"));
  EXPECT_LE(call.body.size(), 64u * 1024u);
  // The record keeps what the page gave.
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.size() == 1; }));
  EXPECT_EQ(app.call("plugin:notification|get_active").value[0]["title"].get<std::string>().size(), big.size());
}

TEST(NotificationDbus, AHungServerNeverHoldsTheCaller) {
  FakeNotificationServer server;
  server.hold_notify_replies();
  // The fake server records the calls but sends no reply, so the 300 ms limit is what ends them.
  NotifyingApp app(service(std::chrono::milliseconds(300)));
  EXPECT_TRUE(app.call("plugin:notification|notify", notify(1, "one")).ok);
  EXPECT_TRUE(app.call("plugin:notification|notify", notify(2, "two")).ok);
  ASSERT_TRUE(server.wait_notify_calls(2));
  ASSERT_TRUE(eventually([&] { return app.err().find("Timeout was reached") != std::string::npos; }));
}

TEST(NotificationDbus, WithoutAServerEachToastIsOneLine) {
  // No fake server is created here: the bus is up but nobody owns the notification name, and the
  // bus daemon itself answers with ServiceUnknown.
  auto svc = service(std::chrono::seconds(2));
  NotifyingApp app(svc);
  EXPECT_TRUE(app.call("plugin:notification|notify", notify(1, "one")).ok);
  ASSERT_TRUE(eventually([&] { return !app.err().empty(); }));
  EXPECT_NE(app.err().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << app.err();
  EXPECT_EQ(app.call("plugin:notification|get_active").value, Json::array());
  EXPECT_TRUE(app.call("plugin:notification|remove_active").ok);
}

TEST(NotificationDbus, AServerThatGoesAwayTakesItsToasts) {
  auto server = std::make_unique<FakeNotificationServer>();
  NotifyingApp app(service());
  app.call("plugin:notification|notify", notify(1, "one"));
  ASSERT_TRUE(server->wait_notify_calls(1));
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.size() == 1; }));
  // vanish() gives up the name and sends no NotificationClosed, so the list can empty only if the
  // client notices that the owner is gone.
  server->vanish();
  ASSERT_TRUE(eventually([&] { return app.call("plugin:notification|get_active").value.empty(); }));
}

TEST(NotificationDbus, WithoutABusOneLineAndQuiet) {
  // Declared before the app so that it is destroyed after it; the service writes through this
  // stream.
  qarvo::notifications::testing::LineLog log;
  std::ostream log_stream(&log);
  NotifyingApp app(service(std::chrono::seconds(1), "unix:path=/nonexistent/qarvo-test-bus", &log_stream));
  EXPECT_TRUE(app.call("plugin:notification|notify", notify(1, "one")).ok);
  EXPECT_EQ(app.call("plugin:notification|get_active").value, Json::array());
  EXPECT_TRUE(app.call("plugin:notification|remove_active").ok);
  const std::string logged = log.text();
  EXPECT_TRUE(logged.starts_with("[notifications] no session bus, desktop notifications are off: ")) << logged;
  // Three calls are made but the missing bus is logged once, and notify adds nothing to app.err(),
  // unlike the case of a bus without a server.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
  EXPECT_EQ(app.err(), "");
}

}  // namespace
