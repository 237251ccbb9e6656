/*
 * Runs the dialog plugin inside a started app, with the dialog behind it chosen by each test, so
 * no chooser has to be clicked. A call passes the permission table, the plugin turns its options
 * into a request, and the dialog's answer returns as a path, a list or null.
 */
#include "plugins/dialog/dialog.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;

namespace {

// Answers from a list and keeps what it was asked.
class ScriptedDialog final : public platform::FileDialog {
 public:
  // Locks because the test reads `asked` too, while the plugin may call from another thread. An
  // empty `answer` stands for a cancelled dialog.
  codec::Result<std::optional<std::vector<std::string>>> ask(const platform::FileDialogRequest& r) override {
    std::lock_guard lock(mu);
    asked.push_back(r);
    return answer;
  }
  std::mutex mu;
  std::vector<platform::FileDialogRequest> asked;
  std::optional<std::vector<std::string>> answer;
};

class DialogTest : public PluginApp {
 protected:
  void start_with(std::shared_ptr<platform::FileDialog> dialog) {
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(plugins::dialog::make_dialog_plugin(std::move(dialog)));
    start(std::move(list));
  }
};

TEST_F(DialogTest, ChosenPathsCancelAndTheRequest) {
  auto scripted = std::make_shared<ScriptedDialog>();
  start_with(scripted);
  scripted->answer = std::vector<std::string>{"/home/u/Downloads/export.zip"};
  EXPECT_EQ(
      ok("plugin:dialog|open",
         {{"options", {{"title", "Import"}, {"filters", {{{"name", "Qarvo data export"}, {"extensions", {"zip"}}}}}}}}),
      "/home/u/Downloads/export.zip");
  scripted->answer = std::vector<std::string>{"/a", "/b"};
  // With "multiple" the answer is an array; without it, as above, a plain string.
  EXPECT_EQ(ok("plugin:dialog|open", {{"options", {{"multiple", true}}}}), Json::array({"/a", "/b"}));
  scripted->answer.reset();
  EXPECT_EQ(ok("plugin:dialog|save", {{"options", {{"defaultPath", "/home/u/backup.zip"}}}}), nullptr);
  EXPECT_EQ(error("plugin:dialog|message", {{"message", "hi"}}), "Command plugin:dialog|message not allowed by ACL");

  std::lock_guard lock(scripted->mu);
  // Three requests for four calls: the refused message never reached the dialog.
  ASSERT_EQ(scripted->asked.size(), 3u);
  EXPECT_EQ(scripted->asked[0].title, "Import");
  ASSERT_EQ(scripted->asked[0].filters.size(), 1u);
  EXPECT_EQ(scripted->asked[0].filters[0].name, "Qarvo data export");
  EXPECT_EQ(scripted->asked[0].filters[0].extensions, std::vector<std::string>{"zip"});
  EXPECT_EQ(scripted->asked[2].kind, platform::FileDialogRequest::Kind::save);
  EXPECT_EQ(scripted->asked[2].default_path, "/home/u/backup.zip");
}

TEST_F(DialogTest, TheStandInAnswersItsSettingAndAnEmptyOneCancels) {
  // The first setting answers open, the second save.
  start_with(platform::fixed_file_dialog(std::string("/tmp/in.zip"), std::string()));
  EXPECT_EQ(ok("plugin:dialog|open"), "/tmp/in.zip");
  EXPECT_EQ(ok("plugin:dialog|save"), nullptr);
}

TEST_F(DialogTest, WithoutADisplayTheChooserFailsAtOnce) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  start_with(platform::system_file_dialog());
  // A missing display is an error, so the page can tell it from a cancel, which answers null.
  EXPECT_EQ(error("plugin:dialog|save"), "no display for a file dialog");
}

}  // namespace
