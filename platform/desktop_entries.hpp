#pragma once
// The desktop's launchers: freedesktop.org desktop entries ("*.desktop" files) in the
// user's applications folder and on the desktop. A launcher is read and rewritten as
// text, line by line, so every line a change does not touch (comments, other groups,
// localised keys, unknown keys) stays exactly as it was.

#include "codec/result.hpp"
#include "platform/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::platform {

// A folder the user's launchers lie in, and whether a launcher there may get a new file
// name (its file name is only part of its identity where nothing else refers to it).
struct LauncherFolder {
  std::filesystem::path path;
  bool descend = true;  // its direct sub-folders too
  bool renamable = true;
};

// The applications folder ($XDG_DATA_HOME/applications, else
// $HOME/.local/share/applications), then the desktop folder (XDG_DESKTOP_DIR of
// user-dirs.dirs, else $HOME/Desktop). A dock's pinned launchers are not files of their
// own (the desktop keeps their desktop-file ids in its settings), so no folder stands
// for them. A folder that cannot be worked out is left out.
std::vector<LauncherFolder> launcher_folders(const EnvLookup& env);

// Every entry of `folder` whose extension is "desktop" in any letter case, and with
// `descend` those of each direct sub-folder in its place (never deeper), in the order the
// system lists them. Folders and entries that cannot be read give nothing.
std::vector<std::filesystem::path> find_desktop_entries(const std::filesystem::path& folder, bool descend);

class DesktopEntry {
 public:
  // The file must be UTF-8 text with a "[Desktop Entry]" group.
  static codec::Result<DesktopEntry> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  // A key of the "[Desktop Entry]" group, unlocalised, with its escapes (\s \n \t \r \\)
  // undone.
  std::optional<std::string> get(std::string_view key) const;
  // Replaces the key's line, or adds one at the end of the group; the value is escaped.
  void set(std::string_view key, std::string_view value);
  void remove(std::string_view key);

  // The program Exec= starts: its first word with the entry's quoting undone.
  std::optional<std::string> exec_program() const;

  // Rewrites the file in place: a new file beside it is renamed over it, so the desktop
  // never reads half a launcher, and then gets the old file's mode.
  codec::Status<> save() const;

 private:
  DesktopEntry(std::filesystem::path path, std::vector<std::string> lines, bool final_newline)
      : path_(std::move(path)), lines_(std::move(lines)), final_newline_(final_newline) {}
  // The range of lines of the main group: [first, end).
  std::pair<std::size_t, std::size_t> main_group() const;
  std::optional<std::size_t> find(std::string_view key) const;

  std::filesystem::path path_;
  std::vector<std::string> lines_;
  bool final_newline_ = true;
};

}  // namespace qarvo::platform
