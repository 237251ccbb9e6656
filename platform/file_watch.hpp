#pragma once
// Changes in folders and files as the kernel reports them (inotify on Linux), handed to
// a callback on the watch's own thread until the watch is destroyed.

#include "codec/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace qarvo::platform {

struct FileChange {
  // `rename`: paths holds the old and the new path when both lie in the watch;
  // otherwise a move out is a `remove` and a move in a `create`.
  enum class Kind { create, modify, remove, rename, attributes };
  Kind kind;
  std::vector<std::filesystem::path> paths;
};

struct FileWatchOptions {
  // Every sub-folder too, those made while watching included.
  bool recursive = false;
  // Whether a path is reported and, for a folder, looked into. Always asked before a
  // sub-folder is watched, so a caller's scope keeps the watch out of other folders.
  std::function<bool(const std::filesystem::path&)> admit;
};

// Stops on destruction; the callback is not called once the destructor returns.
class FileWatch {
 public:
  virtual ~FileWatch() = default;
};

// Watches each of `paths`: a folder reports changes to its entries, a file its own.
// Symbolic links below a watched folder are reported but never followed. The changes
// read together reach `on_change` in one call.
codec::Result<std::unique_ptr<FileWatch>> watch_files(const std::vector<std::filesystem::path>& paths,
                                                      FileWatchOptions options,
                                                      std::function<void(std::vector<FileChange>)> on_change);

}  // namespace qarvo::platform
