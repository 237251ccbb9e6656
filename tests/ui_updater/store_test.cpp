// The bundle store on real folders: pointer values, listing, the metadata file, the
// pointer switch, the version rules and the error texts.

#include "ui_updater/store.hpp"
#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/version.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qarvo::ui_updater {
namespace {

using testing::Capture;
using testing::Record;
using testing::TempDir;
namespace fs = std::filesystem;

// Checks the bundle store from error texts and version rules through to the files on disk. Tests
// that touch the disk each build a fresh TempDir, so they share no state and can run in any order.
// Where the store logs, a Capture supplies the log and take() hands back the records, which are
// compared whole: an extra, absent or reworded record fails the test. Tables hold the input and
// the full expected result, and the failure message prints the input so that the failing row can
// be found.
TEST(HotswapErrorText, EveryKind) {
  // The rows pin whole texts, so rewording a message means changing its row too. too_large takes
  // the actual size first and the limit second: 536870913 is one byte over 536870912. io takes an
  // errno number and adds the system's own text for it.
  struct Case {
    HotswapError error;
    std::string text;
  } cases[] = {
      {HotswapError::network("builder error"), "network error: builder error"},
      {HotswapError::http(404, "bundle download failed"), "HTTP 404: bundle download failed"},
      {HotswapError::too_large(536870913, 536870912),
       "bundle too large: 536870913 bytes exceeds limit of 536870912 bytes"},
      {HotswapError::signature("x"), "signature verification failed: x"},
      {HotswapError::extraction("invalid version dir"), "extraction failed: invalid version dir"},
      {HotswapError::invalid_manifest("error decoding response body"),
       "invalid manifest: error decoding response body"},
      {HotswapError::version("v"), "version error: v"},
      {HotswapError::configuration("c"), "configuration error: c"},
      {HotswapError::no_pending_update(), "no pending update \xe2\x80\x94 call check first"},
      {HotswapError::insecure_url("HTTP://Example.com/?Q=1"),
       "insecure URL rejected: HTTP://Example.com/?Q=1 (set require_https = false to allow)"},
      {HotswapError::io(2), "I/O error: No such file or directory (os error 2)"},
      {HotswapError::serialization("s"), "serialization error: s"},
      {HotswapError::lock_poisoned(), "internal state error: lock poisoned"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(BundleVersion, ParseAndOrder) {
  // A core number or a numeric pre-release part may not have a leading zero, blanks are not
  // trimmed, and a "-" or "+" must be followed by something. 18446744073709551616 is one past the
  // largest unsigned 64-bit value, so it must be refused and not wrap to 0.
  for (const char* bad : {"", "1.2", "v1.2.0", "01.2.0", " 1.2.0", "1.2.0 ", "1.2.0-", "1.2.0-01", "1.2.0+",
                          "1.2.0-a..b", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  // The leading zero in "+b.05" is fine because it stands in build metadata, and "x-y" shows that
  // a hyphen may occur inside a pre-release part.
  for (const char* good : {"0.0.0", "1.2.3-rc.1+b.05", "18446744073709551615.0.0", "1.0.0-x-y"})
    EXPECT_TRUE(parse_version(good)) << good;
  // Each version orders below the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",   "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",       "1.0.0+a",       "1.0.0+b",          "1.2.0-beta.1", "1.2.0",        "1.2.0+b5",      "1.10.0",
      "2.0.0"};
  // Only neighbours are compared, so the array must stay sorted when a row is added. beta.2 before
  // beta.11 and 1.2.0 before 1.10.0 show that numbers compare as numbers. Build metadata counts
  // here too, unlike in SemVer precedence: 1.0.0 < 1.0.0+a < 1.0.0+b.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(*parse_version(ascending[i]), *parse_version(ascending[i + 1])) << ascending[i];
  EXPECT_EQ(*parse_version("1.0.0+a"), *parse_version("1.0.0+a"));
}

TEST(BundleVersion, OtaBaseAndSuperseded) {
  // Only the trailing "-ota.N" is dropped. An earlier pre-release part stays, so 1.2.0-rc.1-ota.3
  // has the base 1.2.0-rc.1 and not 1.2.0.
  EXPECT_EQ(ota_base_version("1.2.0-ota.3"), parse_version("1.2.0").value());
  EXPECT_EQ(ota_base_version("1.2.0"), parse_version("1.2.0").value());
  EXPECT_EQ(ota_base_version("1.2.0-rc.1-ota.3"), parse_version("1.2.0-rc.1").value());
  EXPECT_EQ(ota_base_version(""), std::nullopt);
  // A bundle is superseded when its base is older than the binary: 1.4.0-ota.2 has the base 1.4.0,
  // below 1.5.0, while 1.5.0-ota.2 has an equal base and stays. 1.5.0-beta.1 stays as well,
  // although it orders below 1.5.0, and so does a text that is no version.
  auto binary = *parse_version("1.5.0");
  EXPECT_TRUE(superseded_by_binary("1.4.0-ota.2", binary));
  EXPECT_FALSE(superseded_by_binary("1.5.0-ota.2", binary));
  EXPECT_FALSE(superseded_by_binary("1.5.0-beta.1", binary));
  EXPECT_FALSE(superseded_by_binary("not a version", binary));
}

TEST(BundleStore, FolderNameRule) {
  // Leading zeros and a single plus are accepted, so different folder names can give the same
  // sequence. Code that needs the folder must keep its name and not rebuild it from the number.
  EXPECT_EQ(folder_sequence("seq-7"), 7u);
  EXPECT_EQ(folder_sequence("seq-007"), 7u);
  EXPECT_EQ(folder_sequence("seq-+7"), 7u);
  EXPECT_EQ(folder_sequence("seq-18446744073709551615"), UINT64_MAX);
  // The prefix is case-sensitive, the rest must be digits to the end, and a number one past
  // UINT64_MAX is refused.
  for (const char* bad : {"seq-", "seq-+", "seq--5", "seq-5a", "SEQ-5", "current", "seq-18446744073709551616",
                          "seq-+-1", "seq- 5", ".tmp-seq-5"})
    EXPECT_EQ(folder_sequence(bad), std::nullopt) << bad;
}

// Every pointer value against a store with the folders it could name.
TEST(BundleStore, PointerValues) {
  TempDir tmp;
  const auto& base = tmp.path;
  // seq-7 and seq-007 share a number but are separate folders, which lets the table show that the
  // pointer's literal name is followed.
  for (const char* d : {"seq-5", "seq-7", "seq-007", "seq-+5"}) fs::create_directories(base / d);
  // The name passes the folder rule, so only a look at the file type can refuse it.
  testing::write_text(base / "seq-9", "a file, not a bundle");
  fs::create_directories(base / "elsewhere");
  // The link leads to a real folder, so a check that follows links would accept it.
  fs::create_directory_symlink(base / "elsewhere", base / "seq-8");
  // These three helpers build the expected warnings. The first two quote the pointer value, the
  // third the full path that was looked for.
  const auto unsafe = [](std::string v) {
    return Record{LogLevel::warn, "[hotswap] Rejecting unsafe pointer value: " + v};
  };
  const auto format = [](std::string v) {
    return Record{LogLevel::warn, "[hotswap] Rejecting pointer with unexpected format: " + v};
  };
  const auto missing = [&](std::string v) {
    return Record{LogLevel::warn, "[hotswap] Current pointer references missing dir: " + (base / v).string()};
  };
  // The rows also fix the order of the checks. "seq-5/x" is reported as unsafe and not as badly
  // formatted, so path characters are looked at before the folder name rule, and the folder itself
  // is looked for last.
  struct Case {
    std::string content;
    // Empty means that the pointer gives no usable folder.
    std::optional<std::string> folder;
    // An empty list demands silence: a blank pointer or one that is not UTF-8 gives no folder and
    // no warning.
    std::vector<Record> records;
  } cases[] = {
      {"seq-5\n", "seq-5", {}},
      {" seq-7 \r\n", "seq-7", {}},
      {"\xc2\xa0seq-7\xe3\x80\x80", "seq-7", {}},  // Unicode spaces trimmed too
      {"seq-007", "seq-007", {}},
      {"seq-+5", "seq-+5", {}},
      {"seq-", std::nullopt, {format("seq-")}},
      {"seq-+", std::nullopt, {format("seq-+")}},
      {"seq--5", std::nullopt, {format("seq--5")}},
      {"seq-5a", std::nullopt, {format("seq-5a")}},
      {"SEQ-5", std::nullopt, {format("SEQ-5")}},
      {"current", std::nullopt, {format("current")}},
      {"seq 5", std::nullopt, {format("seq 5")}},
      {"seq-99999999999999999999", std::nullopt, {format("seq-99999999999999999999")}},
      {"../seq-5", std::nullopt, {unsafe("../seq-5")}},
      {"seq-5/x", std::nullopt, {unsafe("seq-5/x")}},
      {"seq\\5", std::nullopt, {unsafe("seq\\5")}},
      {"..", std::nullopt, {unsafe("..")}},
      {"/tmp", std::nullopt, {unsafe("/tmp")}},
      {" \n\t ", std::nullopt, {}},
      {"seq-\xff", std::nullopt, {}},  // not UTF-8: unreadable, no record
      {"seq-6", std::nullopt, {missing("seq-6")}},
      {"seq-9", std::nullopt, {missing("seq-9")}},  // a file
      {"seq-8", std::nullopt, {missing("seq-8")}},  // a link to a folder elsewhere
  };
  // Each round overwrites the same pointer file and starts a new Capture, so no record carries
  // over from the row before.
  for (const auto& c : cases) {
    testing::write_text(base / "current", c.content);
    Capture capture;
    auto dir = resolve_current_version_dir(base, capture.log());
    EXPECT_EQ(dir, c.folder ? std::optional(base / *c.folder) : std::nullopt) << c.content;
    EXPECT_EQ(capture.take(), c.records) << c.content;
  }
  // An absent pointer file is an ordinary state: no folder and nothing logged.
  fs::remove(base / "current");
  Capture capture;
  EXPECT_EQ(resolve_current_version_dir(base, capture.log()), std::nullopt);
  EXPECT_TRUE(capture.take().empty());
}

TEST(BundleStore, ListingOrder) {
  TempDir tmp;
  const auto& base = tmp.path;
  // Only four of these names fit the folder rule: seq-3, seq-10, seq-2 and seq-07. The backup and
  // the temporary names must be left out.
  for (const char* d : {"seq-3", "seq-10", "seq-2", "seq-4.bak", ".tmp-seq-11", ".tmp-seq-", "seq-07"})
    fs::create_directories(base / d);
  // Plain files and the link below must not be listed, even where the name fits.
  testing::write_text(base / "seq-4", "file");
  testing::write_text(base / ".tmp-seq-9", "file");
  fs::create_directory_symlink(base / "seq-3", base / "seq-8");
  auto listed = list_version_dirs(base);
  std::vector<std::uint64_t> seqs;
  for (const auto& d : listed) seqs.push_back(d.sequence);
  // Newest first, by number: as text, "seq-10" would sort below "seq-2".
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{10, 7, 3, 2}));
  // The path keeps the name found on disk. One rebuilt from the number 7 would be seq-7, which
  // does not exist.
  EXPECT_EQ(listed[1].path, base / "seq-07");
  EXPECT_TRUE(list_version_dirs(base / "missing").empty());
}

TEST(BundleStore, MetaFileRoundTrip) {
  TempDir tmp;
  // Both counters hold the largest value of their width. A detour through a double would round the
  // sequence, so this catches a lossy number path.
  HotswapMeta meta{"1.5.0-ota.2", 18446744073709551615u, "1.5.0", false, 4294967295u, std::nullopt, std::nullopt};
  ASSERT_TRUE(write_meta(tmp.path, meta));
  // The comparison is byte for byte: field order, two-space indent, null for absent values and no
  // line feed at the end.
  const std::string expected =
      "{\n"
      "  \"version\": \"1.5.0-ota.2\",\n"
      "  \"sequence\": 18446744073709551615,\n"
      "  \"min_binary_version\": \"1.5.0\",\n"
      "  \"confirmed\": false,\n"
      "  \"unconfirmed_launch_count\": 4294967295,\n"
      "  \"channel\": null,\n"
      "  \"installed_with_binary\": null\n"
      "}";
  EXPECT_EQ(testing::read_text(tmp.path / "hotswap-meta.json"), expected);
  EXPECT_EQ(read_meta(tmp.path), meta);

  // Quotes, backslashes and control characters must be escaped, while the two UTF-8 bytes of the
  // accented letter are written as they are.
  meta.channel = "b\xc3\xa9ta \"q\" \\ \x01\n";
  meta.installed_with_binary = "1.5.0";
  meta.confirmed = true;
  ASSERT_TRUE(write_meta(tmp.path, meta));
  auto text = testing::read_text(tmp.path / "hotswap-meta.json");
  EXPECT_NE(text.find("\"channel\": \"b\xc3\xa9ta \\\"q\\\" \\\\ \\u0001\\n\",\n"), std::string::npos) << text;
  EXPECT_EQ(read_meta(tmp.path), meta);
  ASSERT_TRUE(write_meta(tmp.path, *read_meta(tmp.path)));
  EXPECT_EQ(testing::read_text(tmp.path / "hotswap-meta.json"), text);  // byte-identical rewrite

  // The byte 0xFF never occurs in UTF-8, so the text cannot be written as JSON and write_meta must
  // return an error.
  meta.version = "\xff";
  auto refused = write_meta(tmp.path, meta);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("serialization error: ")) << refused.error().text();
}

TEST(BundleStore, MetaReaderRules) {
  // The four required fields without their braces, so that a row can append further fields or text
  // after the object.
  const std::string base = R"("version":"1","sequence":3,"min_binary_version":"1.0.0","confirmed":true)";
  struct Case {
    std::string text;
    // Unknown keys are ignored, but a repeated known key is refused. null is allowed for the two
    // optional texts and not for the launch count, which must also fit 32 bits: 4294967296 is one
    // too many. The sequence must be a plain unsigned integer, so 3.0 and 3e0 fail although they
    // equal 3.
    bool ok;
  } cases[] = {
      {"{" + base + "}", true},
      {"{" + base + R"(,"extra":{"any":[1,2]}})", true},
      {" {" + base + "} \n\t", true},
      {"{" + base + R"(,"channel":null,"installed_with_binary":null})", true},
      {"{" + base + R"(,"version":"2"})", false},
      {"{" + base + R"(,"unconfirmed_launch_count":null})", false},
      {"{" + base + R"(,"unconfirmed_launch_count":4294967296})", false},
      {R"({"version":"1","sequence":-1,"min_binary_version":"1.0.0","confirmed":true})", false},
      {R"({"version":"1","sequence":3.0,"min_binary_version":"1.0.0","confirmed":true})", false},
      {R"({"version":"1","sequence":3e0,"min_binary_version":"1.0.0","confirmed":true})", false},
      {R"({"version":"1","sequence":"3","min_binary_version":"1.0.0","confirmed":true})", false},
      {R"({"version":"1","sequence":18446744073709551616,"min_binary_version":"1.0.0","confirmed":true})", false},
      {R"({"Version":"1","sequence":3,"min_binary_version":"1.0.0","confirmed":true})", false},
      {"{" + base + "} x", false},
      {"{" + base + "}{}", false},
      {R"(["1",3,"1.0.0",true])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meta(c.text).has_value(), c.ok) << c.text;
  // Fields left out get defaults: a count of zero and no value for the two optional texts.
  auto minimal = parse_meta("{" + base + "}");
  EXPECT_EQ(minimal->unconfirmed_launch_count, 0u);
  EXPECT_EQ(minimal->channel, std::nullopt);
  EXPECT_EQ(minimal->installed_with_binary, std::nullopt);
}

TEST(BundleStore, ActivateSwitchesThePointer) {
  TempDir tmp;
  Capture capture;
  // The folder seq-4 is never created here: activation writes its name without asking that it
  // exists.
  ASSERT_TRUE(activate_version(tmp.path, tmp.path / "seq-4", capture.log()));
  EXPECT_EQ(testing::read_text(tmp.path / "current"), "seq-4");
  EXPECT_FALSE(fs::exists(tmp.path / "current.tmp"));
  EXPECT_EQ(capture.take(), (std::vector<Record>{{LogLevel::info, "[hotswap] Activated version: seq-4"}}));
  // None of these paths ends in a usable folder name: "/" and the empty path have none, and ".."
  // would point out of the store.
  for (const fs::path& bad : {fs::path("/"), tmp.path / "..", fs::path("")}) {
    auto refused = activate_version(tmp.path, bad, capture.log());
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text(), "extraction failed: invalid version dir");
  }
  // The refused calls must leave the earlier pointer as it was.
  EXPECT_EQ(testing::read_text(tmp.path / "current"), "seq-4");
  // Root is not held back by permission bits, so the next check would fail when run as root.
  if (::geteuid() != 0) {
    // Without write permission on the folder no file can be created in it, which gives errno 13.
    fs::permissions(tmp.path, fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = activate_version(tmp.path, tmp.path / "seq-5", capture.log());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "I/O error: Permission denied (os error 13)");
  }
}

TEST(BundleStore, BaseFolderAndItsChecks) {
  TempDir tmp;
  // Stands in for the environment, so the result does not depend on the machine's real variables.
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "APPDATA") return tmp.path.string();
    return std::nullopt;
  };
  EXPECT_EQ(hotswap_base_dir("app.id", env), tmp.path / "app.id" / "hotswap");
  // Without any per-user folder there is no store at all (never a shared one such as /tmp).
  EXPECT_EQ(hotswap_base_dir("app.id", [](std::string_view) -> std::optional<std::string> { return std::nullopt; }),
            std::nullopt);

  // With the umask at 0 the system removes no permission bits from a new folder, so the 0700 found
  // below must come from prepare_store_dir. The umask belongs to the whole process, hence the
  // reset right after.
  auto base = tmp.path / "app.id" / "hotswap";
  ::umask(0);
  ASSERT_TRUE(prepare_store_dir(base));
  ::umask(022);
  struct stat st {};
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Mode 0705: others may read and enter but not write. Such a folder is accepted and tightened.
  fs::permissions(base, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(prepare_store_dir(base));
  ASSERT_EQ(::stat(base.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // closed again
  // Mode 0720: a folder the group can write to is refused and not repaired.
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_write);
  EXPECT_FALSE(prepare_store_dir(base));
  // The name has to be free for the link made below; remove works because the folder is empty.
  fs::remove(base);
  fs::create_directories(tmp.path / "planted");
  // The target gets mode 0700, so a refusal can only come from the link and not from the
  // permissions.
  fs::permissions(tmp.path / "planted", fs::perms::owner_all);
  fs::create_directory_symlink(tmp.path / "planted", base);
  EXPECT_FALSE(prepare_store_dir(base));
}

}  // namespace
}  // namespace qarvo::ui_updater
