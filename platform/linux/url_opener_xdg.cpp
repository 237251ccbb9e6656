/*
 * Opens a URL by searching the PATH directories for xdg-open and passing the URL to it as the one
 * argument of a detached process.
 */
#include "platform/url_opener.hpp"

#include "platform/child_process.hpp"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace qarvo::platform {

namespace {

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  // An unset PATH and an empty one both fall back to the three usual directories.
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    auto dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // An empty entry, as in "/a::/b", is skipped, although shells read it as the working
    // directory.
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

class XdgOpener final : public UrlOpener {
 public:
  codec::Status<std::string> open(std::string_view url) override {
    auto program = find_on_path("xdg-open");
    if (!program) return codec::fail(std::string("xdg-open was not found on the search path"));
    auto started = spawn_detached(*program, {std::string(url)}, environment_entries());
    if (!started) return codec::fail(started.error());
    // Success means the program was started, not that a page has opened.
    return codec::Done{};
  }
};

}  // namespace

std::shared_ptr<UrlOpener> system_url_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace qarvo::platform
