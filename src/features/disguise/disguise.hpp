#pragma once
// The app disguise: the user's choice of a profile (or none), kept per user in
// <base>/qarvo/disguise/current and shared by the manager and every child instance;
// the main window's title and icon; and, through identity_sync, the app's identity on
// the desktop. Nothing is cached: the file is read each time.

#include "src/features/disguise/identity_sync.hpp"
#include "src/features/disguise/profiles.hpp"

#include "codec/result.hpp"
#include "platform/environment.hpp"
#include "shell/app.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app::disguise {

// What the disguise needs to know of the app and where it runs.
struct DisguiseSettings {
  std::string identifier;
  std::string product_name;
  // The main window's title without a disguise.
  std::string window_title;
  platform::EnvLookup env;
  std::optional<std::filesystem::path> exe;
};

// The app's own: the title configured for the first window (the product name when there
// is none), the process environment and the running executable.
DisguiseSettings app_settings(std::string_view identifier, std::string_view product_name,
                              const std::vector<shell::WindowConfig>& windows);

// <base>/qarvo/disguise; nothing is created.
std::filesystem::path disguise_dir(const platform::EnvLookup& env);

// The profile named by <dir>/current, trimmed of white space and matched exactly; a
// missing, unreadable or unexpected file is no disguise.
const DisguiseProfile* current_disguise(const std::filesystem::path& dir);

// The places of the settings' identity: the disguise folder, the settings store and the
// launcher folders.
IdentityPlaces identity_places(const DisguiseSettings& settings);

// Stores the choice (the profile's id in `current`, or no file), updates the main window
// when there is an app, then syncs the desktop identity. A choice that cannot be stored
// changes nothing else; the sync's failure leaves the choice and the window as they are.
codec::Status<> set_disguise(shell::App* app, const DisguiseSettings& settings, const DisguiseProfile* profile);

// The sync a start runs in the background; a failure becomes one "[disguise] could not
// restore ..." line on `err`.
void restore_disguise_on_start(const DisguiseSettings& settings, const DisguiseProfile* profile, std::ostream& err);

// The setup step's part, run on the window thread: a chosen disguise goes on the window
// at once and the desktop identity is rewritten on the blocking pool; without one, the
// real identity is restored there only while the settings store says a disguise still
// holds launchers (a restore that failed is tried again at every start).
std::function<void(shell::App&)> start_step(DisguiseSettings settings);

}  // namespace qarvo::app::disguise
