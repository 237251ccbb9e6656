/*
 * Tests the permission table and the matchers fed from it, without starting an app. The first
 * tests read the table's rows and ask `check` about a plugin, a command and a window. The later
 * ones take the patterns a key grants from `scope_patterns` and hand them to a PathScope or a
 * UrlScope. A path goes through `normalise_path` before its scope sees it, and one that does not
 * normalise counts as refused. Only the path tests touch the disk, in a temporary tree that their
 * fixture builds and removes around each test.
 */
#include "plugins/acl/acl.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using namespace qarvo::plugins::acl;
namespace fs = std::filesystem;

namespace {

TEST(AclTable, HasTheResolvedKeysAndGrantsWithKnownScopes) {
  // Exact totals, so that a key or grant added or dropped by accident shows up here; a deliberate
  // change to the table has to change them too.
  EXPECT_EQ(key_count(), 166u);
  EXPECT_EQ(grants().size(), 236u);
  // Ids are gathered in a set because rows may share one. Comparing with 1 to 31 then finds both a
  // gap and an id outside the range.
  std::set<int> ids;
  for (const auto& row : scope_rows()) ids.insert(row.id);
  std::set<int> numbered;
  for (int i = 1; i <= 31; ++i) numbered.insert(i);
  EXPECT_EQ(ids, numbered);
  for (const auto& g : grants()) {
    EXPECT_EQ(g.window, "main") << g.key;
    EXPECT_TRUE(g.local) << g.key;
  }
  // Grant order is kept: mkdir's scopes come as none, 4, none, 10.
  std::vector<int> mkdir;
  // A grant without a scope carries -1, which is how the "none" entries read in the expected list.
  for (const auto& g : grants_of("plugin:fs|mkdir")) mkdir.push_back(g.scope);
  EXPECT_EQ(mkdir, (std::vector<int>{-1, 4, -1, 10}));
  std::size_t fs_allow = 0;
  // The condition adds 0 or 1, so this counts the allow rows of the fs plugin and leaves its deny
  // rows out.
  for (const auto& row : global_rows()) fs_allow += row.plugin == "plugin:fs" && !row.deny;
  EXPECT_EQ(fs_allow, 41u);
}

TEST(AclCheck, RefusesWhatNoGrantAllows) {
  struct Case {
    const char* plugin;
    const char* command;
    const char* window;
    // Empty when the call is granted; otherwise the exact refusal, which the page is shown word
    // for word.
    std::optional<std::string> refusal;
  };
  // The window counts as much as the command: sql load passes for "main" and is refused for
  // "other", and "mainx" shows that a label sharing only its beginning with a granted one does not
  // pass.
  const Case cases[] = {
      {"dialog", "open", "main", std::nullopt},
      {"dialog", "save", "main", std::nullopt},
      {"dialog", "message", "main", "Command plugin:dialog|message not allowed by ACL"},
      {"geolocation", "watch_position", "main", "Command plugin:geolocation|watch_position not allowed by ACL"},
      {"sql", "load", "main", std::nullopt},
      {"sql", "load", "other", "Command plugin:sql|load not allowed by ACL"},
      {"window", "set_content_protected", "main", std::nullopt},
      {"window", "set_title", "main", "Command plugin:window|set_title not allowed by ACL"},
      {"event", "listen", "main", std::nullopt},
      {"fs", "read_text_file", "mainx", "Command plugin:fs|read_text_file not allowed by ACL"},
      // Names are whole: no case folding, no prefixes.
      {"fs", "Read_text_file", "main", "Command plugin:fs|Read_text_file not allowed by ACL"},
      {"disguise", "window", "main", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.plugin, c.command, c.window), c.refusal) << c.plugin << "|" << c.command;
}

TEST(AclGlobs, StarStaysInOneSegmentAndDoubleStarSpansAny) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"/a/*", "/a/b", true},        {"/a/*", "/a/b/c", false},      {"/a/*", "/a", false},
      {"/a/**", "/a/b/c/d", true},   {"/a/**", "/a", true},          {"/a/**/z", "/a/z", true},
      {"/a/**/z", "/a/b/c/z", true}, {"/a/**/z", "/a/b/c/y", false}, {"/a/b*.zip", "/a/backup.zip", true},
      {"/a/b?", "/a/bc", true},      {"/a/b?", "/a/bcd", false},     {"/a/*/c", "/a/x/y/c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_glob_match(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

// Many "**" against a long path that does not match: each split retried per "**" would not
// finish within the suite's time limit; one pass over the pattern answers at once.
TEST(AclGlobs, ManyDoubleStarsAgainstALongPathStayCheap) {
  std::string pattern, path;
  for (int i = 0; i < 40; ++i) pattern += "/**/a";
  for (int i = 0; i < 80; ++i) path += "/a";
  EXPECT_FALSE(path_glob_match(pattern + "/z", path));
  EXPECT_TRUE(path_glob_match(pattern, path));
  EXPECT_TRUE(path_glob_match("/**/**/**", "/"));
  EXPECT_FALSE(path_glob_match("/**/a/**", "/b/c"));
}

// Lays out the app's folders, a downloads folder and a home with a private file under one
// temporary root. The process id in its name keeps test processes that run side by side apart.
class PathScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("acl-test-" + std::to_string(::getpid()));
    // Clears what an interrupted run may have left under the same name; creating the link below
    // would throw if it were already there.
    fs::remove_all(root);
    folders.app_data = root / "data/com.qarvolab";
    folders.app_local_data = root / "data/com.qarvolab";
    folders.app_config = root / "config/com.qarvolab";
    folders.app_cache = root / "cache/com.qarvolab";
    folders.app_log = root / "data/com.qarvolab/logs";
    folders.download = root / "home/Downloads";
    // Placed under the local data folder on purpose: the deny entry must win there.
    folders.webview_data = root / "data/com.qarvolab/webview";
    // Only these folders exist. The cache folder and the downloads subfolder do not, so the cases
    // also show that a path is judged before anything is there.
    for (const auto& d : {*folders.app_data, *folders.download, *folders.webview_data, root / "home/.ssh"})
      fs::create_directories(d);
    std::ofstream(root / "home/.ssh/id") << "secret";
    // By its spelling "keys/id" lies in the app's data folder, by its target in "home/.ssh". The
    // case below needs both to tell a check of the text from a check of the real place.
    fs::create_symlink(root / "home/.ssh", *folders.app_data / "keys");
  }
  void TearDown() override { fs::remove_all(root); }

  bool allowed(const char* key, const fs::path& path) {
    // `allows` is given the normalised form, so a path that has none is answered here as refused,
    // without asking the scope.
    auto normal = normalise_path(path.string());
    if (!normal) return false;
    return PathScope(scope_patterns(key), folders).allows(*normal);
  }

  fs::path root;
  ScopeFolders folders;
};

TEST_F(PathScopes, AllowOnlyTheAppFoldersAndTheDownloadsSubfolder) {
  const auto& data = *folders.app_data;
  const auto& dl = *folders.download;
  struct Case {
    const char* key;
    fs::path path;
    bool allowed;
  };
  // The ".." cases start inside a granted folder and leave it:
  // "home/Downloads/Qarvo/../../.ssh/id" comes out as "home/.ssh/id". A comparison of the leading
  // text alone would let them through.
  const Case cases[] = {
      {"plugin:fs|read_text_file", data / "preferences.json", true},
      {"plugin:fs|exists", data / "preferences.json", true},
      {"plugin:fs|read_file", data / "chat-1.sqlite3", true},
      {"plugin:fs|read_text_file", *folders.webview_data / "Default/Cookies", false},
      {"plugin:fs|write_file", *folders.webview_data / "x", false},
      {"plugin:fs|write_file", dl / "Qarvo/x.zip", true},
      {"plugin:fs|write_file", dl / "Qarvo/sub/x.zip", true},
      {"plugin:fs|write_file", dl / "x.zip", false},
      {"plugin:fs|write_text_file", dl / "Qarvo/x.txt", false},  // its grants bring no Downloads scope
      {"plugin:fs|mkdir", dl / "Qarvo", true},
      {"plugin:fs|mkdir", dl, false},
      {"plugin:fs|write_file", dl / "Qarvo/../../.ssh/id", false},
      {"plugin:fs|read_text_file", data / "keys/id", false},  // a link out of the scope
      {"plugin:fs|read_text_file", data / "../../home/.ssh/id", false},
      {"plugin:fs|read_text_file", root / "home/.bashrc", false},
      {"plugin:fs|read_text_file", *folders.app_cache / "a/b/c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed(c.key, c.path), c.allowed) << c.key << " " << c.path;
}

TEST_F(PathScopes, RefusesRelativePathsAndNulBytes) {
  EXPECT_FALSE(normalise_path("Downloads/Qarvo/x.zip"));
  // The length of 8 keeps the NUL and the "b". Without it the string would end at "/tmp/a", a
  // plain absolute path, and the case would test nothing.
  EXPECT_FALSE(normalise_path(std::string("/tmp/a\0b", 8)));
  EXPECT_FALSE(normalise_path(""));
}

TEST(UrlScopes, AllowTheGrantedHostsAndSchemesOnly) {
  struct Case {
    const char* key;
    const char* url;
    bool allowed;
  };
  // The refused fetch addresses each differ from a granted one in a single part: more labels after
  // the host, the granted name as the user part before "@", another scheme, another port.
  const Case cases[] = {
      {"plugin:http|fetch", "https://media.qarvo.app/images/thumb/1", true},
      {"plugin:http|fetch_read_body", "https://media.qarvo.app/x", true},
      {"plugin:http|fetch", "https://api.spotify.com/v1/me", true},
      {"plugin:http|fetch", "https://accounts.spotify.com/api/token", true},
      {"plugin:http|fetch", "https://example.com/", false},
      {"plugin:http|fetch", "https://media.qarvo.app.example.com/x", false},
      {"plugin:http|fetch", "https://media.qarvo.app@example.com/x", false},
      {"plugin:http|fetch", "http://media.qarvo.app/x", false},
      {"plugin:http|fetch", "https://media.qarvo.app:8443/x", false},
      {"plugin:http|fetch", "not a url", false},
      // No basemap host is built in: without a configured one the map reaches none.
      {"plugin:http|fetch", "https://basemaps.cartocdn.com/gl/voyager-gl-style/style.json", false},
      {"plugin:opener|open_url", "geo:52.37,4.89", true},
      {"plugin:opener|open_url", "mailto:help@example.com", true},
      {"plugin:opener|open_url", "tel:+31200000000", true},
      {"plugin:opener|open_url", "https://example.com/a", true},
      {"plugin:opener|open_url", "ftp://example.com/a", false},
      {"plugin:opener|open_url", "file:///etc/passwd", false},
      {"plugin:opener|open_url", "javascript:alert(1)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlScope(scope_patterns(c.key)).allows(c.url), c.allowed) << c.url;
}

TEST(UrlScopes, TheOutsideGrantsFollowTheConfiguredHosts) {
  // The map's entry has a port and a path, and the path is part of the grant: the same host and
  // port with "/other" is refused below.
  const OutsideHosts hosts{"https://127.0.0.1:9443/map/", "https://geo.example.test/", "https://ip.example.test/json/"};
  // The steps of a fetch are separate keys with grants of their own, so each has to follow the
  // configured hosts.
  for (const char* key : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body"}) {
    UrlScope scope(scope_patterns(key), kBuiltInMediaOrigin, hosts);
    EXPECT_TRUE(scope.allows("https://127.0.0.1:9443/map/gl/dark-matter-gl-style/style.json")) << key;
    EXPECT_FALSE(scope.allows("https://127.0.0.1:9443/other")) << key;
    EXPECT_FALSE(scope.allows("https://basemaps.cartocdn.com/gl/voyager-gl-style/style.json")) << key;
    EXPECT_TRUE(scope.allows("https://geo.example.test/reverse?format=json&zoom=18&lat=52.5&lon=13.4")) << key;
    EXPECT_TRUE(scope.allows("https://geo.example.test/search?format=json&q=Berlin")) << key;
    // The text begins like the configured host but goes on with more labels, which makes it
    // another host.
    EXPECT_FALSE(scope.allows("https://geo.example.test.evil.test/search")) << key;
    // The IP-location grant is its one address, nothing beside it on that host.
    EXPECT_TRUE(scope.allows("https://ip.example.test/json/")) << key;
    EXPECT_FALSE(scope.allows("https://ip.example.test/json/other")) << key;
    EXPECT_FALSE(scope.allows("https://ip.example.test/")) << key;
  }
  // None of them configured: none of their addresses is reachable, the media still is.
  UrlScope none(scope_patterns("plugin:http|fetch"));
  EXPECT_FALSE(none.allows("https://geo.example.test/search?q=x"));
  EXPECT_FALSE(none.allows("https://ip.example.test/json/"));
  // An address with no host at all must not pass just because no host is configured.
  EXPECT_FALSE(none.allows("https:///search"));
  EXPECT_TRUE(none.allows("https://media.qarvo.app/images/thumb/1"));
}

}  // namespace
