#pragma once
// The per-user settings store that stands in for the desktop registry: keys named by
// backslash-separated paths ("Software\Classes\AppUserModelId\<app id>"), each holding
// named text values. It is one JSON file of the user's own (mode 0600), replaced whole
// on every change, so a reader sees the store before or after a change, never half of
// it; changes from several processes are serialised by a lock file beside it.
//
// Other parts of the program read what the app's identity writes here: the display
// name and icon registered for the application ("DisplayName" and "IconUri" under
// `app_user_model_key`), for example for desktop notifications.

#include "codec/result.hpp"
#include "platform/environment.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::platform {

// Key path -> value name -> text.
using RegistryKeys = std::map<std::string, std::map<std::string, std::string>>;

class RegistryStore {
 public:
  explicit RegistryStore(std::filesystem::path file) : file_(std::move(file)) {}

  // <roaming app data>/<identifier>/registry.json (APPDATA, else $XDG_CONFIG_HOME,
  // else $HOME/.config), or why there is none.
  static codec::Result<RegistryStore> for_app(const EnvLookup& env, std::string_view identifier);

  const std::filesystem::path& file() const { return file_; }

  // Reads never fail: a missing or unreadable store holds no keys.
  bool key_exists(std::string_view key) const;
  std::optional<std::string> value(std::string_view key, std::string_view name) const;
  RegistryKeys keys() const;

  // Creates the key when it is missing.
  codec::Status<> create_key(std::string_view key);
  // Removes the key and every key below it; a missing key is no error.
  codec::Status<> delete_tree(std::string_view key);
  // Sets one value of an existing key; a missing key is an error, as the registry has it.
  codec::Status<> set_value(std::string_view key, std::string_view name, std::string_view text);

 private:
  // One locked read-change-write of the whole store. A store that cannot be decoded is
  // replaced: it holds nothing but what the program itself wrote and can write again.
  codec::Status<> update(const std::function<codec::Status<>(RegistryKeys&)>& change);

  std::filesystem::path file_;
};

// "Software\Classes\AppUserModelId\<identifier>": the display name and icon the
// desktop shows for the application.
std::string app_user_model_key(std::string_view identifier);

}  // namespace qarvo::platform
