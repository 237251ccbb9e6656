#pragma once
// Per-user folders. Every lookup of a well-known folder goes through this one
// resolver, so the data, configuration, download and cache folders agree across the
// whole program.

#include "codec/result.hpp"
#include "platform/environment.hpp"

#include <filesystem>
#include <string>

namespace qarvo::platform {

enum class KnownFolder {
  local_app_data,    // LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share
  roaming_app_data,  // APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config
  downloads,         // XDG_DOWNLOAD_DIR of the XDG user dirs, else $HOME/Downloads
  cache,             // $XDG_CACHE_HOME, else $HOME/.cache
};

// The folder, or the reason it cannot be resolved. Nothing is created.
codec::Result<std::filesystem::path> known_folder(KnownFolder folder, const EnvLookup& env);

// The per-user base folder under which the program keeps its instances: LOCALAPPDATA
// when set (even empty), else APPDATA when set, else $XDG_DATA_HOME, else
// $HOME/.local/share, else the current working directory, else ".". The Windows
// variables come first so a test or a portable set-up can point the program anywhere.
std::filesystem::path per_user_base(const EnvLookup& env);
// The same without the last two fallbacks: the reason when none of the variables
// names a folder, so the program never keeps its data in whatever folder it was
// started from.
codec::Result<std::filesystem::path> find_per_user_base(const EnvLookup& env);

}  // namespace qarvo::platform
