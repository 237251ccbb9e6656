// The shipped executable, headless: the media commands answer the page from the
// composed app, against the files of its own media folder.

#include "codec/json_document.hpp"
#include "tests/app_shell/qarvo_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using qarvo::testing::QarvoProcess;

TEST(MediaCommandsWired, ThePageReadsSweepsAndAsksAboutFailures) {
  ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
  // The process id keeps runs at the same time apart; a folder left by an earlier run with the
  // same id is removed first.
  const auto base = fs::temp_directory_path() / ("qarvo-media-wired-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "qarvo/instances/t");
  fs::create_directories(base / "com.qarvolab/media-p1");
  // The temporary stream closes at the end of this statement, so the bytes are written before the
  // app starts.
  std::ofstream(base / "com.qarvolab/media-p1/0123456789abcdef0123456789abcdef", std::ios::binary) << "ABC";

  QarvoProcess app({"--child", "--instance=t"}, base,
                   {"QARVO_API_BASE=https://127.0.0.1:9", "QARVO_MEDIA_BASE=https://127.0.0.1:9"});
  if (!app.wait_for_output("child mode, instance 't'")) {
    app.signal(SIGTERM);
    app.wait_exit();
    FAIL() << app.out() << app.err();
  }

  // The request says raw false, but the reply comes back with raw true and the content as byte
  // values: "ABC" is 65, 66, 67.
  app.send_line(
      R"({"cmd":"media_file_read","callback":1,"raw":false,"payload":{"dir":"media-p1","name":"0123456789abcdef0123456789abcdef"}})");
  auto read = app.answer(1);
  if (!read.is_object()) {
    app.signal(SIGTERM);
    app.wait_exit();
    FAIL() << app.out() << app.err();
  }
  EXPECT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["raw"], true);
  EXPECT_EQ(read["value"], (nlohmann::json{65, 66, 67}));

  // The test never creates media-x. Nothing is removed, and both names come back as missing in the
  // order they were asked for.
  app.send_line(R"({"cmd":"media_file_sweep","callback":2,"raw":false,"payload":{"dir":"media-x","keep":["b","a"]}})");
  EXPECT_EQ(app.answer(2)["value"], (nlohmann::json{{"removed", 0}, {"missing", {"b", "a"}}}));

  // Nothing follows "/i", so there is no key to look up: the command succeeds with a null value.
  app.send_line(R"({"cmd":"media_failure","callback":3,"raw":false,"payload":{"src":"http://tzmedia.localhost/i"}})");
  auto failure = app.answer(3);
  EXPECT_EQ(failure["ok"], true) << failure.dump();
  EXPECT_TRUE(failure["value"].is_null());

  app.send_line(R"({"cmd":"media_file_delete","callback":4,"raw":false,"payload":{"dir":"bad"}})");
  EXPECT_EQ(app.answer(4)["ok"], false);

  // The exit is awaited before the folder is deleted, so the app no longer uses it.
  app.signal(SIGTERM);
  app.wait_exit();
  fs::remove_all(base);
}

}  // namespace
