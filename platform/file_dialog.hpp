#pragma once
// The desktop's file chooser for opening and saving, and a stand-in that answers a
// configured path, for tests and scripted runs.

#include "codec/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qarvo::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "zip"
};

struct FileDialogRequest {
  enum class Kind { open, save } kind = Kind::open;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;  // a folder, or for saving a file name in one
  bool multiple = false;
  bool directory = false;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Blocks until the user chose; the chosen paths, none when the dialog was cancelled.
  virtual codec::Result<std::optional<std::vector<std::string>>> ask(const FileDialogRequest& request) = 0;
};

// GTK's native chooser (the desktop portal's when there is one), shown from a GTK thread
// of its own; without a display every dialog fails with the reason.
std::shared_ptr<FileDialog> system_file_dialog();

// Answers `open` to every open dialog and `save` to every save dialog; an unset or empty
// answer is a cancelled dialog.
std::shared_ptr<FileDialog> fixed_file_dialog(std::optional<std::string> open, std::optional<std::string> save);

}  // namespace qarvo::platform
