#pragma once
// The "fs" plugin, and the "resources" plugin that closes the files it opens.
//
// Page side (window.__QARVO_SHELL__.invoke), paths absolute or relative to
// options.baseDir (see plugins/support/folders.hpp):
//   plugin:fs|exists          {path, options?}                      -> bool
//   plugin:fs|read_file       {path, options?}                      -> raw bytes
//   plugin:fs|read_text_file  {path, options?}                      -> text
//   plugin:fs|read_dir        {path, options?}                      -> [{name, isFile, isDirectory, isSymlink}]
//   plugin:fs|stat, lstat     {path, options?}                      -> {isFile, isDirectory, isSymlink, size, mtime}
//   plugin:fs|mkdir           {path, options?: {recursive, baseDir}} -> null
//   plugin:fs|write_file      {path, data: bytes, options?: {append, create, baseDir}} -> null
//   plugin:fs|write_text_file {path, data: text, options?}          -> null
//   plugin:fs|remove          {path, options?: {recursive, baseDir}} -> null
//   plugin:fs|rename          {oldPath, newPath, options?: {oldPathBaseDir, newPathBaseDir}} -> null
//   plugin:fs|copy_file       {fromPath, toPath, options?: {fromPathBaseDir, toPathBaseDir}} -> null
//   plugin:fs|open            {path, options?: {read, write, append, truncate, create, createNew, baseDir}} -> rid
//   plugin:fs|create          {path, options?}                      -> rid (read and write, emptied)
//   plugin:fs|write           {rid, data: bytes}                    -> bytes written
//   write and write_file also take their bytes framed behind the other arguments (a raw
//   payload, see shell::unframe_call), so large writes never travel as lists of numbers
//   plugin:fs|read            {rid, len}                            -> raw bytes, at most len; empty at the end
//   plugin:fs|seek            {rid, offset, whence: 0 start | 1 current | 2 end} -> the new position
//   plugin:fs|fstat           {rid}                                 -> as stat
//   plugin:fs|ftruncate       {rid, len?}                           -> null
//   plugin:fs|truncate        {path, len?, options?}                -> null
//   plugin:fs|read_text_file_lines      {path, options?}            -> rid
//   plugin:fs|read_text_file_lines_next {rid}                       -> the next line without its
//                                  line break, or null at the end (the reader is then closed)
//   plugin:fs|watch           {paths: [path], options?: {baseDir, recursive}, onEvent: channel} -> rid
//                                  the channel gets {kind: "create" | "modify" | "remove" |
//                                  "rename" | "attributes", paths: [absolute path]}, a rename
//                                  with the old and the new path
//   plugin:fs|unwatch         {rid}                                 -> null
//   plugin:resources|close    {rid}                                 -> null (a file, a line reader, a watch,
//                                  or any other plugin's rid in the same table)
//
// Every path is normalised (links resolved) and checked against the command's scopes
// before anything is touched; the normalised path is what is then used. A refused path
// answers "forbidden path: <path>". A recursive watch reports nothing from, and never
// looks into, a folder outside the scopes (the web view's profile below the app data).

#include "plugins/support/folders.hpp"
#include "plugins/support/resources.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <memory>

namespace qarvo::plugins::fs {

struct FsOptions {
  Folders folders;
  // read_file, read_text_file, read and one line of read_text_file_lines refuse more
  // than this rather than fill memory.
  std::uint64_t max_read_bytes = 256ull << 20;
  // The rids it hands out; shared with the other plugins that hand out rids, so that
  // "resources|close" closes theirs too. A table of its own when unset.
  std::shared_ptr<ResourceTable> resources;
};

// Both plugins share the table of open files.
std::pair<std::unique_ptr<shell::Plugin>, std::unique_ptr<shell::Plugin>> make_fs_plugins(FsOptions options);

}  // namespace qarvo::plugins::fs
