/*
 * Keeps a registry-like tree of keys and named text values in one JSON file in the app's data
 * folder. Reads load the file anew on each call and take no lock. Changes go through update, which
 * locks a file beside it, reloads, applies the change and replaces the file by a rename. The keys
 * are a flat map of full backslash-separated paths, so creating a key does not create its parents.
 */
#include "platform/registry_store.hpp"

#include "codec/json.hpp"
#include "platform/file_lock.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"

#include <optional>
#include <system_error>

namespace qarvo::platform {

namespace fs = std::filesystem;

namespace {

// A file that is missing, cannot be read or does not parse gives an empty set of keys.
RegistryKeys load(const fs::path& file) {
  auto text = read_whole_file(file);
  if (!text) return {};
  auto keys = codec::json::read<RegistryKeys>(*text);
  if (!keys) return {};
  return std::move(*keys);
}

// The character after root must be a backslash, so Software\App covers Software\App\Run but not
// Software\Apple. The root itself is not below itself, which is why delete_tree tests for equality
// too.
bool below(std::string_view key, std::string_view root) {
  return key.size() > root.size() && key.starts_with(root) && key[root.size()] == '\\';
}

}  // namespace

codec::Result<RegistryStore> RegistryStore::for_app(const EnvLookup& env, std::string_view identifier) {
  auto folder = known_folder(KnownFolder::roaming_app_data, env);
  if (!folder) return codec::fail(folder.error());
  return RegistryStore(*folder / std::string(identifier) / "registry.json");
}

bool RegistryStore::key_exists(std::string_view key) const { return load(file_).contains(std::string(key)); }

std::optional<std::string> RegistryStore::value(std::string_view key, std::string_view name) const {
  auto keys = load(file_);
  auto k = keys.find(std::string(key));
  if (k == keys.end()) return std::nullopt;
  auto v = k->second.find(std::string(name));
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

RegistryKeys RegistryStore::keys() const { return load(file_); }

codec::Status<> RegistryStore::create_key(std::string_view key) {
  return update([&](RegistryKeys& keys) -> codec::Status<> {
    keys.try_emplace(std::string(key));
    return codec::Done{};
  });
}

codec::Status<> RegistryStore::delete_tree(std::string_view key) {
  return update([&](RegistryKeys& keys) -> codec::Status<> {
    std::erase_if(keys, [&](const auto& entry) { return entry.first == key || below(entry.first, key); });
    return codec::Done{};
  });
}

codec::Status<> RegistryStore::set_value(std::string_view key, std::string_view name, std::string_view text) {
  return update([&](RegistryKeys& keys) -> codec::Status<> {
    auto k = keys.find(std::string(key));
    if (k == keys.end()) return codec::fail("the key " + std::string(key) + " does not exist");
    k->second.insert_or_assign(std::string(name), std::string(text));
    return codec::Done{};
  });
}

codec::Status<> RegistryStore::update(const std::function<codec::Status<>(RegistryKeys&)>& change) {
  if (int err = create_private_dirs(file_.parent_path()); err != 0) return codec::fail(os_error_text(err));
  auto lock_file = file_;
  lock_file += ".lock";
  int lock_error = 0;
  auto lock = FileLock::acquire(lock_file, lock_error);
  if (!lock) return codec::fail(os_error_text(lock_error));
  // Loaded once the lock is held, so the change builds on what the last writer left instead of
  // overwriting it.
  auto keys = load(file_);
  auto before = keys;
  // A failed change returns before the write, so the file keeps its contents.
  if (auto changed = change(keys); !changed) return changed;
  // A change that changes nothing leaves the file as it is.
  std::error_code ec;
  if (keys == before && fs::exists(file_, ec)) return codec::Done{};
  if (int err = write_private_file(file_, codec::json::write(keys)); err != 0) return codec::fail(os_error_text(err));
  return codec::Done{};
}

std::string app_user_model_key(std::string_view identifier) {
  return "Software\\Classes\\AppUserModelId\\" + std::string(identifier);
}

}  // namespace qarvo::platform
