#pragma once
// Showing a file in the desktop's file manager, selected in its folder: the
// org.freedesktop.FileManager1 service on the session bus where it is, else the
// folder opened with the default handler (no selection then).

#include "codec/result.hpp"
#include "platform/url_opener.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qarvo::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // `path` is absolute. The system's text for why nothing could be shown, on failure.
  virtual codec::Status<std::string> reveal(const std::filesystem::path& path) = 0;
};

// The session bus (or the bus at `bus_address`), falling back to `folder_opener` with
// the file's folder when no file manager answers there.
std::shared_ptr<FileManager> system_file_manager(std::shared_ptr<UrlOpener> folder_opener,
                                                 std::optional<std::string> bus_address = std::nullopt);

}  // namespace qarvo::platform
