/*
 * Drives the file plugin through page calls in a started app and compares the answers with what is
 * really on disk. The fixture builds a temporary tree with app folders, downloads and a private
 * home, and registers the file plugin together with the resources plugin. Calls name a path, often
 * relative to a numbered base directory, or a rid that an earlier call returned; such a rid stays
 * usable until it is closed. The watch tests add a channel, on which changes arrive by themselves
 * and have to be waited for.
 */
#include "plugins/fs/fs.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened also reads as an empty string, so where absence matters the tests
// ask `fs::exists` instead.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds files that must stay untouched, the private one in "home/.ssh" and the web view's cookies,
// next to the folders that calls may use. Their contents are known, so a test can compare them
// afterwards.
class FsPluginTest : public PluginApp {
 protected:
  void SetUp() override {
    root = fresh_temp_dir("fs-plugin");
    plugins::fs::FsOptions options;
    auto& f = options.folders;
    f.scope.app_data = f.scope.app_local_data = root / "data/com.qarvolab";
    f.scope.app_config = root / "config/com.qarvolab";
    f.scope.app_cache = root / "cache/com.qarvolab";
    f.scope.app_log = root / "data/com.qarvolab/logs";
    f.scope.download = root / "home/Downloads";
    // Lies inside the app's data folder, which is granted; the tests rely on it being refused all
    // the same.
    f.scope.webview_data = root / "data/com.qarvolab/webview";
    f.home = root / "home";
    for (const auto& d : {root / "data/com.qarvolab/webview", root / "home/Downloads", root / "home/.ssh"})
      fs::create_directories(d);
    std::ofstream(root / "home/.ssh/id") << "secret";
    std::ofstream(root / "data/com.qarvolab/webview/Cookies") << "cookies";
    // A link that sits in a granted folder and leads out of it, for the cases that use "keys/...".
    fs::create_symlink(root / "home/.ssh", root / "data/com.qarvolab/keys");
    // Small on purpose: a 2048-byte file, a read of 4096 bytes or a long line is enough to pass
    // the limit.
    options.max_read_bytes = 1024;
    // The two plugins are made together because rids handed out by the first are closed through
    // the second. Both must be in the list, or "plugin:resources|close" would have nobody to
    // answer it.
    auto [fs_plugin, resources] = plugins::fs::make_fs_plugins(options);
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(std::move(fs_plugin));
    list.push_back(std::move(resources));
    start(std::move(list));
  }
  void TearDown() override {
    // The override replaces the base's TearDown, so that has to be called by hand, and before the
    // folder goes, as the app may still have files or watches in it.
    PluginApp::TearDown();
    fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(FsPluginTest, SavesIntoTheDownloadsSubfolderAndNowhereBeside) {
  const Json download = {{"baseDir", 7}};
  ok("plugin:fs|mkdir", {{"path", "Qarvo"}, {"options", {{"baseDir", 7}, {"recursive", true}}}});
  ok("plugin:fs|write_file", {{"path", "Qarvo/export.zip"}, {"data", {80, 75, 3, 4}}, {"options", download}});
  // 80, 75, 3 and 4 are the bytes of "PK\x03\x04"; the explicit length states that all four are
  // compared.
  EXPECT_EQ(slurp(root / "home/Downloads/Qarvo/export.zip"), std::string("PK\x03\x04", 4));

  struct Refusal {
    const char* command;
    Json args;
    // The file or folder that would exist had the call gone through. It is empty where the target
    // exists already; those files are compared by content after the loop.
    fs::path never_written;
  };
  // Each case leaves the scope in its own way: beside the subfolder, through "..", through the
  // link, into the web view's profile, or from another base directory. Number 21 is the home
  // folder, so the refused mkdir would have made "home/elsewhere". A base directory can also be
  // given by name, as in the "AppLocalData" case.
  const Refusal refusals[] = {
      {"plugin:fs|write_file",
       {{"path", "export.zip"}, {"data", {1}}, {"options", download}},
       root / "home/Downloads/export.zip"},
      {"plugin:fs|write_file", {{"path", "Qarvo/../../.ssh/id"}, {"data", "x"}, {"options", download}}, {}},
      {"plugin:fs|write_file",
       {{"path", (root / "data/com.qarvolab/keys/new").string()}, {"data", "x"}},
       root / "home/.ssh/new"},
      {"plugin:fs|write_text_file",
       {{"path", "webview/Cookies"}, {"data", "x"}, {"options", {{"baseDir", "AppLocalData"}}}},
       {}},
      {"plugin:fs|mkdir", {{"path", "elsewhere"}, {"options", {{"baseDir", 21}}}}, root / "home/elsewhere"},
      {"plugin:fs|create", {{"path", "export.zip"}, {"options", download}}, root / "home/Downloads/export.zip"},
      {"plugin:fs|truncate", {{"path", (root / "data/com.qarvolab/keys/id").string()}}, {}},
  };
  for (const auto& r : refusals) {
    auto text = error(r.command, r.args);
    EXPECT_TRUE(text.starts_with("forbidden path: ")) << r.args.dump() << ": " << text;
    if (!r.never_written.empty()) {
      EXPECT_FALSE(fs::exists(r.never_written)) << r.never_written;
    }
  }
  EXPECT_EQ(slurp(root / "home/.ssh/id"), "secret");
  EXPECT_EQ(slurp(root / "data/com.qarvolab/webview/Cookies"), "cookies");

  // Opened files are written piece by piece and closed through the resources plugin.
  auto rid =
      ok("plugin:fs|open", {{"path", "Qarvo/big.bin"},
                            {"options", {{"baseDir", 7}, {"write", true}, {"create", true}, {"truncate", true}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  // The answer is the number of bytes taken. The second write goes on where the first stopped, so
  // the file ends as 1, 2, 3, 4.
  EXPECT_EQ(ok("plugin:fs|write", {{"rid", rid}, {"data", {1, 2, 3}}}), 3);
  EXPECT_EQ(ok("plugin:fs|write", {{"rid", rid}, {"data", {4}}}), 1);
  ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(slurp(root / "home/Downloads/Qarvo/big.bin"), std::string("\x01\x02\x03\x04", 4));
  // Once closed, the rid is unknown to the file plugin, though it was the other plugin that closed
  // it.
  EXPECT_EQ(error("plugin:fs|write", {{"rid", rid}, {"data", {1}}}), "no open file " + rid.dump());
}

// Arguments and bytes in one raw payload, as the page frames a large write.
shell::Bytes fs_frame(const Json& args, const std::string& body) {
  // The frame is the length of the arguments in four bytes, highest first, then the arguments as
  // JSON, then the data up to the end. Arguments of 300 bytes start with 0, 0, 1, 44, since 256 +
  // 44 is 300. The data needs no length of its own.
  const auto head = args.dump();
  shell::Bytes out = {static_cast<std::uint8_t>(head.size() >> 24), static_cast<std::uint8_t>(head.size() >> 16),
                      static_cast<std::uint8_t>(head.size() >> 8), static_cast<std::uint8_t>(head.size())};
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST_F(FsPluginTest, FramedWritesTakeTheirBytesAsTheyCame) {
  // Every value from 0 to 255 once, so that stopping at a NUL, changing line ends or decoding as
  // text would alter the file and fail the comparison.
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  // Calls the page directly because the payload is raw bytes, where `ok` and `error` take JSON
  // arguments.
  auto framed = [&](const std::string& cmd, const Json& args, const std::string& body) {
    auto f = page->invoke(cmd, shell::InvokePayload(fs_frame(args, body)));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << cmd;
    return f.get();
  };
  const Json app_cache = {{"baseDir", 16}};
  // The fixture names the cache folder but does not create it, and the writes below need it.
  fs::create_directories(root / "cache/com.qarvolab");
  auto written = framed("plugin:fs|write_file", {{"path", "whole.bin"}, {"options", app_cache}}, every_byte);
  EXPECT_TRUE(written.ok) << written.value.dump();
  EXPECT_EQ(slurp(root / "cache/com.qarvolab/whole.bin"), every_byte);

  auto rid =
      ok("plugin:fs|open", {{"path", "pieces.bin"}, {"options", {{"baseDir", 16}, {"write", true}, {"create", true}}}});
  for (int i = 0; i < 3; ++i) {
    // Here the arguments hold only the rid, and the data is what follows them. Three writes of 256
    // bytes add up to the 768 compared below.
    auto r = framed("plugin:fs|write", {{"rid", rid}}, every_byte);
    EXPECT_TRUE(r.ok && r.value == 256) << r.value.dump();
  }
  // A frame that ends right after its arguments is a valid write of nothing, answered with 0
  // rather than an error.
  auto empty = framed("plugin:fs|write", {{"rid", rid}}, "");
  EXPECT_TRUE(empty.ok && empty.value == 0) << empty.value.dump();
  ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(slurp(root / "cache/com.qarvolab/pieces.bin"), every_byte + every_byte + every_byte);

  struct Refusal {
    std::string command;
    shell::Bytes payload;
    std::string text;
  };
  // Three bytes are too few for the length itself; the next frame announces nine bytes of
  // arguments where only two follow.
  shell::Bytes short_head = {0, 0, 1};
  shell::Bytes past_end = {0, 0, 0, 9, '{', '}'};
  const Refusal refusals[] = {
      {"plugin:fs|write_file", short_head,
       "invalid args `data` for command `write_file`: a framed request needs its 4-byte argument length"},
      {"plugin:fs|write", past_end,
       "invalid args `data` for command `write`: a framed request's arguments run past its end"},
      {"plugin:fs|write_file", fs_frame(Json::array({1}), "x"),
       "invalid args `data` for command `write_file`: a framed request's arguments are not a JSON object"},
      {"plugin:fs|write_file", fs_frame({{"path", "twice.bin"}, {"data", "y"}, {"options", app_cache}}, "x"),
       "invalid args `data` for command `write_file`: given twice: in the frame and its arguments"},
      // The path's scope is checked as for any write.
      {"plugin:fs|write_file", fs_frame({{"path", (root / "home/.ssh/id").string()}}, "x"),
       "forbidden path: " + (root / "home/.ssh/id").string()},
  };
  for (const auto& r : refusals) {
    auto f = page->invoke(r.command, shell::InvokePayload(r.payload));
    ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto answer = f.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, r.text);
  }
  // Data given both in the frame and in the arguments is refused before the file is made, so
  // neither version ends up on disk.
  EXPECT_FALSE(fs::exists(root / "cache/com.qarvolab/twice.bin"));
  EXPECT_EQ(slurp(root / "home/.ssh/id"), "secret");
}

TEST_F(FsPluginTest, ReadsAndChangesTheAppFolders) {
  // Number 14 is the app's data folder; the read by absolute path further down finds the same file
  // there.
  const Json app_data = {{"baseDir", 14}};
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", "preferences.json"}, {"options", app_data}}), false);
  ok("plugin:fs|write_text_file", {{"path", "preferences.json"}, {"data", R"({"a":1})"}, {"options", app_data}});
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", "preferences.json"}, {"options", app_data}}), true);
  EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", "preferences.json"}, {"options", app_data}}), R"({"a":1})");
  // This call gives an absolute path and no base directory. Its content comes as raw bytes beside
  // the value, which is why `call` is used and not `ok`.
  auto raw = call("plugin:fs|read_file", {{"path", (root / "data/com.qarvolab/preferences.json").string()}});
  EXPECT_TRUE(raw.ok && raw.raw);
  EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), R"({"a":1})");

  ok("plugin:fs|rename", {{"oldPath", "preferences.json"},
                          {"newPath", "moved.json"},
                          {"options", {{"oldPathBaseDir", 14}, {"newPathBaseDir", 14}}}});
  // Both ends of a rename have to be in scope. The source is, but the target lies in the home
  // folder, and that alone refuses the call.
  EXPECT_NE(error("plugin:fs|rename", {{"oldPath", "moved.json"},
                                       {"newPath", "p.json"},
                                       {"options", {{"oldPathBaseDir", 14}, {"newPathBaseDir", 21}}}})
                .find("forbidden path"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(root / "data/com.qarvolab/moved.json")) << "a refused rename leaves the file";

  auto listing = ok("plugin:fs|read_dir", {{"path", "."}, {"options", app_data}});
  bool seen_media = false;
  // Looks for the entry anywhere in the listing, since the order of a directory's entries is not
  // fixed.
  for (const auto& e : listing) seen_media |= e["name"] == "moved.json" && e["isFile"] == true;
  EXPECT_TRUE(seen_media) << listing.dump();

  struct Bad {
    Json args;
    const char* starts;
  };
  // The order of the checks shows in the texts. A path out of scope, with a NUL, or relative
  // without a base directory is "forbidden"; a base directory that does not exist has its own
  // message; only a permitted path gets as far as "failed to read".
  const Bad bad[] = {
      {{{"path", "keys/id"}, {"options", app_data}}, "forbidden path: "},
      {{{"path", std::string("pre\0f", 5)}, {"options", app_data}}, "forbidden path: "},
      {{{"path", "relative.txt"}}, "forbidden path: "},
      {{{"path", "x"}, {"options", {{"baseDir", 99}}}}, "unknown base directory 99"},
      {{{"path", "missing.json"}, {"options", app_data}}, "failed to read "},
  };
  for (const auto& b : bad) {
    auto text = error("plugin:fs|read_text_file", b.args);
    EXPECT_TRUE(text.starts_with(b.starts)) << b.args.dump() << ": " << text;
  }
  // Twice the limit set in the fixture. The file is written directly, so only the read can fail.
  std::ofstream(root / "data/com.qarvolab/big.bin") << std::string(2048, 'x');
  EXPECT_NE(error("plugin:fs|read_file", {{"path", "big.bin"}, {"options", app_data}}).find("larger than 1024 bytes"),
            std::string::npos);
}

TEST_F(FsPluginTest, OpenFilesAreReadSeekedAndCut) {
  const Json app_data = {{"baseDir", 14}};
  const auto file = root / "data/com.qarvolab/f.bin";
  ok("plugin:fs|write_text_file", {{"path", "f.bin"}, {"data", "0123456789"}, {"options", app_data}});
  // Opened without "truncate", so the ten digits are still there to be read.
  auto rid = ok("plugin:fs|open", {{"path", "f.bin"}, {"options", {{"baseDir", 14}, {"read", true}, {"write", true}}}});
  auto read = [&](int len) {
    auto r = call("plugin:fs|read", {{"rid", rid}, {"len", len}});
    EXPECT_TRUE(r.ok && r.raw) << r.value.dump();
    return std::string(r.bytes.begin(), r.bytes.end());
  };
  EXPECT_EQ(read(4), "0123");
  // Each seek from where the one before left the file.
  struct Seek {
    std::int64_t offset;
    int whence;
    std::uint64_t at;
    int len;
    std::string next;
  };
  // Whence 0 counts from the start, 1 from the current place, 2 from the end. Reading "34" from 3
  // leaves the file at 5; 2 before the end is 8, and the read of 5 gets only "89" and stops at 10;
  // 4 back from there is 6. A place past the end, such as 20, is allowed, and reading there gives
  // nothing.
  const Seek seeks[] = {
      {3, 0, 3, 2, "34"}, {-2, 2, 8, 5, "89"}, {-4, 1, 6, 1, "6"}, {0, 2, 10, 3, ""}, {20, 0, 20, 1, ""},
  };
  for (const auto& s : seeks) {
    EXPECT_EQ(ok("plugin:fs|seek", {{"rid", rid}, {"offset", s.offset}, {"whence", s.whence}}), s.at) << s.offset;
    EXPECT_EQ(read(s.len), s.next) << s.offset;
  }
  EXPECT_EQ(ok("plugin:fs|fstat", {{"rid", rid}})["size"], 10);
  // Cutting the file does not move the place in it, which is still 20 after the last seek. Without
  // the seek to 0 the next write would land far behind the four bytes left. Writing "ab" over
  // "0123" gives "ab23".
  ok("plugin:fs|ftruncate", {{"rid", rid}, {"len", 4}});
  ok("plugin:fs|seek", {{"rid", rid}, {"offset", 0}, {"whence", 0}});
  EXPECT_EQ(ok("plugin:fs|write", {{"rid", rid}, {"data", {97, 98}}}), 2);
  EXPECT_EQ(slurp(file), "ab23");
  // Cuts by path while the same file is still open under the rid.
  ok("plugin:fs|truncate", {{"path", "f.bin"}, {"len", 1}, {"options", app_data}});
  EXPECT_EQ(slurp(file), "a");

  struct Bad {
    const char* command;
    Json args;
    std::string text;
  };
  // Wrong arguments are named in the plugin's own words, while a seek to before the start passes
  // those checks and brings back the system's error. The rid "1" is refused as text and not
  // converted to a number.
  const Bad bad[] = {
      {"plugin:fs|seek",
       {{"rid", rid}, {"offset", 0}, {"whence", 3}},
       "invalid args `whence` for command `seek`: expected 0 (start), 1 (current) or 2 (end)"},
      {"plugin:fs|seek", {{"rid", rid}, {"offset", -100}, {"whence", 0}}, "failed to seek: Invalid argument"},
      {"plugin:fs|seek",
       {{"rid", rid}, {"offset", 0.5}, {"whence", 0}},
       "invalid args `offset` for command `seek`: expected an integer"},
      {"plugin:fs|read", {{"rid", rid}, {"len", 4096}}, "invalid args `len` for command `read`: at most 1024 bytes"},
      {"plugin:fs|read", {{"rid", 999}, {"len", 1}}, "no open file 999"},
      {"plugin:fs|fstat", {{"rid", "1"}}, "invalid args `rid` for command `fstat`: expected a non-negative integer"},
  };
  for (const auto& b : bad) EXPECT_EQ(error(b.command, b.args), b.text) << b.args.dump();
  ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(error("plugin:fs|fstat", {{"rid", rid}}), "no open file " + rid.dump());

  // create empties an existing file and hands it out for reading and writing.
  auto created = ok("plugin:fs|create", {{"path", "f.bin"}, {"options", app_data}});
  EXPECT_EQ(slurp(file), "");
  ok("plugin:fs|write", {{"rid", created}, {"data", "xyz"}});
  ok("plugin:fs|seek", {{"rid", created}, {"offset", 1}, {"whence", 0}});
  // Asks for ten bytes where two remain: from place 1 in "xyz" the answer is "yz", and a short
  // read is no error.
  auto r = call("plugin:fs|read", {{"rid", created}, {"len", 10}});
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "yz");
  ok("plugin:resources|close", {{"rid", created}});
}

TEST_F(FsPluginTest, TextLinesComeOneCallAtATime) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  // Both "\n" and "\r\n" end a line and are not part of it. A last line without an ending still
  // counts, while an ending at the very end adds no empty line: "x\n" is one line and "\n\r\n" is
  // two empty ones. In the long case the first line already fails, so no line is expected.
  const Case cases[] = {
      {"first\r\nsecond\n\nlast", {"first", "second", "", "last"}},  {"x\n", {"x"}}, {"", {}}, {"\n\r\n", {"", ""}},
      {std::string(3000, 'a') + "\n" + std::string(70000, 'b'), {}},  // longer than the limit
  };
  const auto file = root / "data/com.qarvolab/lines.txt";
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    auto rid = ok("plugin:fs|read_text_file_lines", {{"path", file.string()}});
    std::vector<std::string> got;
    // More calls than any case needs; the longest takes four lines and one more call for the end.
    for (int i = 0; i < 10; ++i) {
      auto r = call("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
      // A failed line leaves the reader open, so it is closed here; at the end of the file the
      // reader closes itself.
      if (!r.ok) {
        EXPECT_EQ(r.value, "failed to read a line: it is longer than 1024 bytes");
        // The error may only come from the case whose content is over the limit.
        EXPECT_GT(c.content.size(), 1024u);
        ok("plugin:resources|close", {{"rid", rid}});
        break;
      }
      if (r.value.is_null()) {
        // The end closes the reader.
        EXPECT_EQ(error("plugin:fs|read_text_file_lines_next", {{"rid", rid}}), "no open line reader " + rid.dump());
        break;
      }
      got.push_back(r.value.get<std::string>());
    }
    EXPECT_EQ(got, c.lines) << c.content.substr(0, 20);
  }
  EXPECT_TRUE(error("plugin:fs|read_text_file_lines", {{"path", (root / "home/.ssh/id").string()}})
                  .starts_with("forbidden path: "));
}

// Adds helpers for reading what a watch has sent. Changes arrive on their own time, so a test
// makes a change, waits for it with `seen`, and only then makes the next.
class FsWatchTest : public FsPluginTest {
 protected:
  // The changes the watch on channel 5 reported so far, as "<kind> <path below app data>".
  std::vector<std::string> changes(bool* ended = nullptr) {
    std::vector<std::string> out;
    const std::string data = (root / "data/com.qarvolab").string() + "/";
    for (const auto& m : page->delivered()) {
      // `delivered` holds whatever the page was sent, so other kinds of message and other channels
      // are passed over. The defaults let a message without these fields through the test without
      // an exception.
      if (m.value("kind", "") != "channel" || m.value("channel", 0) != 5) continue;
      const auto& msg = m["message"];
      // The end of a channel is no change; it is reported through `ended` for a caller that asks.
      if (msg.contains("end")) {
        if (ended) *ended = true;
        continue;
      }
      std::string line = msg["message"]["kind"];
      for (const auto& p : msg["message"]["paths"]) {
        // Paths below the data folder are shortened to what follows its slash, so "create
        // sub/b.txt" can be compared as text. A path from elsewhere stays whole and would stand
        // out.
        auto text = p.get<std::string>();
        line += " " + (text.starts_with(data) ? text.substr(data.size()) : text);
      }
      out.push_back(line);
    }
    return out;
  }
  static Json app_data() { return Json{{"baseDir", 14}}; }
  bool seen(const std::string& change) {
    // Looks every 20 ms, at most 500 times, which is about ten seconds. Each look covers all
    // changes so far, so one that arrived before the call is found as well.
    for (int i = 0; i < 500; ++i) {
      auto now = changes();
      if (std::find(now.begin(), now.end(), change) != now.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(FsWatchTest, ReportsChangesBelowTheFolderButNotFromTheWebViewsProfile) {
  const auto data = root / "data/com.qarvolab";
  auto rid = ok("plugin:fs|watch",
                {{"paths", {"."}}, {"options", {{"baseDir", 14}, {"recursive", true}}}, {"onEvent", "__CHANNEL__:5"}});
  // Done first and not waited for. The later changes give a report about it time to arrive, and
  // the loop over all changes below would find it.
  std::ofstream(data / "webview/Cookies", std::ios::app) << "more";
  std::ofstream(data / "a.txt") << "a";
  ASSERT_TRUE(seen("create a.txt")) << ::testing::PrintToString(changes());
  fs::create_directory(data / "sub");
  // The new folder is watched once its creation is reported.
  ASSERT_TRUE(seen("create sub")) << ::testing::PrintToString(changes());
  std::ofstream(data / "sub/b.txt") << "b";
  ASSERT_TRUE(seen("create sub/b.txt")) << ::testing::PrintToString(changes());
  fs::rename(data / "a.txt", data / "c.txt");
  // A rename is one change with both paths, the old one first, and not a removal and a creation.
  ASSERT_TRUE(seen("rename a.txt c.txt")) << ::testing::PrintToString(changes());
  fs::remove(data / "c.txt");
  ASSERT_TRUE(seen("remove c.txt")) << ::testing::PrintToString(changes());
  for (const auto& c : changes()) EXPECT_EQ(c.find("webview"), std::string::npos) << c;

  ok("plugin:fs|unwatch", {{"rid", rid}});
  bool ended = false;
  // The end of the channel may arrive after the answer to unwatch, so it is waited for in the same
  // way as a change.
  for (int i = 0; i < 500 && !ended; ++i) {
    changes(&ended);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended) << "unwatch ends the channel";
  EXPECT_EQ(error("plugin:fs|unwatch", {{"rid", rid}}), "no watch " + rid.dump());

  // A watched file reports its own changes, under its own name.
  std::ofstream(data / "preferences.json") << "{}";
  auto file_rid =
      ok("plugin:fs|watch", {{"paths", {"preferences.json"}}, {"options", app_data()}, {"onEvent", "__CHANNEL__:5"}});
  // Appending to a file that is already there gives "modify" where the new files above gave
  // "create". The path is reported under the data folder although the watch names only the file.
  std::ofstream(data / "preferences.json", std::ios::app) << " ";
  ASSERT_TRUE(seen("modify preferences.json")) << ::testing::PrintToString(changes());
  // A watch is a resource like an open file, so the general close takes its rid as well as unwatch
  // does.
  ok("plugin:resources|close", {{"rid", file_rid}});

  struct Bad {
    Json args;
    std::string starts;
  };
  // The profile folder is refused when it is named itself, whereas a watch on the folder above it
  // is granted and leaves the profile's changes out. Cases with a valid channel use number 6, so
  // nothing they sent could mix with the changes on 5.
  const Bad bad[] = {
      {{{"paths", {(root / "home/.ssh").string()}}, {"onEvent", "__CHANNEL__:6"}}, "forbidden path: "},
      {{{"paths", {"keys"}}, {"options", {{"baseDir", 14}}}, {"onEvent", "__CHANNEL__:6"}}, "forbidden path: "},
      {{{"paths", {"webview"}}, {"options", {{"baseDir", 14}}}, {"onEvent", "__CHANNEL__:6"}}, "forbidden path: "},
      {{{"paths", Json::array()}, {"onEvent", "__CHANNEL__:6"}},
       "invalid args `paths` for command `watch`: expected a non-empty array of paths"},
      {{{"paths", {data.string()}}}, "invalid args `onEvent` for command `watch`: expected a channel"},
      {{{"paths", {data.string()}}, {"onEvent", "__CHANNEL__:x"}},
       "invalid args `onEvent` for command `watch`: expected a channel"},
  };
  for (const auto& b : bad) {
    auto text = error("plugin:fs|watch", b.args);
    EXPECT_TRUE(text.starts_with(b.starts)) << b.args.dump() << ": " << text;
  }
}

}  // namespace
