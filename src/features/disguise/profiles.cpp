/*
 * The fixed table of disguises and the exact-match lookup into it. The array is a function static,
 * built on first use and never changed, so the pointers and spans handed out outlast their
 * callers.
 */
#include "src/features/disguise/profiles.hpp"

#include <array>

namespace qarvo::app::disguise {

std::span<const DisguiseProfile> disguise_profiles() {
  static const std::array<DisguiseProfile, 3> profiles = {
      DisguiseProfile{"calculator", "Calculator", detail::icon_file("calculator.ico"),
                      detail::icon_file("calculator.png")},
      DisguiseProfile{"notes", "Notes", detail::icon_file("notes.ico"), detail::icon_file("notes.png")},
      DisguiseProfile{"weather", "Weather", detail::icon_file("weather.ico"), detail::icon_file("weather.png")},
  };
  return profiles;
}

// An unlisted id, "default" included, gives null, which callers take as the real identity.
const DisguiseProfile* find_disguise_profile(std::string_view id) {
  for (const auto& p : disguise_profiles())
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace qarvo::app::disguise
