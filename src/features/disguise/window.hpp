#pragma once
// The disguise on the main window. The app's window shows its page's title and icons,
// so the disguise dresses the page: its title, and the disguise's picture in place of
// the page's own icon links (parked, not removed, so the real identity needs nothing
// but the page itself). Every document brings its own title and icons, so a plugin's
// script dresses each new document of the main window again as it loads.

#include "src/features/disguise/disguise.hpp"

#include "shell/app.hpp"

#include <memory>
#include <string>

namespace qarvo::app::disguise {

// The page script that dresses the current document for the profile (none: the real
// title and the page's own icons).
std::string window_script(const std::string& title, const DisguiseProfile* profile);

// The main window's title and icon for the profile, set on the window thread; without a
// main window nothing happens.
void apply_disguise_to_window(shell::App& app, const DisguiseSettings& settings, const DisguiseProfile* profile);

// The plugin "disguise": its script asks, in each new top document, for the chosen
// disguise ("plugin:disguise|window" answers {title, icon} or null) and dresses the
// document once parsed.
std::unique_ptr<shell::Plugin> window_plugin(DisguiseSettings settings);

}  // namespace qarvo::app::disguise
