#pragma once
// The "opener" plugin: addresses handed to the desktop's handler for their scheme, and
// files shown in the desktop's file manager.
//   plugin:opener|open_url           {url}  -> null
//   plugin:opener|reveal_item_in_dir {path} -> null
// Only the schemes and hosts the permission table grants (mail, telephone, web, "geo:"
// and the image-search and map addresses) pass; others answer
// "Not allowed to open url <url>" and nothing is started. A file is shown only where the
// page may itself see or save files (the fs plugin's exists and write_file scopes: the
// app's folders less the web view's profile, and Downloads/Qarvo); another path, after
// normalisation, answers "forbidden path: <path>".

#include "platform/file_manager.hpp"
#include "platform/url_opener.hpp"
#include "plugins/acl/acl.hpp"
#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::opener {

struct OpenerOptions {
  std::shared_ptr<platform::UrlOpener> opener;
  std::shared_ptr<platform::FileManager> file_manager;
  acl::ScopeFolders folders;
};

std::unique_ptr<shell::Plugin> make_opener_plugin(OpenerOptions options);

}  // namespace qarvo::plugins::opener
