#pragma once
// The app's identity on the desktop made to match a disguise, or the real identity:
// the icon files in the disguise folder, the app's launchers (desktop entries in the
// applications folder and on the desktop: their name, icon and file name), and the
// settings store's keys that say which launchers a disguise took over and under which
// name and icon the desktop shows the app (notifications read these).
//
// Everything here blocks on files; callers run it on the blocking pool.

#include "src/features/disguise/profiles.hpp"

#include "codec/result.hpp"
#include "platform/desktop_entries.hpp"
#include "platform/registry_store.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app::disguise {

// A launcher of the app carries the application identifier under this key, so it is
// still recognised after a disguise renamed it.
inline constexpr std::string_view kAppIdKey = "X-Qarvo-AppId";
// While a launcher wears a disguise's icon its own is kept here ("" when it had none),
// so the real identity gives it back.
inline constexpr std::string_view kRealIconKey = "X-Qarvo-Real-Icon";

// Where the app's identity lives, and what it is.
struct IdentityPlaces {
  std::string identifier;
  std::string product_name;
  std::optional<std::filesystem::path> exe;  // the running executable; none when unknown
  std::filesystem::path disguise_dir;
  std::optional<platform::RegistryStore> registry;  // none when the user has no folder for it
  std::vector<platform::LauncherFolder> launchers;
};

// What the launchers are given.
struct LauncherIdentity {
  std::string identifier;
  std::filesystem::path exe;
  std::string display_name;
  // The disguise's picture; none gives every launcher its own icon back.
  std::optional<std::filesystem::path> icon;
};

// "Software\<identifier>\Disguise": lists the launchers a disguise took over; while it
// exists, every start gives the real identity back until that succeeds.
std::string disguise_key(std::string_view identifier);

// The display name as a launcher's file stem: < > : " / \ | ? * and control characters
// (U+0000 to U+001F, U+007F to U+009F) become "-", trailing full stops and spaces go.
std::string launcher_file_stem(std::string_view display_name);

// A launcher is the app's when it carries the identifier or when the program it starts
// has the running executable's file name (letter case matters).
bool launcher_matches_app(const platform::DesktopEntry& entry, std::string_view identifier,
                          const std::filesystem::path& exe_file_name);

// Gives every launcher of the app in `folders` the display name and icon and, where the
// folder allows, the file name "<stem>.desktop". When that name is taken by another
// launcher of the app, this one goes; when it is taken by anything else, this one keeps
// its name. Launchers that cannot be read (not UTF-8, no [Desktop Entry]) or are not
// the app's are left exactly as they are. Answers the renamable launchers under their
// final paths, or the text of the first launcher that could not be saved or renamed
// (the ones before it keep their changes).
codec::Result<std::vector<std::filesystem::path>> update_launchers(const LauncherIdentity& identity,
                                                                   std::span<const platform::LauncherFolder> folders);

// Writes the profile's icons (and removes every other .png and .ico of the disguise
// folder), updates the launchers and then the settings store. With no profile the real
// identity is restored and the folder keeps no icon. A failure before the store is
// reached leaves the store untouched; failures in the store are passed over.
codec::Status<> sync_disguise_identity(const IdentityPlaces& places, const DisguiseProfile* profile);

}  // namespace qarvo::app::disguise
