// The asset provider in front of the embedded files: which keys reach the bundle folder,
// the page fallbacks, links and odd files, and lookups racing folder swaps.

#include "ui_updater/assets.hpp"
#include "tests/ui_updater/log_capture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <thread>

namespace qarvo::ui_updater {
namespace {

using testing::Capture;
using testing::Record;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Embedded files answer "embedded:<key>" for every key and remember what they were asked.
class FakeEmbedded final : public shell::AssetProvider {
 public:
  // Runs on eight threads at once in ReadersDuringSwaps, so the record is guarded. The key is
  // stored before anything is done to it, which lets a test see whether the provider in front
  // altered it.
  std::optional<shell::Asset> get(std::string_view key) const override {
    std::lock_guard lock(mu_);
    asked_.emplace_back(key);
    // The body repeats the key, so one string comparison shows both that the embedded side
    // answered and which key it was given.
    std::string body = "embedded:" + std::string(key);
    return shell::Asset{shell::Bytes(body.begin(), body.end()), "text/html"};
  }
  std::vector<std::string> keys() const override { return {"/index.html"}; }
  // The hash is built from the key, so a forwarded call can be told apart by its result.
  std::vector<std::string> csp_hashes(std::string_view key) const override {
    return {"'sha256-" + std::string(key) + "'"};
  }
  // Hands out a copy made under the lock, so the caller's list stays fixed even if another lookup
  // is recorded meanwhile.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
};

// An absent asset turns into a marker text instead of being dereferenced, so a failed lookup shows
// up as a readable mismatch.
std::string body(const std::optional<shell::Asset>& a) {
  return a ? std::string(a->bytes.begin(), a->bytes.end()) : std::string("<none>");
}

// Leading slashes are stripped, however many, and the rest must be a plain relative path. A dot
// part is refused at the front ("/./a") but kept further in ("/a/./b"). One letter before a colon
// is refused like a drive ("/a:b"), two are not ("/ab:c"). The NUL row needs its explicit length
// of 4: as a plain literal it would end at "/a", a different key.
TEST(AssetKeys, Validation) {
  struct Case {
    std::string key;
    std::optional<std::string> relative;
  } cases[] = {
      {"/index.html", "index.html"},
      {"//assets/app.js", "assets/app.js"},
      {"/a/./b", "a/./b"},
      {"/..a/b.c", "..a/b.c"},
      {"/ab:c", "ab:c"},
      {"/a:b", std::nullopt},
      {"/docs/", "docs/"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"/./a", std::nullopt},
      {"/../a", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/a\\..\\b", std::nullopt},
      {"/\\server\\share", std::nullopt},
      {"/C:/x", std::nullopt},
      {"/c:", std::nullopt},
      {"/..", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = validate_asset_key(c.key);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.relative) << c.key;
  }
}

// Members are built in the order they are declared: the bundle path needs the temporary folder,
// and the live folder needs the bundle path. The files themselves come later, in SetUp.
struct AssetsFixture : ::testing::Test {
  TempDir tmp;
  fs::path bundle = tmp.path / "seq-3";
  std::shared_ptr<FakeEmbedded> embedded = std::make_shared<FakeEmbedded>();
  std::shared_ptr<LiveDir> live = std::make_shared<LiveDir>(bundle);
  Capture capture;
  void SetUp() override {
    write_text(bundle / "index.html", "bundle index");
    write_text(bundle / "settings.html", "settings page");
    write_text(bundle / "help" / "index.html", "help index");
    // "/docs/" keeps its trailing slash through validation, so adding ".html" to it gives exactly
    // this odd file name.
    write_text(bundle / "docs" / ".html", "docs dot html");
    // A folder that exists but holds no index page: finding the name on disk must not be enough to
    // count as a hit.
    fs::create_directories(bundle / "empty");
    // Sits beside the bundle folder, so a lookup that climbed out or followed a link would return
    // "outside".
    write_text(tmp.path / "secret.txt", "outside");
  }
};

TEST_F(AssetsFixture, LookupTable) {
  HotswapAssets assets(embedded, live, capture.log(true));
  struct Case {
    std::string key;
    std::string served;
  } cases[] = {
      {"/index.html", "bundle index"},
      {"//index.html", "bundle index"},
      {"/settings", "settings page"},
      {"/help", "help index"},
      {"/docs/", "docs dot html"},
      {"/empty", "embedded:/empty"},
      {"/assets/app.js", "embedded:/assets/app.js"},
      {"/", "embedded:/"},
      {"", "embedded:"},
      {"/../secret.txt", "embedded:/../secret.txt"},
      {"/./index.html", "embedded:/./index.html"},
      {"/C:/index.html", "embedded:/C:/index.html"},
  };
  // The rows run in table order, and the check after the loop depends on that: the five keys found
  // in the bundle leave no trace in the embedded record, the seven others appear there in
  // sequence.
  for (const auto& c : cases) EXPECT_EQ(body(assets.get(c.key)), c.served) << c.key;
  // The embedded files get the key exactly as asked.
  EXPECT_EQ(embedded->asked(), (std::vector<std::string>{"/empty", "/assets/app.js", "/", "", "/../secret.txt",
                                                         "/./index.html", "/C:/index.html"}));
  EXPECT_EQ(assets.keys(), embedded->keys());
  // The hashes come from the embedded side even for "/index.html", whose content the bundle
  // supplies.
  EXPECT_EQ(assets.csp_hashes("/index.html"), (std::vector<std::string>{"'sha256-/index.html'"}));
  EXPECT_EQ(assets.get("/index.html")->mime_type, "text/html");
}

TEST_F(AssetsFixture, DebugRecords) {
  HotswapAssets assets(embedded, live, capture.log(true));
  // One lookup for each way through: a hit by the html fallback (three records), a refused key
  // that stops after validation (two), and a valid key with no file (three).
  assets.get("/settings");
  assets.get("/../x");
  assets.get("/nope");
  constexpr auto D = LogLevel::debug;
  const std::string dir = ", dir=" + bundle.string();
  EXPECT_EQ(capture.take(), (std::vector<Record>{
                                {D, "[hotswap] Asset request: key=/settings" + dir},
                                {D, "[hotswap] Validated key -> relative=settings"},
                                {D, "[hotswap] Serving from OTA (html fallback): settings.html"},
                                {D, "[hotswap] Asset request: key=/../x" + dir},
                                {D, "[hotswap] Key validation failed for: /../x"},
                                {D, "[hotswap] Asset request: key=/nope" + dir},
                                {D, "[hotswap] Validated key -> relative=nope"},
                                {D, "[hotswap] OTA miss, falling back to embedded: nope"},
                            }));
  HotswapAssets quiet(embedded, live, capture.log(false));
  quiet.get("/settings");
  EXPECT_TRUE(capture.take().empty());
  // Taking the records above emptied the capture, so the check for silence below sees just what
  // this last provider writes.
  live->replace(std::nullopt);
  HotswapAssets none(embedded, live, capture.log(true));
  EXPECT_EQ(body(none.get("/index.html")), "embedded:/index.html");
  EXPECT_TRUE(capture.take().empty());  // no bundle: nothing to say
}

// Only regular files reached without any link are served from a bundle.
TEST_F(AssetsFixture, LinksAndOddFilesFallBack) {
  fs::create_symlink(tmp.path / "secret.txt", bundle / "leak.txt");
  fs::create_directory_symlink(tmp.path, bundle / "up");
  // This link stays inside the bundle and points at a good file, yet is refused as well: being a
  // link decides, not where it leads. It is reached as "/alias" through the html fallback.
  fs::create_symlink("index.html", bundle / "alias.html");
  // Opening a pipe for reading normally blocks until a writer appears, so the file type has to be
  // settled without such an open.
  ASSERT_EQ(::mkfifo((bundle / "pipe").c_str(), 0600), 0);
  HotswapAssets assets(embedded, live);
  EXPECT_EQ(body(assets.get("/leak.txt")), "embedded:/leak.txt");
  EXPECT_EQ(body(assets.get("/up/secret.txt")), "embedded:/up/secret.txt");
  EXPECT_EQ(body(assets.get("/alias")), "embedded:/alias");
  EXPECT_EQ(body(assets.get("/pipe")), "embedded:/pipe");  // and does not hang

  // A bundle folder that is itself a link serves nothing from behind it.
  fs::create_directory_symlink(bundle, tmp.path / "seq-4");
  // The same provider is used on: it looks up the live folder at each request, so a swap takes
  // effect without building a new one.
  live->replace(tmp.path / "seq-4");
  EXPECT_EQ(body(assets.get("/index.html")), "embedded:/index.html");
  // A folder that vanished behaves like an empty bundle.
  live->replace(tmp.path / "seq-99");
  EXPECT_EQ(body(assets.get("/index.html")), "embedded:/index.html");
}

// Readers on eight threads while a writer swaps the live folder between two bundles and
// none: every answer is one bundle's file or the embedded one, whole.
TEST_F(AssetsFixture, ReadersDuringSwaps) {
  auto other = tmp.path / "seq-4";
  // Each bundle's page is 65,536 copies of one letter, so a cut or mixed read matches none of the
  // accepted texts.
  write_text(other / "index.html", std::string(64 * 1024, 'b'));
  write_text(bundle / "index.html", std::string(64 * 1024, 'a'));
  HotswapAssets assets(embedded, live);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, lookups{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto got = body(assets.get("/index.html"));
        bool whole =
            got == "embedded:/index.html" || got == std::string(64 * 1024, 'a') || got == std::string(64 * 1024, 'b');
        // Readers count mismatches and the main thread checks the total once, after they have all
        // ended.
        if (!whole) ++bad;
        ++lookups;
      }
    });
  }
  // The swaps start once the readers are at work, however slowly a busy machine starts them.
  while (lookups.load() == 0) std::this_thread::yield();
  // The remainder picks the next state: 0 the first bundle, 1 the second, 2 none. Readers thus
  // meet both kinds of change, folder to folder and folder to nothing.
  for (int i = 0; i < 1000; ++i) {
    std::optional<fs::path> next = i % 3 == 0   ? std::optional(bundle)
                                   : i % 3 == 1 ? std::optional(other)
                                                : std::nullopt;
    ASSERT_TRUE(live->replace(next));
  }
  // The flag ends the reader loops; the joins after it must come before the count is read, or a
  // late mismatch could be missed.
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace qarvo::ui_updater
