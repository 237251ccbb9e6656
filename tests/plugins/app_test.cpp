// The plugins in the app as shipped: the real executable, headless, its page calls on
// standard input, so each call meets the permission table, the plugin and the disk as
// the UI's calls do.

#include "codec/json_document.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qarvo::testing::QarvoProcess;

// Starts one real process for each test, with home, configuration, cache and data folders below a
// base folder of its own, so nothing of the user's is read or written. `call` sends a page call
// and returns the whole answer; `ok` and `refused` go through it, check which way the call went
// and return only the value.
class ShippedPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
    base = fs::temp_directory_path() / ("qarvo-plugins-" + std::to_string(::getpid()));
    fs::remove_all(base);
    // The last part of this path is the instance name that `--instance=t` passes below.
    fs::create_directories(base / "qarvo/instances/t");
    fs::create_directories(base / "home/Downloads");
    // The settings decide several answers checked later. LANG gives the locale "de-DE", and LC_ALL
    // and LC_MESSAGES are blanked because inherited values would take precedence over it. Only the
    // save dialog has a prepared path, so the open dialog has none to give.
    app = std::make_unique<QarvoProcess>(
        std::vector<std::string>{"--child", "--instance=t"}, base,
        std::vector<std::string>{"HOME=" + (base / "home").string(), "XDG_CONFIG_HOME=" + (base / "config").string(),
                                 "XDG_CACHE_HOME=" + (base / "cache").string(), "LANG=de_DE.UTF-8",
                                 "QARVO_DIALOG_SAVE_PATH=/tmp/chosen.zip", "LC_ALL=", "LC_MESSAGES="});
    // Calls may only be sent once the child has announced itself.
    ASSERT_TRUE(app->wait_for_output("child mode, instance 't'")) << app->out();
  }
  void TearDown() override {
    // The process object goes before its folder, so the tree is not deleted under an app that
    // still uses it.
    app.reset();
    fs::remove_all(base);
  }

  // One page call; the whole answer delivery.
  json call(const std::string& cmd, json payload = json::object()) {
    // Each call takes a fresh callback number, which ties the answer to it. A null answer means
    // that none came, so the app's output is printed along with the failure.
    auto answer = app->call(++callback, cmd, std::move(payload));
    EXPECT_FALSE(answer.is_null()) << cmd << "\n" << app->out();
    return answer;
  }
  json ok(const std::string& cmd, json payload = json::object()) {
    auto a = call(cmd, std::move(payload));
    // The default is false here and true in `refused`, so an answer without an "ok" field fails in
    // both.
    EXPECT_EQ(a.value("ok", false), true) << cmd << ": " << a.dump();
    return a.value("value", json());
  }
  json refused(const std::string& cmd, json payload = json::object()) {
    auto a = call(cmd, std::move(payload));
    EXPECT_EQ(a.value("ok", true), false) << cmd << ": " << a.dump();
    return a.value("value", json());
  }

  fs::path base;
  std::unique_ptr<QarvoProcess> app;
  int callback = 0;
};

TEST_F(ShippedPlugins, PageCallsMeetTheTableThenThePlugins) {
  // The refusals in their order: unknown plugin, not granted, unknown command.
  EXPECT_EQ(refused("plugin:nothing|x"), "plugin nothing not found");
  EXPECT_EQ(refused("plugin:window|set_title", {{"title", "x"}}), "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(refused("plugin:event|emit_to"), "Command emit_to not found");

  // The name is relative, yet the file appears in the app's folder below the base. The same string
  // is the answer and names the database in the calls that follow.
  EXPECT_EQ(ok("plugin:sql|load", {{"db", "sqlite:chat-7.sqlite3"}}), "sqlite:chat-7.sqlite3");
  EXPECT_TRUE(fs::exists(base / "com.qarvolab/chat-7.sqlite3"));
  ok("plugin:sql|execute", {{"db", "sqlite:chat-7.sqlite3"}, {"query", "CREATE TABLE s (k TEXT PRIMARY KEY, v TEXT)"}});
  EXPECT_EQ(
      ok("plugin:sql|execute",
         {{"db", "sqlite:chat-7.sqlite3"}, {"query", "INSERT INTO s VALUES ($1, $2)"}, {"values", {"privacy", "{}"}}}),
      json::array({1, 1}));
  // The values bound to $1 and $2 come back in that order, and "{}" is still text, not a parsed
  // object.
  EXPECT_EQ(ok("plugin:sql|select", {{"db", "sqlite:chat-7.sqlite3"}, {"query", "SELECT k, v FROM s"}}),
            json::parse(R"([{"k":"privacy","v":"{}"}])"));

  // Base directory 7 resolves to the downloads folder, as the file found at
  // "home/Downloads/Qarvo/a.txt" shows.
  ok("plugin:fs|mkdir", {{"path", "Qarvo"}, {"options", {{"baseDir", 7}, {"recursive", true}}}});
  ok("plugin:fs|write_file", {{"path", "Qarvo/a.txt"}, {"data", {104, 105}}, {"options", {{"baseDir", 7}}}});
  EXPECT_TRUE(fs::exists(base / "home/Downloads/Qarvo/a.txt"));
  // The same base without the subfolder is out of scope. The disk is checked as well, since an
  // error text alone would not prove that nothing was written.
  auto text = refused("plugin:fs|write_file", {{"path", "a.txt"}, {"data", {104}}, {"options", {{"baseDir", 7}}}});
  EXPECT_TRUE(text.get<std::string>().starts_with("forbidden path: ")) << text;
  EXPECT_FALSE(fs::exists(base / "home/Downloads/a.txt"));
  // The instances' folders (web view profile, session) stay out of reach.
  text = refused("plugin:fs|exists", {{"path", (base / "qarvo/instances/t/session.msgpack").string()}});
  EXPECT_TRUE(text.get<std::string>().starts_with("forbidden path: ")) << text;

  EXPECT_EQ(ok("plugin:os|platform"), "linux");
  EXPECT_EQ(ok("plugin:os|locale"), "de-DE");
  // Directory 16 comes out as the app's folder below XDG_CACHE_HOME.
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 16}}), (base / "cache/com.qarvolab").string());
  EXPECT_EQ(ok("plugin:app|name"), "Qarvo");
  EXPECT_EQ(ok("plugin:window|set_content_protected", {{"protected", true}}), nullptr);
  // Without a window the questions about it have no answer, and nothing else happens.
  for (const char* cmd : {"plugin:window|title", "plugin:window|inner_size", "plugin:window|is_maximized",
                          "plugin:window|current_monitor", "plugin:window|internal_toggle_maximize"})
    EXPECT_EQ(refused(cmd), "not supported by this web view") << cmd;
  // Unlike the questions above, these two are answered even without a window.
  EXPECT_EQ(ok("plugin:window|get_all_windows"), json::array({"main"}));
  EXPECT_EQ(ok("plugin:window|is_decorated"), true);
  EXPECT_EQ(refused("plugin:window|activity_name"), "activity_name is not available on this platform");
  // The desktop's plugins: a picture under a rid that a menu item or tray icon can use, a
  // menu item, and the web view.
  auto image = ok("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  EXPECT_EQ(ok("plugin:image|size", {{"rid", image}}), (json{{"width", 1}, {"height", 1}}));
  auto item = ok("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "open"}, {"text", "Open"}}}});
  // A new menu item answers with a pair: its rid first, then the id, here the one given in the
  // options.
  EXPECT_EQ(item.at(1), "open");
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", item.at(0)}, {"kind", "MenuItem"}}), "Open");
  EXPECT_EQ(refused("plugin:menu|popup", {{"rid", item.at(0)}, {"kind", "MenuItem"}}),
            "not supported by this web view");
  // Closing goes through the resources plugin, not the image plugin that made the rid. The next
  // call shows that the image plugin has lost it too.
  EXPECT_EQ(ok("plugin:resources|close", {{"rid", image}}), nullptr);
  EXPECT_EQ(refused("plugin:image|size", {{"rid", image}}), "no image " + image.dump());
  EXPECT_EQ(ok("plugin:webview|get_all_webviews"), json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
  EXPECT_EQ(refused("plugin:webview|webview_size"), "not supported by this web view");
  EXPECT_EQ(refused("plugin:webview|internal_toggle_devtools"), "not supported by this web view");
  EXPECT_EQ(ok("plugin:dialog|save"), "/tmp/chosen.zip");
  EXPECT_EQ(ok("plugin:dialog|open"), nullptr) << "no answer set: cancelled";
  EXPECT_EQ(refused("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
  // This refusal comes from the address: the command itself is granted, but "ftp" is not among the
  // schemes it may open.
  EXPECT_EQ(refused("plugin:opener|open_url", {{"url", "ftp://example.com/"}}),
            "Not allowed to open url ftp://example.com/");
}

// The page's fetches reach the media host the app is pointed at, over TLS signed by the
// authority the app is told to trust, as the app's own requests do.
TEST(ShippedHttpPlugin, FetchesFromTheServiceMediaHostItTrusts) {
  ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
  // Declared before the app, so it is destroyed after it and the app has its server for as long as
  // it runs.
  qarvo::testing::FakeService service;
  ASSERT_TRUE(service.ok()) << service.error();
  service.route("GET", "/images/thumb/75x75/abc", [](const qarvo::testing::RecordedRequest&) {
    return qarvo::testing::Reply::text(200, "thumbnail bytes", "image/webp");
  });
  auto base = fs::temp_directory_path() / ("qarvo-plugins-http-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "qarvo/instances/t");
  // The temporary stream closes at the end of this statement, so the certificate is complete on
  // disk before the app starts.
  std::ofstream(base / "ca.pem") << service.ca_pem();
  QarvoProcess app({"--child", "--instance=t"}, base,
                   {"HOME=" + (base / "home").string(), "QARVO_API_BASE=" + service.base_url(),
                    "QARVO_EXTRA_CA_FILE=" + (base / "ca.pem").string()});
  ASSERT_TRUE(app.wait_for_output("child mode, instance 't'")) << app.out();
  int callback = 0;
  auto call = [&](const std::string& cmd, json payload) {
    auto answer = app.call(++callback, cmd, std::move(payload));
    EXPECT_FALSE(answer.is_null()) << cmd << "\n" << app.out();
    return answer;
  };

  // A fetch takes three kinds of call: the first yields a rid, the second the status, and the
  // third is repeated for the body until a piece comes back empty.
  auto rid = call("plugin:http|fetch", {{"url", service.base_url() + "/images/thumb/75x75/abc"}});
  ASSERT_EQ(rid["ok"], true) << rid;
  auto head = call("plugin:http|fetch_send", {{"rid", rid["value"]}});
  ASSERT_EQ(head["ok"], true) << head;
  EXPECT_EQ(head["value"]["status"], 200);
  std::string body;
  // The limit ends the test if the empty piece never comes; the 15 bytes of this body need far
  // fewer turns.
  for (int i = 0; i < 20; ++i) {
    auto piece = call("plugin:http|fetch_read_body", {{"rid", rid["value"]}});
    ASSERT_EQ(piece["ok"], true) << piece;
    ASSERT_EQ(piece["raw"], true) << piece;
    const auto& v = piece["value"];
    std::string bytes;
    // The bytes may arrive as a plain array or as an object with a "bytes" array. Any other shape
    // leaves `bytes` empty and ends the loop, and the comparison of the body then fails.
    if (v.is_array()) {
      for (const auto& b : v) bytes.push_back(static_cast<char>(b.get<int>()));
    } else if (v.is_object() && v.contains("bytes")) {
      for (const auto& b : v["bytes"]) bytes.push_back(static_cast<char>(b.get<int>()));
    }
    if (bytes.empty()) break;
    body += bytes;
  }
  EXPECT_EQ(body, "thumbnail bytes");

  // Only the host differs from the fetch above, and the refusal already comes at the first step,
  // before there is a rid.
  auto elsewhere = call("plugin:http|fetch", {{"url", "https://example.com/images/thumb/75x75/abc"}});
  EXPECT_EQ(elsewhere["ok"], false);
  EXPECT_EQ(elsewhere["value"], "url not allowed on the configured scope: https://example.com/images/thumb/75x75/abc");
  std::size_t thumbnails = 0;
  // Counts only requests for this path that came over TLS. Exactly one means that the three steps
  // together sent a single request.
  for (const auto& r : service.requests()) thumbnails += r.path == "/images/thumb/75x75/abc" && r.tls;
  EXPECT_EQ(thumbnails, 1u);
  fs::remove_all(base);
}

}  // namespace
