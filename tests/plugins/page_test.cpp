// Every plugin called from a page in a real headless Chromium through the web view host
// and the page bridge, with the app's permission check in front, as the UI calls them.

#include "plugins/plugins.hpp"
#include "tests/plugins/plugin_app.hpp"
#include "tests/webview_host/harness.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qarvo;
using namespace qarvo::webview_host::testing;
using shell::Json;
namespace fs = std::filesystem;

// Accepts a URL and starts nothing, so the page's mailto call answers ok with null without opening
// a mail program.
class NoOpener final : public platform::UrlOpener {
 public:
  codec::Status<std::string> open(std::string_view) override { return codec::Done{}; }
};

// Answers at once with a fixed position, ignoring the accuracy flag and the time limit, so the
// page's answer can be compared exactly.
class HereLocation final : public platform::LocationService {
 public:
  bool available() override { return true; }
  codec::Result<platform::Position> current_position(bool, std::chrono::milliseconds) override {
    platform::Position p;
    p.latitude = 1.5;
    p.longitude = 2.5;
    p.accuracy = 10;
    p.timestamp_ms = 5;
    return p;
  }
};

const std::map<std::string, TestPage> kPages = {{"/index.html", {"text/html", "<html><body>plugins</body></html>"}}};

// Started once per document: a document that replaces the first one starts again.
constexpr const char* kCalls = R"JS((function () {
  if (window.started) return typeof window.results === 'string';
  window.started = true;
  (async () => {
  const shell = window.__QARVO_SHELL__;
  const out = {};
  const call = async (key, cmd, args) => {
    window.calling = key;
    try { out[key] = ['ok', await shell.invoke(cmd, args)]; } catch (e) { out[key] = ['error', e]; }
  };
  const db = 'sqlite:page-' + Date.now() + '.sqlite3';
  await call('load', 'plugin:sql|load', {db});
  await call('create', 'plugin:sql|execute', {db, query: 'CREATE TABLE t (v INTEGER, s TEXT)'});
  await call('insert', 'plugin:sql|execute', {db, query: 'INSERT INTO t VALUES (9007199254740993, $1)', values: ['x']});
  await call('select', 'plugin:sql|select', {db, query: 'SELECT v, s FROM t'});
  await call('write', 'plugin:fs|write_text_file', {path: 'preferences.json', data: '{}', options: {baseDir: 14}});
  await call('exists', 'plugin:fs|exists', {path: 'preferences.json', options: {baseDir: 14}});
  await call('outside', 'plugin:fs|write_text_file', {path: 'x', data: '', options: {baseDir: 21}});
  await call('join', 'plugin:path|join', {paths: ['a', 'b']});
  await call('platform', 'plugin:os|platform');
  await call('name', 'plugin:app|name');
  await call('focused', 'plugin:window|is_focused');
  await call('listen', 'plugin:event|listen', {event: 'window://focus-changed', handler: 1});
  await call('fetch', 'plugin:http|fetch', {url: 'https://example.com/'});
  await call('mail', 'plugin:opener|open_url', {url: 'mailto:a@example.com'});
  await call('save', 'plugin:dialog|save', {options: {title: 'Backup'}});
  await call('message', 'plugin:dialog|message', {message: 'hi'});
  await call('where', 'plugin:geolocation|get_current_position', {});

  const changes = [];
  const onEvent = new shell.Channel((m) => changes.push(m));
  await call('watch', 'plugin:fs|watch', {paths: ['.'], options: {baseDir: 14}, onEvent});
  await call('touch', 'plugin:fs|write_text_file', {path: 'watched.txt', data: 'x', options: {baseDir: 14}});
  for (let i = 0; i < 400 && !changes.some((c) => c.kind === 'create'); i++) await new Promise((r) => setTimeout(r, 25));
  out.changes = changes;
  await call('unwatch', 'plugin:fs|unwatch', {rid: out.watch[1]});

  document.title = 'Plugins page';
  for (const cmd of ['title', 'inner_size', 'outer_size', 'scale_factor', 'is_maximized', 'is_visible', 'theme',
                     'current_monitor', 'available_monitors', 'get_all_windows', 'is_resizable', 'cursor_position'])
    await call(cmd, 'plugin:window|' + cmd);
  await call('toggle', 'plugin:window|internal_toggle_maximize');
  await call('toggled', 'plugin:window|is_maximized');
  await call('toggle_back', 'plugin:window|internal_toggle_maximize');
  await call('toggled_back', 'plugin:window|is_maximized');
  await call('nowhere', 'plugin:window|monitor_from_point', {x: -100000, y: -100000});
  await call('here', 'plugin:window|monitor_from_point', {x: screen.width / 2, y: screen.height / 2});
  for (const cmd of ['get_all_webviews', 'webview_size', 'webview_position'])
    await call(cmd, 'plugin:webview|' + cmd, {});
  await call('inner_position', 'plugin:window|inner_position');
  await call('image', 'plugin:image|new', {rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 1, height: 2});
  await call('pixels', 'plugin:image|rgba', {rid: out.image[1]});
  if (out.pixels[0] === 'ok') out.pixels[1] = Array.from(new Uint8Array(out.pixels[1]));
  out.page = {iw: innerWidth, ih: innerHeight, dpr: devicePixelRatio, sw: screen.width, sh: screen.height};
  window.results = JSON.stringify(out);
  })();
  return false;
})())JS";

// Runs the whole script once and then checks its collected answers. Each call is stored under a
// key as ["ok", value] or ["error", reason], so a refused call does not stop those after it. The
// first evaluation of kCalls starts the calls and gives false; later ones give true once
// window.results holds the finished JSON text.
TEST(PluginsFromThePage, EachPluginAnswersThroughTheBridge) {
  QARVO_NEED_CHROMIUM();
  auto root = qarvo::testing::fresh_temp_dir("plugins-page");
  Harness h(kPages, [&](shell::AppBuilder& b) {
    plugins::PluginSettings s;
    // In the script, baseDir 14 leads to this data folder and 21 to the home folder below. Home is
    // set but not opened to the page, so the write there fails as a forbidden path and not as an
    // unknown folder.
    s.folders.scope.app_data = s.folders.scope.app_local_data = root / "data";
    s.folders.home = root / "home";
    s.app = {"Qarvo", "com.qarvolab", "1.0.0", "1.0.0"};
    // An empty environment keeps the machine's own variables out of the plugins' answers.
    s.env = platform::fixed_environment({});
    s.opener = std::make_shared<NoOpener>();
    s.location = std::make_shared<HereLocation>();
    // The dialog answers by itself: nothing for opening, and the backup path for saving, which the
    // `save` check expects back.
    s.dialog = platform::fixed_file_dialog(std::nullopt, (root / "backup.zip").string());
    for (auto& p : plugins::make_plugins(std::move(s))) b.plugin(std::move(p));
    // The same guard the app uses, so the script also meets its refusals.
    b.plugin_guard(plugins::acl_guard());
  });
  ASSERT_TRUE(h.error.empty()) << h.error;
  ASSERT_TRUE(h.wait_for("document.readyState === 'complete'"));
  // The message is built only on failure, and window.calling then names the last call that was
  // started, which is the one that hung.
  ASSERT_TRUE(h.wait_for(kCalls)) << "waiting for " << h.eval("window.calling");
  // eval gives a JSON string whose content is itself JSON, so it is taken out as text and parsed
  // again.
  auto r = Json::parse(h.eval("window.results").get<std::string>());

  // A fatal check, because the database name read next exists only if the load succeeded.
  ASSERT_EQ(r["load"][0], "ok") << r["load"];
  const auto db = r["load"][1].get<std::string>();
  EXPECT_TRUE(db.starts_with("sqlite:page-")) << db;
  EXPECT_EQ(r["insert"], Json::array({"ok", {1, 1}}));
  // 9007199254740993 is 2^53 + 1, which a JavaScript number cannot hold; it would round to
  // 9007199254740992. The value therefore has to come back as text. The statement also writes it
  // as a literal in the SQL, so the page never has it as a number.
  EXPECT_EQ(r["select"], Json::parse(R"(["ok", [{"v": "9007199254740993", "s": "x"}]])"));
  EXPECT_EQ(r["exists"], Json::array({"ok", true}));
  EXPECT_EQ(r["outside"][0], "error");
  EXPECT_TRUE(r["outside"][1].get<std::string>().starts_with("forbidden path: ")) << r["outside"];
  EXPECT_EQ(r["join"], Json::array({"ok", "a/b"}));
  EXPECT_EQ(r["platform"], Json::array({"ok", "linux"}));
  EXPECT_EQ(r["name"], Json::array({"ok", "Qarvo"}));
  EXPECT_EQ(r["focused"][0], "ok");
  EXPECT_EQ(r["listen"][0], "ok");
  // The address is outside the configured scope, so the answer is a refusal and the check needs no
  // network.
  EXPECT_EQ(r["fetch"], Json::array({"error", "url not allowed on the configured scope: https://example.com/"}));
  EXPECT_EQ(r["mail"], Json::array({"ok", nullptr}));
  EXPECT_EQ(r["save"], Json::array({"ok", (root / "backup.zip").string()}));
  // `save` above was allowed and `message` of the same plugin is not: permission is given per
  // command, not per plugin.
  EXPECT_EQ(r["message"], Json::array({"error", "Command plugin:dialog|message not allowed by ACL"}));
  EXPECT_EQ(r["where"][1]["coords"]["latitude"], 1.5);
  // substr(7) drops the `sqlite:` prefix, leaving the file name, which must lie in the data
  // folder.
  EXPECT_TRUE(fs::exists(root / "data" / db.substr(7)));

  // A watch reports through a channel of the page, in the page's order.
  EXPECT_EQ(r["watch"][0], "ok") << r["watch"];
  // The script waits up to 400 times 25 ms, ten seconds, for a `create` change before it goes on,
  // so an empty list means nothing was reported in that time.
  ASSERT_FALSE(r["changes"].empty()) << r["changes"];
  // The watch was asked for on `.`, yet the change names the full path. Only the first change is
  // checked, since writing a file may report more after it.
  EXPECT_EQ(r["changes"][0], (Json{{"kind", "create"}, {"paths", {(root / "data/watched.txt").string()}}}));
  EXPECT_EQ(r["unwatch"], Json::array({"ok", nullptr}));

  // The window as the page sees it itself.
  const auto& page = r["page"];
  EXPECT_EQ(r["title"], Json::array({"ok", "Plugins page"}));
  EXPECT_EQ(r["inner_size"], Json::array({"ok", {{"width", page["iw"]}, {"height", page["ih"]}}}));
  ASSERT_EQ(r["outer_size"][0], "ok") << r["outer_size"];
  // The outer size includes whatever frame the browser draws, which may be nothing, so it is only
  // required to be no smaller than the page.
  EXPECT_GE(r["outer_size"][1]["width"], page["iw"]);
  EXPECT_GE(r["outer_size"][1]["height"], page["ih"]);
  EXPECT_EQ(r["scale_factor"], Json::array({"ok", page["dpr"]}));
  EXPECT_EQ(r["is_maximized"], Json::array({"ok", false}));
  EXPECT_EQ(r["is_visible"], Json::array({"ok", true}));
  // The theme depends on the machine, so either value passes.
  EXPECT_TRUE(r["theme"] == Json::array({"ok", "light"}) || r["theme"] == Json::array({"ok", "dark"})) << r["theme"];
  ASSERT_EQ(r["current_monitor"][0], "ok") << r["current_monitor"];
  EXPECT_EQ(r["current_monitor"][1]["size"], (Json{{"width", page["sw"]}, {"height", page["sh"]}}));
  // A single screen is expected, so the list holds just the current monitor. The centre of the
  // screen finds that monitor too, while a point far outside finds null, not an error.
  EXPECT_EQ(r["available_monitors"], Json::array({"ok", {r["current_monitor"][1]}}));
  EXPECT_EQ(r["here"], r["current_monitor"]);
  EXPECT_EQ(r["nowhere"], Json::array({"ok", nullptr}));
  EXPECT_EQ(r["get_all_windows"], Json::array({"ok", {"main"}}));
  EXPECT_EQ(r["is_resizable"], Json::array({"ok", true}));
  EXPECT_EQ(r["toggle"], Json::array({"ok", nullptr}));
  // The script toggles twice and asks after each: the window starts unmaximized, is maximized
  // after the first and back again after the second, so later size checks see the normal state.
  EXPECT_EQ(r["toggled"], Json::array({"ok", true}));
  EXPECT_EQ(r["toggled_back"], Json::array({"ok", false}));
  EXPECT_EQ(r["cursor_position"], Json::array({"error", "not supported by this web view"}));
  // The web view fills its window's page area; a picture's pixels come back as bytes.
  EXPECT_EQ(r["get_all_webviews"], Json::parse(R"(["ok", [{"label": "main", "windowLabel": "main"}]])"));
  EXPECT_EQ(r["webview_size"], r["inner_size"]);
  // Both positions are compared with each other and not with fixed numbers, because where the
  // window lands is up to the browser.
  EXPECT_EQ(r["webview_position"], r["inner_position"]);
  // An image of width 1 and height 2 has two pixels of four bytes each, hence eight values. The
  // script turns the returned buffer into a plain array first, as JSON.stringify would not write
  // out its bytes.
  EXPECT_EQ(r["pixels"], Json::parse(R"(["ok", [1, 2, 3, 4, 5, 6, 7, 8]])")) << r["image"];
  fs::remove_all(root);
}

}  // namespace
