#include "plugins/opener/opener.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;

namespace {

// Records what would have been started instead of starting it.
class RecordingOpener final : public platform::UrlOpener {
 public:
  codec::Status<std::string> open(std::string_view url) override {
    std::lock_guard lock(mu);
    opened.emplace_back(url);
    if (url.find("fail") != std::string_view::npos) return codec::fail(std::string("No such file or directory"));
    return codec::Done{};
  }
  std::mutex mu;
  std::vector<std::string> opened;
};

class OpenerPluginTest : public PluginApp {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(plugins::opener::make_opener_plugin(recorder));
    start(std::move(list));
  }
  std::shared_ptr<RecordingOpener> recorder = std::make_shared<RecordingOpener>();
};

TEST_F(OpenerPluginTest, OpensOnlyTheGrantedSchemes) {
  for (const char* url : {"geo:52.37,4.89?q=Dam", "mailto:help@example.com", "tel:+31200000000",
                          "https://www.bing.com/images/search?q=x", "http://example.com/"})
    EXPECT_EQ(ok("plugin:opener|open_url", {{"url", url}}), nullptr) << url;
  for (const char* url : {"ftp://example.com/file", "file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                          "-oProxyCommand=x", ""})
    EXPECT_EQ(error("plugin:opener|open_url", {{"url", url}}), std::string("Not allowed to open url ") + url);
  EXPECT_EQ(error("plugin:opener|open_url", {{"url", "https://fail.example/"}}),
            "Failed to open url https://fail.example/: No such file or directory");
  std::lock_guard lock(recorder->mu);
  EXPECT_EQ(recorder->opened, (std::vector<std::string>{"geo:52.37,4.89?q=Dam", "mailto:help@example.com",
                                                        "tel:+31200000000", "https://www.bing.com/images/search?q=x",
                                                        "http://example.com/", "https://fail.example/"}));
}

}  // namespace
