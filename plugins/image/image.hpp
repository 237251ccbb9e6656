#pragma once
// The "image" plugin: pictures the page hands to the desktop (a tray icon, a menu
// item's icon), held as straight RGBA pixels under a rid until
// "plugin:resources|close" drops them.
//
// Page side (window.__QARVO_SHELL__.invoke("plugin:image|<command>", args)):
//   new        {rgba: bytes, width, height} -> rid   (exactly width * height * 4 bytes)
//   from_bytes {bytes: bytes}               -> rid   (an encoded PNG)
//   from_path  {path}                       -> rid   (a PNG file)
//   rgba       {rid}                        -> raw bytes, the pixels row by row
//   size       {rid}                        -> {width, height}
// Bytes are a list of numbers 0-255, or the call's framed raw body. Neither side may be
// 0 or above 8192 pixels, nor the picture above 16 Mi pixels. A file is read only where
// the page may read files itself (the fs plugin's read_file scopes: the app's folders
// less the web view's profile); another path answers "forbidden path: <path>".
// A rid of another kind or none answers "no image <rid>".

#include "platform/image_decoder.hpp"
#include "plugins/acl/acl.hpp"
#include "plugins/support/resources.hpp"
#include "shell/app.hpp"

#include <memory>
#include <optional>

namespace qarvo::plugins::image {

struct ImageOptions {
  std::shared_ptr<ResourceTable> resources;
  acl::ScopeFolders folders;
  // from_path refuses a larger file before reading it.
  std::uint64_t max_file_bytes = 64ull << 20;
};

std::unique_ptr<shell::Plugin> make_image_plugin(ImageOptions options);

// A copy of the picture `rid` names in `table`; none for another kind of rid or none.
std::optional<platform::RgbaImage> image_of(ResourceTable& table, std::uint64_t rid);

}  // namespace qarvo::plugins::image
