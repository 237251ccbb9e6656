#include "src/features/app_info/runtime.hpp"

#include "harness.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace qarvo::app::app_info {
namespace {

TEST(RuntimeCommands, RuntimeContextReportsModeAndLabel) {
  {
    testing::RunningApp app({"work", "/b/qarvo/instances/work", true}, std::filesystem::path("/opt/qarvo"));
    EXPECT_EQ(app.call("runtime_context").value.dump(), R"({"instanceLabel":"work","mode":"child"})");
  }
  {
    testing::RunningApp app({"work", "/b/qarvo/instances/work", true}, std::filesystem::path("/opt/Qarvo-Manager"));
    EXPECT_EQ(app.call("runtime_context", shell::Bytes{1}).value["mode"], "manager");
  }
}

TEST(RuntimeCommands, CommitHashIsSevenHexDigitsEveryTime) {
  testing::RunningApp app;
  auto a = app.call("app_commit_hash");
  auto b = app.call("app_commit_hash");
  ASSERT_TRUE(a.ok && a.value.is_string());
  auto hash = a.value.get<std::string>();
  EXPECT_EQ(hash.size(), 7u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.value, std::string(app_commit_hash()));
}

TEST(RuntimeCommands, WebviewVersionIsTheEnginesOrNull) {
  testing::RunningApp app;
  EXPECT_EQ(app.call("webview_version").value, "test");
  EXPECT_EQ(webview_version(""), nullptr);
  EXPECT_EQ(webview_version("131.0.6778.85"), "131.0.6778.85");
}

TEST(RuntimeCommands, WsLogEventWritesOneUnescapedLine) {
  std::ostringstream err;
  EXPECT_EQ(ws_log_event("", err), nullptr);
  EXPECT_EQ(ws_log_event("open \"x\"\nnext", err), nullptr);
  EXPECT_EQ(err.str(), "[chat-ws-event] \n[chat-ws-event] open \"x\"\nnext\n");

  testing::RunningApp app;
  ::testing::internal::CaptureStderr();
  auto ok = app.call("ws_log_event", shell::Json{{"message", "closed 1006"}});
  auto bad = app.call("ws_log_event", shell::Json::object());
  auto out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ok.value, nullptr);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(out, "[chat-ws-event] closed 1006\n");
}

}  // namespace
}  // namespace qarvo::app::app_info
