#pragma once
// The folders a page may name as the base of a relative path ("baseDir"), by the
// base directory numbers the page library uses or by name, shared by the fs and path
// plugins so both resolve a base the same way.

#include "codec/result.hpp"
#include "plugins/acl/acl.hpp"
#include "shell/ipc.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace qarvo::plugins {

struct Folders {
  acl::ScopeFolders scope;  // the app's folders, the Downloads folder, the web view's profile
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> documents;
  std::optional<std::filesystem::path> temp;
};

// The folder a "baseDir" value names: a number (6 Document, 7 Download, 12 Temp,
// 13 AppConfig, 14 AppData, 15 AppLocalData, 16 AppCache, 17 AppLog, 21 Home) or the
// same names as text ("AppData"). Refuses other values and folders not known here.
codec::Result<std::filesystem::path> base_folder(const Folders& folders, const shell::Json& base);

}  // namespace qarvo::plugins
