/*
 * Keeps the chosen disguise in a small file and carries it over to the window and the desktop
 * identity. set_disguise does this for a new choice, and start_step repeats it at launch from what
 * the file says. Both build the IdentityPlaces from the settings and leave the desktop part to
 * sync_disguise_identity. A null profile means no disguise throughout.
 */
#include "src/features/disguise/disguise.hpp"

#include "src/features/disguise/window.hpp"

#include "src/core/launch_context.hpp"

#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <iostream>
#include <optional>
#include <system_error>

namespace qarvo::app::disguise {

namespace fs = std::filesystem;

namespace {}  // namespace

DisguiseSettings app_settings(std::string_view identifier, std::string_view product_name,
                              const std::vector<shell::WindowConfig>& windows) {
  DisguiseSettings s;
  s.identifier = std::string(identifier);
  s.product_name = std::string(product_name);
  s.window_title = windows.empty() ? s.product_name : windows.front().title;
  s.env = platform::process_environment();
  s.exe = platform::current_executable_path();
  return s;
}

fs::path disguise_dir(const platform::EnvLookup& env) { return local_data_base_dir(env) / "qarvo" / "disguise"; }

const DisguiseProfile* current_disguise(const fs::path& dir) {
  auto read = platform::read_whole_file(dir / "current");
  if (!read) return nullptr;
  const std::string& text = *read;
  constexpr std::string_view blank = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blank);
  // A file of blanks alone must stop here, since substr would throw on npos. For "  abc\n", first
  // is 2 and last is 4, so three characters are looked up.
  if (first == std::string::npos) return nullptr;
  auto last = text.find_last_not_of(blank);
  return find_disguise_profile(std::string_view(text).substr(first, last - first + 1));
}

IdentityPlaces identity_places(const DisguiseSettings& settings) {
  IdentityPlaces places;
  places.identifier = settings.identifier;
  places.product_name = settings.product_name;
  places.exe = settings.exe;
  places.disguise_dir = disguise_dir(settings.env);
  // Without a store, registry stays empty and the sync updates only icon files and launchers.
  if (auto store = platform::RegistryStore::for_app(settings.env, settings.identifier)) places.registry = *store;
  places.launchers = platform::launcher_folders(settings.env);
  return places;
}

codec::Status<> set_disguise(shell::App* app, const DisguiseSettings& settings, const DisguiseProfile* profile) {
  const auto dir = disguise_dir(settings.env);
  const auto current = dir / "current";
  // The choice is stored before the window or launchers are touched, so a failure here returns
  // with both unchanged. With no profile the file is deleted, and ENOENT counts as success because
  // no file already means no disguise.
  if (profile) {
    if (int err = platform::create_private_dirs(dir); err != 0) return codec::fail(platform::os_error_text(err));
    if (int err = platform::write_private_file(current, profile->id); err != 0)
      return codec::fail(platform::os_error_text(err));
  } else if (::unlink(current.c_str()) != 0 && errno != ENOENT) {
    return codec::fail(platform::os_error_text(errno));
  }
  // A null app skips the window; the choice is still stored and the identity synced.
  if (app) apply_disguise_to_window(*app, settings, profile);
  return sync_disguise_identity(identity_places(settings), profile);
}

void restore_disguise_on_start(const DisguiseSettings& settings, const DisguiseProfile* profile, std::ostream& err) {
  auto synced = sync_disguise_identity(identity_places(settings), profile);
  if (synced) return;
  // A failed return to the real identity is thus reported as "could not restore none: ...", while
  // a profile's id appears in quotes.
  std::string which = profile ? "\"" + std::string(profile->id) + "\"" : std::string("none");
  err << "[disguise] could not restore " + which + ": " + synced.error() + "\n";
}

std::function<void(shell::App&)> start_step(DisguiseSettings settings) {
  return [settings = std::move(settings)](shell::App& app) {
    const DisguiseProfile* profile = current_disguise(disguise_dir(settings.env));
    if (profile) {
      apply_disguise_to_window(app, settings, profile);
    } else {
      auto store = platform::RegistryStore::for_app(settings.env, settings.identifier);
      // The key outlives a failed restore, because the sync deletes it only after the launchers
      // are updated. Finding it without a chosen disguise therefore means there is still work to
      // do; without it, the start leaves the launchers alone.
      if (!store || !store->key_exists(disguise_key(settings.identifier))) return;
    }
    // The job may outlive this step, so it takes its own copy of the settings.
    rt::post_blocking(app.runtime().blocking_executor(),
                      [settings, profile] { restore_disguise_on_start(settings, profile, std::cerr); });
  };
}

}  // namespace qarvo::app::disguise
