/*
 * Gives a test a private store on disk and a sink whose records it can compare. A test owns a
 * TempDir, fills it through make_bundle and write_text, passes a Log from Capture to the updater,
 * and compares take() with the Record values it expects. Logs from one Capture share its list and
 * mutex, and take() empties that list, so each call returns what came since the last one.
 */
#pragma once
// A log sink that keeps every record, a temporary store folder per test, and the
// updater's start options over them.

#include "codec/result.hpp"
#include "tests/support/files.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/init.hpp"
#include "ui_updater/log.hpp"
#include "ui_updater/store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qarvo::ui_updater::testing {

struct Record {
  LogLevel level;
  std::string text;
  bool operator==(const Record&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) {
  // Indexed by the numeric value of LogLevel, so the order here has to follow the order of that
  // enum.
  static const char* names[] = {"error", "warn", "info", "debug"};
  return os << names[static_cast<int>(r.level)] << " " << r.text;
}

class Capture {
 public:
  Log log(bool debug = false) {
    return Log(
        [records = records_, mu = mu_](LogLevel l, const std::string& t) {
          std::lock_guard lock(*mu);
          records->push_back({l, t});
        },
        debug);
  }
  std::vector<Record> take() {
    std::lock_guard lock(*mu_);
    auto out = std::move(*records_);
    // A moved-from vector has unspecified contents; clearing it makes the next take() start from
    // empty.
    records_->clear();
    return out;
  }

 private:
  std::shared_ptr<std::vector<Record>> records_ = std::make_shared<std::vector<Record>>();
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
};

inline std::filesystem::path make_temp_dir() {
  // mkdtemp replaces the X's in this buffer, so the string afterwards names the created folder.
  std::string tmpl = (std::filesystem::temp_directory_path() / "hotswap-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  return tmpl;
}

struct TempDir {
  std::filesystem::path path = make_temp_dir();
  ~TempDir() {
    std::error_code ec;
    // A test may have narrowed the folder's rights, which would stop the removal. The error_code
    // forms keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
};

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

using ::qarvo::testing::read_text;

// A bundle folder with its metadata and one page.
inline std::filesystem::path make_bundle(const std::filesystem::path& base, std::string_view name, HotswapMeta meta,
                                         std::string_view index = "<p>bundle</p>") {
  auto dir = base / std::string(name);
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(write_meta(dir, meta));
  write_text(dir / "index.html", index);
  return dir;
}

inline HotswapMeta meta_of(std::uint64_t seq, bool confirmed, std::string version = "1.5.0-ota.1",
                           std::string min = "1.5.0") {
  HotswapMeta m;
  m.version = std::move(version);
  m.sequence = seq;
  m.min_binary_version = std::move(min);
  m.confirmed = confirmed;
  return m;
}

// Start options for an app "app.test" of `version` whose roaming folder is `roaming`,
// with the built-in "hotswap" settings `entry`, logging into `capture`.
inline InitOptions init_options(const std::filesystem::path& roaming, Capture& capture, std::string version = "1.5.0",
                                std::string entry = R"({"endpoint":"https://u","pubkey":"K"})") {
  InitOptions o;
  // The entry is spliced in as raw JSON, so a test can pass text of any shape.
  o.plugin_settings = shell::Json::parse(R"({"hotswap":)" + entry + "}");
  o.version = std::move(version);
  o.identifier = "app.test";
  // Answers for APPDATA alone, so the real environment cannot lead the updater to another folder.
  o.env = [dir = roaming.string()](std::string_view name) -> std::optional<std::string> {
    if (name == "APPDATA") return dir;
    return std::nullopt;
  };
  o.log = capture.log();
  return o;
}

// A status's error text, or "" when it succeeded: one comparison shows which error came.
inline std::string error_of(const codec::Status<HotswapError>& s) { return s ? std::string() : s.error().text(); }

}  // namespace qarvo::ui_updater::testing
