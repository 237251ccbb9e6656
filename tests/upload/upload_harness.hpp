#pragma once
// The upload commands called the way the page calls them: a running app whose staged
// folder lives in a temporary folder, and a signed-in client pointed at the fake service.

#include "api_client/session/session_state.hpp"
#include "codec/text.hpp"
#include "context/context.hpp"
#include "src/core/app_error.hpp"
#include "src/features/upload/staged.hpp"
#include "tests/app_shell/harness.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/files.hpp"
#include "tests/upload/upload_files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qarvo::app::upload_testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using shell::Json;

// The app with its staged folder under a temporary local data folder.
class UploadApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", root.path.c_str(), 1);
    app.emplace();
  }
  void TearDown() override { app.reset(); }

  fs::path staged_dir() const { return root.path / std::string(context::app_identifier()) / "staged-media" / "work"; }
  shell::TestInvokeResult call(const std::string& command, shell::InvokePayload payload = {}) {
    return app->call(command, std::move(payload));
  }
  // A staged file holding `bytes`, made through the commands.
  std::string stage(const Bytes& bytes) {
    auto id = call("stage_media");
    EXPECT_TRUE(id.ok) << id.value;
    std::string text = id.value.get<std::string>();
    if (!bytes.empty()) {
      auto r = call("append_staged_media", Json{{"id", text}, {"chunk", base64(bytes)}});
      EXPECT_TRUE(r.ok) << r.value;
    }
    return text;
  }
  std::vector<std::string> staged_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(staged_dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir root;
  std::optional<app::testing::RunningApp> app;
};

}  // namespace qarvo::app::upload_testing
