#pragma once
// The built-in disguises: what the app can pass for instead of itself. There are
// exactly three and none can be added at run time; "default" names none of them (the
// app's real identity).

#include <cstdint>
#include <span>
#include <string_view>

namespace qarvo::app::disguise {

struct DisguiseProfile {
  std::string_view id;            // as stored in the `current` file and exchanged with the UI
  std::string_view display_name;  // shown instead of the product name
  // A Windows icon file: the picture at 16, 20, 24, 32, 40, 48, 64 and 256 pixels, each
  // stored as PNG.
  std::span<const std::uint8_t> ico;
  // The same picture as one 256 x 256 8-bit RGBA PNG.
  std::span<const std::uint8_t> png;
};

// calculator, notes, weather.
std::span<const DisguiseProfile> disguise_profiles();

// The profile whose id is exactly `id` (letter case matters), or none.
const DisguiseProfile* find_disguise_profile(std::string_view id);

namespace detail {
// The compiled-in artwork by file name ("notes.png"); empty for an unknown name.
std::span<const std::uint8_t> icon_file(std::string_view name);
}  // namespace detail

}  // namespace qarvo::app::disguise
