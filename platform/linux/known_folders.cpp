/*
 * Works out per-user folders from environment variables, and for downloads also from the user's
 * user-dirs.dirs file. Each lookup tries its sources in a fixed order and takes the first that
 * gives a path, so the order of the lines is the precedence. Variables are read through the
 * caller's lookup function, and the resulting paths are neither created nor tested for existence.
 */
#include "platform/known_folders.hpp"

#include <fstream>
#include <system_error>

namespace qarvo::platform {

namespace fs = std::filesystem;

namespace {

// XDG variables that are empty count as unset (the XDG base-directory rule).
std::optional<fs::path> xdg(const EnvLookup& env, std::string_view name) {
  // Also used for HOME, so an empty HOME counts as unset in every lookup here.
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> home_sub(const EnvLookup& env, std::string_view sub) {
  auto home = xdg(env, "HOME");
  if (!home) return std::nullopt;
  return *home / fs::path(std::string(sub));
}

// XDG_DOWNLOAD_DIR from user-dirs.dirs: a line XDG_DOWNLOAD_DIR="$HOME/..." or an
// absolute path. Anything else is passed over.
std::optional<fs::path> user_dirs_download(const EnvLookup& env) {
  auto config = xdg(env, "XDG_CONFIG_HOME");
  if (!config) config = home_sub(env, ".config");
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::string line;
  constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
  while (std::getline(in, line)) {
    // The first line that starts with the key settles the matter: if its value is malformed, the
    // search ends and the caller falls back to Downloads under HOME.
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // The length test keeps a lone quote from passing as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    constexpr std::string_view home_prefix = "$HOME";
    if (value.starts_with(home_prefix)) {
      auto home = xdg(env, "HOME");
      if (!home) return std::nullopt;
      auto rest = value.substr(home_prefix.size());
      // Joining a path that starts with "/" would replace the home folder instead of extending it.
      // For "$HOME/Downloads" and a HOME of /home/u, rest goes from "/Downloads" to "Downloads",
      // giving /home/u/Downloads; a bare "$HOME" gives the home folder itself.
      if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      return rest.empty() ? *home : *home / rest;
    }
    if (!value.empty() && value.front() == '/') return fs::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

codec::Result<fs::path> known_folder(KnownFolder folder, const EnvLookup& env) {
  switch (folder) {
    case KnownFolder::local_app_data:
      if (auto v = env("LOCALAPPDATA")) return fs::path(*v);
      if (auto p = xdg(env, "XDG_DATA_HOME")) return *p;
      if (auto p = home_sub(env, ".local/share")) return *p;
      return codec::fail("no local application data folder: LOCALAPPDATA, XDG_DATA_HOME and HOME are unset");
    case KnownFolder::roaming_app_data:
      if (auto v = env("APPDATA")) return fs::path(*v);
      if (auto p = xdg(env, "XDG_CONFIG_HOME")) return *p;
      if (auto p = home_sub(env, ".config")) return *p;
      return codec::fail("no roaming application data folder: APPDATA, XDG_CONFIG_HOME and HOME are unset");
    case KnownFolder::downloads:
      if (auto p = user_dirs_download(env)) return *p;
      if (auto p = home_sub(env, "Downloads")) return *p;
      return codec::fail("no downloads folder: HOME is unset");
    case KnownFolder::cache:
      if (auto p = xdg(env, "XDG_CACHE_HOME")) return *p;
      if (auto p = home_sub(env, ".cache")) return *p;
      return codec::fail("no cache folder: XDG_CACHE_HOME and HOME are unset");
  }
  // Reached only by a value that matches no case above.
  return codec::fail("unknown folder");
}

// Unlike known_folder for local_app_data, this tries APPDATA before the XDG and HOME choices.
codec::Result<fs::path> find_per_user_base(const EnvLookup& env) {
  if (auto v = env("LOCALAPPDATA")) return fs::path(*v);
  if (auto v = env("APPDATA")) return fs::path(*v);
  if (auto p = xdg(env, "XDG_DATA_HOME")) return *p;
  if (auto p = home_sub(env, ".local/share")) return *p;
  return codec::fail(
      "no per-user data folder: LOCALAPPDATA, APPDATA, XDG_DATA_HOME and HOME are unset and the user has no home "
      "folder");
}

// Always gives some path: when no variable helps it is the current folder, or "." if even that
// can't be read.
fs::path per_user_base(const EnvLookup& env) {
  if (auto found = find_per_user_base(env)) return *found;
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (!ec) return cwd;
  return fs::path(".");
}

}  // namespace qarvo::platform
