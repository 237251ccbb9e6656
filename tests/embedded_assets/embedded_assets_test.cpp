// The embedded UI files: the generated table (fixture and real UI), decompression,
// the page handler's fallbacks and headers, the page CSP, and the context constants.

#include "context/assets.hpp"
#include "context/context.hpp"
#include "context/page_handler.hpp"
#include "context/plugins.hpp"
#include "shell/test_webview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace qarvo::context {
// Declared by hand, so it has to follow its definition. For an ordinary function the linker on
// this platform compares name, namespace and parameters but not the return type, so a change to
// that one would go unnoticed at link time.
AssetTable fixture_ui_table();
}

namespace {

using namespace qarvo;
using namespace qarvo::context;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string
// rather than an error, so a wrong path shows up as a failed comparison with the expected content.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string text(const shell::Bytes& b) { return std::string(b.begin(), b.end()); }

// Every file under a folder by key ("/" + relative path).
std::map<std::string, std::string> files_under(const fs::path& root) {
  // The map sorts its keys by byte value, and the table test relies on that order when it compares
  // keys. Forward slashes on any platform make the paths match the table's keys.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out["/" + e.path().lexically_relative(root).generic_string()] = read_file(e.path());
  return out;
}

// A folder for the files handed to openssl, removed with everything in it when the object goes out
// of scope.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run side by side out of each other's
    // folder.
    path_ = fs::temp_directory_path() / ("qarvo-embedded-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Returns a path not given out before and creates nothing; the caller writes the file.
  fs::path next_file() { return path_ / ("f" + std::to_string(count_++)); }

 private:
  fs::path path_;
  int count_ = 0;
};

// The CSP source text of some bytes, as the openssl command line computes it.
std::string openssl_csp_hash(const std::string& bytes, TempDir& dir) {
  auto file = dir.next_file();
  // The stream is a temporary and closes at the end of this statement, so all bytes are in the
  // file before the command reads it.
  std::ofstream(file, std::ios::binary) << bytes;
  // With -binary openssl prints the raw 32 bytes of the digest, the form CSP expects to see
  // encoded, and not its hex text.
  std::string cmd = "openssl dgst -sha256 -binary '" + file.string() + "' | base64";
  FILE* p = popen(cmd.c_str(), "r");
  // Failures come back as plain text, so the comparison in the calling test fails and shows the
  // reason in its message.
  if (!p) return "popen failed";
  std::string out;
  std::array<char, 256> buf;
  while (auto got = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), got);
  if (pclose(p) != 0) return "openssl failed";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return "'sha256-" + out + "'";
}

// Makes owned copies, so the results can be compared with lists of strings and printed when they
// differ.
std::vector<std::string> strings(std::span<const std::string_view> v) { return {v.begin(), v.end()}; }

// ------------------------------------------------------------------ the table

TEST(EmbeddedTable, EveryFixtureFileRoundTripsUnderItsExactKey) {
  EmbeddedAssets assets(fixture_ui_table());
  auto files = files_under(QARVO_FIXTURE_DIST);
  std::vector<std::string> expected_keys;
  for (const auto& [key, _] : files) expected_keys.push_back(key);
  // The matcher checks order as well, so the provider has to list its keys in the ascending order
  // of the map.
  EXPECT_THAT(assets.keys(), ElementsAreArray(expected_keys)) << "iteration yields every file once";
  ASSERT_EQ(assets.entries().size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto got = assets.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(text(got->bytes), bytes) << key;
  }
  // The random file is larger than one 4 KiB piece on both sides of the decoder.
  const auto& noise = *std::find_if(assets.entries().begin(), assets.entries().end(),
                                    [](const AssetEntry& e) { return e.key == "/assets/noise.bin"; });
  // Checks the compressed side; without it a smaller fixture file would quietly stop testing
  // streams that need several pieces.
  EXPECT_GT(noise.data.size(), 4096u);
  // An empty file is an asset with no bytes, which is different from a missing one.
  EXPECT_EQ(assets.get("/empty.json")->bytes.size(), 0u);

  // Lookup is literal: it adds no slash, ignores no letter case, and accepts neither a prefix nor
  // a folder name.
  for (std::string_view missing : {"index.html", "/INDEX.html", "/index.htm", "/index.html/", "", "/", "/docs"})
    EXPECT_FALSE(assets.get(missing)) << missing;
}

TEST(EmbeddedTable, ContentTypes) {
  EmbeddedAssets assets(fixture_ui_table());
  EXPECT_EQ(assets.get("/index.html")->mime_type, "text/html");
  EXPECT_EQ(assets.get("/app.js")->mime_type, "text/javascript");
  EXPECT_EQ(assets.get("/assets/style.css")->mime_type, "text/css");
  EXPECT_EQ(assets.get("/assets/noise.bin")->mime_type, "application/octet-stream");
  // These keys are in no table needed here, since the type is derived from the key's text alone.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a.wasm", "application/wasm"},   {"/a.woff2", "font/woff2"},    {"/a.webp", "image/webp"},
      {"/l/x.json", "application/json"}, {"/a.mjs", "text/javascript"}, {"/a.svg", "image/svg+xml"}};
  for (auto [key, type] : cases) EXPECT_EQ(content_type(key), type) << key;
}

TEST(EmbeddedTable, ScriptHashesMatchOpensslOverEveryScript) {
  TempDir dir;
  // Runs over the fixture and the real UI, so a fault in generating either table shows.
  for (auto table : {fixture_ui_table(), embedded_ui_table()}) {
    EmbeddedAssets assets(table);
    std::vector<std::string> expected;
    for (const auto& e : assets.entries())
      if (e.key.ends_with(".js")) expected.push_back(openssl_csp_hash(text(assets.get(e.key)->bytes), dir));
    // Sorted by the finished hash text, because the table lists its hashes in that order and not
    // in the order of the files.
    std::sort(expected.begin(), expected.end());
    // Without a script in the table, the comparisons below would pass while checking nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(strings(assets.script_hashes()), expected) << "one hash per script, sorted ascending";
    // A 32-byte digest makes 44 base64 characters; the prefix sha256- adds 7 and the two quotes 2,
    // so 53. An error text from the helper would not have this length.
    for (const auto& h : expected) EXPECT_EQ(h.size(), 53u) << h;
  }
}

TEST(EmbeddedTable, PageHashesComeFirstThenEveryScriptHash) {
  TempDir dir;
  EmbeddedAssets assets(fixture_ui_table());
  auto globals = strings(assets.script_hashes());
  auto page = assets.csp_hashes("/index.html");
  // The fixture page has exactly one inline script, hence one hash more than the scripts in files
  // give.
  ASSERT_EQ(page.size(), globals.size() + 1);
  // The hash covers exactly the text between the script tags, so one added space in the fixture
  // page would change it.
  EXPECT_EQ(page.front(), openssl_csp_hash("window.inlineRan = true;", dir)) << "the inline script of the page";
  EXPECT_EQ(std::vector<std::string>(page.begin() + 1, page.end()), globals);
  // A key that is no page gets the shared hashes too, not an empty list.
  EXPECT_EQ(assets.csp_hashes("/assets/style.css"), globals);
  EXPECT_EQ(assets.csp_hashes("/about.html"), globals) << "a page without inline scripts";

  EmbeddedAssets real(embedded_ui_table());
  EXPECT_EQ(real.csp_hashes("/index.html"), strings(real.script_hashes())) << "the UI page has no inline script";
}

TEST(EmbeddedTable, CorruptOrTruncatedStreamsCountAsMissing) {
  EmbeddedAssets fixture(fixture_ui_table());
  // Returns a copy of the entry found. The key has to exist, as the result of the search is used
  // without a check.
  auto entry = [&](std::string_view key) {
    return *std::find_if(fixture.entries().begin(), fixture.entries().end(),
                         [&](const AssetEntry& e) { return e.key == key; });
  };
  // The streams are kept in named strings because the table entries only refer to their bytes.
  // Temporaries would be gone before the provider reads them.
  const std::string noise(entry("/assets/noise.bin").data);
  const std::string page(entry("/index.html").data);
  // Lacks just its last byte, so almost everything decodes before the end turns out to be missing.
  // The next one stops within the first 4 KiB piece.
  const std::string truncated = noise.substr(0, noise.size() - 1);
  const std::string cut_in_first_piece = noise.substr(0, 100);
  std::string flipped = page;
  // Combining a byte by exclusive or with a value other than zero always changes it, so the stream
  // is damaged whatever the middle byte was.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  const std::string garbage = "not a brotli stream at all";
  // The page's stream is complete here, but bytes after its end still make the entry count as
  // missing.
  const std::string trailing = page + "xx";
  // A stream of no bytes is not an empty file: even empty content has a stream that says so, as
  // /empty.json in the fixture does.
  const std::string empty;
  const AssetEntry entries[] = {{"/a", truncated}, {"/b", cut_in_first_piece}, {"/c", flipped},
                                {"/d", garbage},   {"/e", trailing},           {"/f", empty},
                                {"/ok", page}};
  EmbeddedAssets assets(AssetTable{entries, {}, {}});
  for (std::string_view key : {"/a", "/b", "/c", "/d", "/e", "/f"}) EXPECT_FALSE(assets.get(key)) << key;
  // The intact stream in the same table shows that the others fail for their own damage and not
  // for the way the table was made.
  ASSERT_TRUE(assets.get("/ok"));
  EXPECT_EQ(text(assets.get("/ok")->bytes), read_file(fs::path(QARVO_FIXTURE_DIST) / "index.html"));
}

// The stream is spoilt after the first reads: a later read that decoded again would come
// back missing, so the same bytes after it show they were kept.
TEST(EmbeddedTable, AFileIsDecodedOnceAndServedTheSameAfter) {
  EmbeddedAssets fixture(fixture_ui_table());
  auto stream = [&](std::string_view key) {
    return std::string(std::find_if(fixture.entries().begin(), fixture.entries().end(), [&](const AssetEntry& e) {
                         return e.key == key;
                       })->data);
  };
  // These two are not const, since the test overwrites them later while the table entries still
  // refer to them.
  std::string noise = stream("/assets/noise.bin");
  std::string page = stream("/index.html");
  const std::string garbage = "not a brotli stream at all";
  const AssetEntry entries[] = {{"/bad", garbage}, {"/index.html", page}, {"/noise.bin", noise}};
  EmbeddedAssets assets(AssetTable{entries, {}, {}});

  // Several first reads of one file at once all get the whole file.
  std::vector<std::future<std::optional<shell::Asset>>> first;
  // The async policy gives each call a thread of its own; with the default policy the calls could
  // be put off and run one after another, which would test no concurrent first read.
  for (int i = 0; i < 8; ++i) first.push_back(std::async(std::launch::async, [&] { return assets.get("/noise.bin"); }));
  const std::string expected = read_file(fs::path(QARVO_FIXTURE_DIST) / "assets/noise.bin");
  // Waiting for every result here also makes sure that no thread still reads the stream when it is
  // overwritten.
  for (auto& f : first) {
    auto got = f.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(text(got->bytes), expected);
  }
  // The page has to be read once before its stream is spoilt, otherwise there would be nothing
  // kept to compare with.
  auto page_before = assets.get("/index.html");
  ASSERT_TRUE(page_before);
  EXPECT_FALSE(assets.get("/bad"));

  // Overwrites in place, so size and address stay the same and the entries still refer to valid
  // memory. Assigning a new string could move the buffer.
  std::fill(noise.begin(), noise.end(), '\xff');
  std::fill(page.begin(), page.end(), '\xff');
  auto again = assets.get("/noise.bin");
  ASSERT_TRUE(again);
  EXPECT_EQ(text(again->bytes), expected);
  auto page_after = assets.get("/index.html");
  ASSERT_TRUE(page_after);
  EXPECT_EQ(page_after->bytes, page_before->bytes);
  EXPECT_EQ(page_after->mime_type, "text/html");
  EXPECT_FALSE(assets.get("/bad")) << "a stream that does not decode stays missing";
}

TEST(EmbeddedTable, AnUnsortedTableIsStillSearchedExactly) {
  EmbeddedAssets fixture(fixture_ui_table());
  // In descending order a plain binary search would miss keys that are there.
  std::vector<AssetEntry> reversed(fixture.entries().rbegin(), fixture.entries().rend());
  EmbeddedAssets assets(AssetTable{reversed, {}, {}});
  EXPECT_TRUE(assets.get("/about.html"));
  EXPECT_TRUE(assets.get("/assets/chunk.js"));
  // The beginning of an existing key must not be taken for the key.
  EXPECT_FALSE(assets.get("/about"));
}

TEST(EmbeddedTable, TheRealUiIsEmbeddedFileForFile) {
  EmbeddedAssets assets(embedded_ui_table());
  auto files = files_under(QARVO_EMBEDDED_UI_DIR);
  ASSERT_FALSE(files.empty());
  // Together with the loop this shows both directions: every file is in the table, and the table
  // has no entry beyond them.
  ASSERT_EQ(assets.entries().size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto got = assets.get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(text(got->bytes), bytes) << key;
  }
  auto page = text(assets.get("/index.html")->bytes);
  // Spot checks on the page's content catch a wrong UI folder, which the comparison of table and
  // folder alone would accept.
  EXPECT_NE(page.find("<title>Qarvo</title>"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"/webview-check.js\"></script>"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(page.find("Continue anyway"), std::string::npos);
  EXPECT_TRUE(assets.get("/webview-check.js"));
  EXPECT_TRUE(assets.get("/webview-notice.js"));
  EXPECT_TRUE(assets.get("/newLogo.webp"));
}

// ------------------------------------------------------------------ page handler

struct PageCase {
  std::string uri;
  std::string served;  // the file whose bytes come back
  // The messages expected in order, one for each fallback tried; empty when the first lookup finds
  // the file.
  std::vector<std::string> log;
};

// The app's loop on a thread of its own, stopped and joined when the test ends.
class AppLoop {
 public:
  // The thread starts within the initialiser list and uses app_ at once, so app_ must stay
  // declared before loop_.
  explicit AppLoop(shell::App& app) : app_(app), loop_([this] { app_.run(); }) {}
  // The exit call has to come first, because the join would otherwise wait for a loop that never
  // ends. Tests declare this object after the app, so it is destroyed while the app still exists.
  ~AppLoop() {
    app_.exit(0);
    if (loop_.joinable()) loop_.join();
  }

 private:
  shell::App& app_;
  std::thread loop_;
};

TEST(PageHandler, RequestsFallBackToPagesAndFinallyToTheAppPage) {
  EmbeddedAssets assets(fixture_ui_table());
  auto security = generate_context(nullptr).config.security;
  // Query, fragment and trailing slash are dropped and percent signs decoded before the lookup. A
  // miss then tries three names in turn: for docs/ the path is docs, docs.html is missing too, and
  // docs/index.html answers after two messages. Letter case counts, so Index.html goes through all
  // three and ends at the app page.
  const PageCase cases[] = {
      {"app://localhost/", "index.html", {}},
      {"app://localhost", "index.html", {}},
      {"app://localhost/index.html", "index.html", {}},
      {"app://localhost/app.js?v=3#x", "app.js", {}},
      {"app://localhost/notes%201.txt", "notes 1.txt", {}},
      {"app://localhost/assets/chunk.js", "assets/chunk.js", {}},
      {"app://localhost/assets/gone.js",
       "index.html",
       {"Asset `assets/gone.js` not found; fallback to assets/gone.js.html",
        "Asset `assets/gone.js` not found; fallback to assets/gone.js/index.html",
        "Asset `assets/gone.js` not found; fallback to index.html"}},
      {"app://localhost/about", "about.html", {"Asset `about` not found; fallback to about.html"}},
      {"app://localhost/docs/",
       "docs/index.html",
       {"Asset `docs` not found; fallback to docs.html", "Asset `docs` not found; fallback to docs/index.html"}},
      {"app://localhost/chat",
       "index.html",
       {"Asset `chat` not found; fallback to chat.html", "Asset `chat` not found; fallback to chat/index.html",
        "Asset `chat` not found; fallback to index.html"}},
      {"app://localhost/settings/privacy",
       "index.html",
       {"Asset `settings/privacy` not found; fallback to settings/privacy.html",
        "Asset `settings/privacy` not found; fallback to settings/privacy/index.html",
        "Asset `settings/privacy` not found; fallback to index.html"}},
      {"app://localhost/Index.html",
       "index.html",
       {"Asset `Index.html` not found; fallback to Index.html.html",
        "Asset `Index.html` not found; fallback to Index.html/index.html",
        "Asset `Index.html` not found; fallback to index.html"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    // The callback records the fallback messages, so the test sees the path of the lookup and not
    // just its result.
    auto r = serve_page(assets, security, "app", c.uri, [&](const std::string& m) { log.push_back(m); });
    EXPECT_EQ(r.status, 200) << c.uri;
    EXPECT_EQ(text(r.body), read_file(fs::path(QARVO_FIXTURE_DIST) / c.served)) << c.uri;
    // The whole list is compared, so a fallback tried twice or in another order fails even if the
    // right file is served.
    EXPECT_EQ(log, c.log) << c.uri;
    EXPECT_EQ(shell::header_value(r.headers, "access-control-allow-origin").value_or(""), "http://app.localhost");
    // The type follows the file that was served, not the address: a missing assets/gone.js is
    // answered as HTML.
    EXPECT_EQ(shell::header_value(r.headers, "content-type").value_or(""), content_type(c.served));
    EXPECT_EQ(shell::header_value(r.headers, "content-security-policy").has_value(), c.served.ends_with(".html"))
        << c.uri << ": only pages carry the policy";
    // Only files named by their content may be kept; a page asked for under assets/ is not.
    EXPECT_EQ(shell::header_value(r.headers, "cache-control").value_or(""),
              c.served.starts_with("assets/") ? "max-age=31536000, immutable" : "")
        << c.uri;
  }
}

TEST(PageHandler, WithoutTheAppPageTheAnswerIs500) {
  EmbeddedAssets fixture(fixture_ui_table());
  std::vector<AssetEntry> without_index;
  for (const auto& e : fixture.entries())
    if (e.key != "/index.html") without_index.push_back(e);
  EmbeddedAssets assets(AssetTable{without_index, {}, {}});
  auto security = generate_context(nullptr).config.security;
  // The path chat goes through all its fallbacks, and the last one, the app page, is absent from
  // this table.
  auto r = serve_page(assets, security, "app", "app://localhost/chat");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(shell::header_value(r.headers, "content-type").value_or(""), "text/plain");
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(serve_page(assets, security, "app", "app://localhost/about").status, 200) << "other pages still load";
}

TEST(PageHandler, ServesThroughTheShellFromTheBlockingPool) {
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  auto engine = std::make_shared<shell::TestEngine>();
  auto context = generate_context(std::make_shared<EmbeddedAssets>(fixture_ui_table()));
  std::vector<std::string> log;
  // The messages may come from a pool thread while the test runs on its own, so both sides take
  // this lock. Log and lock are declared before the app, whose handler refers to them, and so
  // outlive it.
  std::mutex log_mu;
  shell::AppBuilder builder;
  builder.assets(context.assets).register_async_scheme("app", page_handler(context, [&](const std::string& m) {
                                                         std::lock_guard lock(log_mu);
                                                         log.push_back(m);
                                                       }));
  for (const auto& w : configured_windows()) builder.window(w);
  auto app = builder.build(runtime, engine);
  // Declared after the app on purpose: it is destroyed first and so ends the loop before the app
  // goes away.
  AppLoop loop{*app};
  ASSERT_TRUE(engine->wait_for_page("main"));
  auto page = engine->page("main");
  EXPECT_EQ(page->spec().url, "http://app.localhost/index.html");

  auto future = page->fetch("http://app.localhost/chat");
  // The bounded wait turns a request that is never answered into a failure rather than a test that
  // hangs.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  auto r = future.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text(r.body), read_file(fs::path(QARVO_FIXTURE_DIST) / "index.html"));
  auto csp = shell::header_value(r.headers, "content-security-policy");
  ASSERT_TRUE(csp);
  // The policy has to hold hashes after 'self', which shows that the provider's hashes reach the
  // header on this way too.
  EXPECT_NE(csp->find("script-src 'self' 'sha256-"), std::string::npos);
  auto js = page->fetch("http://app.localhost/assets/chunk.js").get();
  EXPECT_EQ(text(js.body), "export const chunk = 1;\n");
  EXPECT_FALSE(shell::header_value(js.headers, "content-security-policy"));
  std::lock_guard lock(log_mu);
  // The request for chat tries chat.html, chat/index.html and index.html, which makes three
  // messages. The script is found at once and adds none.
  EXPECT_EQ(log.size(), 3u);
}

// The updater's provider as the shipped app installs it over the built-in files; each
// read finishes only once the window thread has run a task of its own, as it can while
// the file is read elsewhere.
class NeedsAFreeWindowThread final : public shell::AssetProvider {
 public:
  explicit NeedsAFreeWindowThread(std::shared_ptr<shell::AssetProvider> files) : files_(std::move(files)) {}
  // Must be called before the first read, because get uses the pointer without a check. The
  // provider is handed to the builder before the app exists, so its constructor cannot take the
  // app.
  void attach(shell::App& app) { app_ = &app; }
  std::optional<shell::Asset> get(std::string_view key) const override {
    // Shared with the posted task, which may still run after this read has given up waiting; a
    // promise on the stack would be gone by then.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    app_->window_loop().post([ran] { ran->set_value(); });
    // If this read ran on the window thread, the task just posted could not start until the read
    // returned. The wait would then run out and the file would count as missing, which the test
    // sees as a status other than 200.
    if (done.wait_for(5s) != std::future_status::ready) return std::nullopt;
    return files_->get(key);
  }
  // Listing keys and hashes needs no free window thread, so these calls go straight to the wrapped
  // provider.
  std::vector<std::string> keys() const override { return files_->keys(); }
  std::vector<std::string> csp_hashes(std::string_view key) const override { return files_->csp_hashes(key); }

 private:
  std::shared_ptr<shell::AssetProvider> files_;
  shell::App* app_ = nullptr;
};

TEST(PageHandler, TheAppsOwnProviderIsReadOffTheWindowThread) {
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  auto engine = std::make_shared<shell::TestEngine>();
  auto context = generate_context(std::make_shared<EmbeddedAssets>(fixture_ui_table()));
  auto installed = std::make_shared<NeedsAFreeWindowThread>(context.assets);
  shell::AppBuilder builder;
  builder.assets(installed).register_async_scheme("app", page_handler(context));
  for (const auto& w : configured_windows()) builder.window(w);
  auto app = builder.build(runtime, engine);
  // Has to happen before the loop starts, as the window's first page may be read as soon as it
  // runs.
  installed->attach(*app);
  AppLoop loop{*app};
  ASSERT_TRUE(engine->wait_for_page("main"));
  auto page = engine->page("main");
  for (const auto* path : {"/assets/chunk.js", "/chat"}) {
    auto future = page->fetch(std::string("http://app.localhost") + path);
    // Longer than the five seconds of a single read, so a slow read has time to finish and the
    // status can tell what went wrong.
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready) << path;
    EXPECT_EQ(future.get().status, 200) << path;
  }
}

// ------------------------------------------------------------------ CSP

TEST(PageCsp, ScriptHashesGoToScriptSrcAndStyleSrcStaysAsConfigured) {
  auto security = generate_context(nullptr).config.security;
  const std::vector<std::string> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  auto csp = page_csp(security, hashes);

  std::vector<std::string> directives;
  std::string rest = csp;
  // Cuts the policy at each semicolon and space; what remains after the last one is the final
  // directive, added below the loop.
  for (std::size_t pos; (pos = rest.find("; ")) != std::string::npos; rest = rest.substr(pos + 2))
    directives.push_back(rest.substr(0, pos));
  directives.push_back(rest);
  ASSERT_EQ(directives.size(), 12u) << csp;
  std::map<std::string, std::string> map;
  // The name ends at the first space, and the rest is the source list.
  for (const auto& d : directives) map[d.substr(0, d.find(' '))] = d.substr(d.find(' ') + 1);
  // As many names as directives means that no name occurs twice. Browsers would ignore the second
  // of two directives with the same name.
  EXPECT_EQ(map.size(), 12u);
  // The hashes follow the configured sources in the order they were passed in.
  EXPECT_EQ(map["script-src"], "'self' 'sha256-AAA=' 'sha256-BBB='");
  // No hash may be added here: browsers ignore 'unsafe-inline' in a directive that also has a hash
  // or a nonce, which would block the page's inline styles.
  EXPECT_EQ(map["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(map["default-src"], "'self'");
  EXPECT_EQ(map["base-uri"], "'self'");
  EXPECT_EQ(map["form-action"], "'self'");
  EXPECT_EQ(map["object-src"], "'none'");
  EXPECT_EQ(map["font-src"], "'self' data:");
  EXPECT_EQ(map["worker-src"], "'self' blob:");
  EXPECT_TRUE(map["connect-src"].starts_with("'self' ipc: http://ipc.localhost https://ipc.localhost https://"));
  EXPECT_TRUE(map["img-src"].starts_with(
      "'self' data: blob: tzmedia: http://tzmedia.localhost https://tzmedia.localhost https://*."));
  EXPECT_TRUE(map["media-src"].starts_with(
      "'self' data: blob: tzmedia: http://tzmedia.localhost https://tzmedia.localhost https://*."));
  EXPECT_THAT(map["frame-src"], ::testing::MatchesRegex("https://[a-z.]+"));
  // The realtime host comes last in connect-src, first as wss, then as https.
  auto connect = map["connect-src"];
  auto wss = connect.rfind(" wss://");
  ASSERT_NE(wss, std::string::npos);
  auto host = connect.substr(wss + 7, connect.rfind(' ') - wss - 7);
  EXPECT_TRUE(connect.ends_with("wss://" + host + " https://" + host)) << connect;
  for (const auto& [name, sources] : map) {
    // Two spaces in a row would mean that an empty source was joined into the list.
    EXPECT_EQ(sources.find("  "), std::string::npos) << name;
    EXPECT_EQ(sources.find("nonce"), std::string::npos) << name;
  }

  SecuritySettings frozen = security;
  frozen.no_modify.push_back("script-src");
  // A directive named in no_modify keeps its configured sources, so the semicolon follows 'self'
  // directly and both hashes are left out.
  EXPECT_NE(page_csp(frozen, hashes).find("script-src 'self'; "), std::string::npos);
}

// ------------------------------------------------------------------ context constants

TEST(AppContextConstants, IdentityWindowAndPackage) {
  // Called without a provider the context brings the built-in UI files, which is checked further
  // down. Other tests pass null when they need only the configuration.
  auto ctx = generate_context();
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "Qarvo");
  EXPECT_EQ(c.program_name, "qarvo");
  EXPECT_EQ(c.version, "1.0.6");
  // Matched by its shape and not spelled out, so the exact identifier is compared only with
  // app_identifier() below.
  EXPECT_THAT(c.identifier, ::testing::MatchesRegex("com\\.[a-z]{8}"));
  EXPECT_EQ(app_identifier(), c.identifier);
  EXPECT_EQ(product_name(), "Qarvo");
  EXPECT_EQ(c.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(c.build.dist_dir, "../dist");
  EXPECT_THAT(c.bundle_icons, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                          "icons/icon.icns", "icons/icon.ico"));
  EXPECT_THAT(c.security.no_modify, ElementsAre("style-src"));
  EXPECT_EQ(ctx.package.product_name, "Qarvo");
  EXPECT_EQ(ctx.package.description, "Qarvo");
  EXPECT_EQ(ctx.package.package_name, "qarvo");
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.version.major, 1u);
  EXPECT_EQ(ctx.package.version.minor, 0u);
  EXPECT_EQ(ctx.package.version.patch, 6u);
  EXPECT_TRUE(ctx.package.version.pre_release.empty());
  EXPECT_TRUE(ctx.package.version.build_metadata.empty());
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->get("/index.html")) << "the built-in UI files";
  EXPECT_FALSE(default_icon());

  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.shell.label, "main");
  EXPECT_EQ(w.shell.url, "index.html");
  EXPECT_EQ(w.shell.title, "Qarvo");
  // A fixed text that does not follow the app's version, which is 1.0.6 above.
  EXPECT_EQ(w.user_agent, "Qarvo/1.0.0");
  EXPECT_EQ(w.shell.width, 1000);
  EXPECT_EQ(w.shell.height, 800);
  EXPECT_EQ(w.inner_width, 1000.0);
  EXPECT_EQ(w.inner_height, 800.0);
  EXPECT_TRUE(w.create);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.content_protected);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.fullscreen);
  // The list handed to the app builder must describe the same single window as the configuration.
  auto windows = configured_windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[0].title, "Qarvo");
}

// ------------------------------------------------------------------ plugin configuration

TEST(PluginConfig, TheBuiltInUpdaterSectionParsesWithDefaults) {
  auto plugins = generate_context(nullptr).config.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  ASSERT_TRUE(plugins.contains("hotswap"));
  // With only these two fields set, the other values checked below have to come from the defaults.
  EXPECT_EQ(plugins["hotswap"].size(), 2u) << "endpoint and pubkey only";
  auto c = hotswap_config(plugins);
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->endpoint.starts_with("https://"));
  EXPECT_TRUE(c->endpoint.ends_with("/ota/{{channel}}/latest.json"));
  // A minisign public key is 42 bytes long: 2 for the algorithm, 8 for the key id and 32 for the
  // key. In base64 that makes 42 / 3 * 4 = 56 characters without padding.
  EXPECT_EQ(c->pubkey.size(), 56u);
  EXPECT_TRUE(minisign_key_id(c->pubkey));
  EXPECT_FALSE(c->channel);
  EXPECT_FALSE(c->headers);
  EXPECT_EQ(c->max_retries, 3u);
  EXPECT_TRUE(c->require_https);
  // This is 512 MiB, 512 * 1024 * 1024 bytes.
  EXPECT_EQ(c->max_bundle_size, 536870912u);
  EXPECT_EQ(c->binary_cache_policy, BinaryCachePolicy::discard_on_upgrade);
  EXPECT_EQ(c->confirmation_policy.kind, ConfirmationPolicy::Kind::single_launch);
  EXPECT_EQ(c->rollback_policy, RollbackPolicy::latest_confirmed);
  EXPECT_EQ(c->max_retained_versions, 2u);

  auto address = manifest_address(*c);
  // No channel is set at this point, so the placeholder in the endpoint is filled with main.
  EXPECT_TRUE(address.ends_with("/ota/main/latest.json")) << address;
  c->channel = "beta";
  EXPECT_TRUE(manifest_address(*c).ends_with("/ota/beta/latest.json"));
}

TEST(PluginConfig, SectionsThatCannotBeUsedAreRefused) {
  // The real key is reused so that each section below has one defect only; with an invalid key
  // every case would be refused for that reason alone.
  const auto key = generate_context(nullptr).config.plugins["hotswap"]["pubkey"].get<std::string>();
  auto with = [&](shell::Json section) { return shell::Json{{"hotswap", std::move(section)}}; };
  // Cutting 4 characters removes one whole base64 group, so the short key still decodes, but to 39
  // bytes instead of 42. RX at the start alters the two algorithm bytes and leaves length and
  // alphabet valid. Plain http is refused here because require_https is on by default.
  const std::pair<std::string, shell::Json> refused[] = {
      {"no section", shell::Json::object()},
      {"not an object", with("x")},
      {"no endpoint", with({{"pubkey", key}})},
      {"no pubkey", with({{"endpoint", "https://h/x"}})},
      {"plain http", with({{"endpoint", "http://h/x"}, {"pubkey", key}})},
      {"short key", with({{"endpoint", "https://h/x"}, {"pubkey", key.substr(4)}})},
      {"not base64", with({{"endpoint", "https://h/x"}, {"pubkey", std::string(56, '!')}})},
      {"wrong algorithm", with({{"endpoint", "https://h/x"}, {"pubkey", "RX" + key.substr(2)}})},
      {"negative retries", with({{"endpoint", "https://h/x"}, {"pubkey", key}, {"max_retries", -1}})},
      {"unknown policy", with({{"endpoint", "https://h/x"}, {"pubkey", key}, {"rollback_policy", "never"}})},
  };
  for (const auto& [name, plugins] : refused) EXPECT_FALSE(hotswap_config(plugins)) << name;

  // The counterpart to the refused cases: http passes once require_https is off, and a field the
  // parser does not know is ignored, so a section with newer fields still loads.
  auto ok = hotswap_config(with({{"endpoint", "http://h/{{channel}}"},
                                 {"pubkey", key},
                                 {"require_https", false},
                                 {"channel", "beta"},
                                 {"headers", {{"x-a", "1"}}},
                                 {"confirmation_policy", {{"grace_period", {{"max_unconfirmed_launches", 4}}}}},
                                 {"something_new", 1}}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(manifest_address(*ok), "http://h/beta");
  EXPECT_EQ(ok->headers->at("x-a"), "1");
  // The policy is written as an object whose single key names the kind and whose value holds its
  // settings.
  EXPECT_EQ(ok->confirmation_policy.kind, ConfirmationPolicy::Kind::grace_period);
  EXPECT_EQ(ok->confirmation_policy.max_unconfirmed_launches, 4u);
}

}  // namespace
