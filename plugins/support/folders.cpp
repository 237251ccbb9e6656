/*
 * Turns the base directory value a page sends into a folder path, by looking it up in one fixed
 * table whose rows give a number, a name and where the folder is kept.
 */
#include "plugins/support/folders.hpp"

#include <array>
#include <utility>

namespace qarvo::plugins {

namespace {

// Exactly one of the two pointers is set in each row, as the folders lie in two structs and a
// member pointer fits only its own.
struct Base {
  int number;
  std::string_view name;
  std::optional<std::filesystem::path> Folders::*direct;
  std::optional<std::filesystem::path> acl::ScopeFolders::*scoped;
};

constexpr std::array kBases = {
    Base{6, "Document", &Folders::documents, nullptr},
    Base{7, "Download", nullptr, &acl::ScopeFolders::download},
    Base{12, "Temp", &Folders::temp, nullptr},
    Base{13, "AppConfig", nullptr, &acl::ScopeFolders::app_config},
    Base{14, "AppData", nullptr, &acl::ScopeFolders::app_data},
    Base{15, "AppLocalData", nullptr, &acl::ScopeFolders::app_local_data},
    Base{16, "AppCache", nullptr, &acl::ScopeFolders::app_cache},
    Base{17, "AppLog", nullptr, &acl::ScopeFolders::app_log},
    Base{21, "Home", &Folders::home, nullptr},
};

}  // namespace

codec::Result<std::filesystem::path> base_folder(const Folders& folders, const shell::Json& base) {
  for (const auto& b : kBases) {
    bool named = (base.is_number_integer() && base.get<std::int64_t>() == b.number) ||
                 (base.is_string() && base.get_ref<const std::string&>() == b.name);
    if (!named) continue;
    // A row without direct must have scoped, or this would go through a null member pointer: 13
    // and "AppConfig" both reach folders.scope.app_config.
    const auto& folder = b.direct ? folders.*(b.direct) : folders.scope.*(b.scoped);
    if (!folder) return codec::fail("the " + std::string(b.name) + " folder is not known on this system");
    return *folder;
  }
  return codec::fail("unknown base directory " + shell::json_text(base));
}

}  // namespace qarvo::plugins
