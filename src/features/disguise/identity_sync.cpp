/*
 * Makes the app's desktop identity follow a disguise profile, or puts the real one back when there
 * is none. sync_disguise_identity first renews the icon files, then has update_launchers rewrite
 * the app's desktop entries, and last records the result in the settings store. The launchers come
 * before the store because their failure ends the sync, and the record left in the store is what
 * makes a later start try again. The original icon is kept inside each launcher, so a restore
 * needs no other source for it.
 */
#include "src/features/disguise/identity_sync.hpp"

#include "codec/text.hpp"
#include "platform/private_files.hpp"

#include <system_error>

namespace qarvo::app::disguise {

namespace fs = std::filesystem;

namespace {

// Gives the system's message with its number, such as "No such file or directory (os error 2)" on
// Linux.
std::string os_text(int err) { return std::system_category().message(err) + " (os error " + std::to_string(err) + ")"; }

std::string as_text(const fs::path& p) { return codec::text::utf8_lossy(p.string()); }

bool is_icon_file(const fs::path& p) {
  auto ext = p.extension().string();
  // Folds ASCII letters only, so "A.PNG" counts as an icon as well.
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".png" || ext == ".ico";
}

// The real icon is saved only if none is saved yet. With Icon=a, a first disguise saves a and a
// second leaves that in place; saving again would keep the first disguise's icon as the real one.
// An empty saved value means that there was no Icon line, so the restore removes it. The name
// needs no saving, as the caller passes the real one.
void dress(platform::DesktopEntry& entry, const LauncherIdentity& identity) {
  entry.set("Name", identity.display_name);
  if (identity.icon) {
    if (!entry.get(kRealIconKey)) entry.set(kRealIconKey, entry.get("Icon").value_or(""));
    entry.set("Icon", as_text(*identity.icon));
  } else if (auto real = entry.get(kRealIconKey)) {
    if (real->empty()) entry.remove("Icon");
    else entry.set("Icon", *real);
    entry.remove(kRealIconKey);
  }
}

}  // namespace

// start_step looks for this same key to decide whether a restore is due, so both sides must build
// it here.
std::string disguise_key(std::string_view identifier) { return "Software\\" + std::string(identifier) + "\\Disguise"; }

// Turns a display name into a file name: control characters and those Windows forbids become '-',
// and trailing dots and spaces go. "A/B: C." becomes "A-B- C". The result can be empty, as for
// "...", and update_launchers then keeps the old file name.
std::string launcher_file_stem(std::string_view display_name) {
  // Only whole UTF-8 sequences are looked at, so the C1 controls (two bytes each) are
  // found and no other character is cut.
  std::string out;
  for (std::size_t i = 0; i < display_name.size();) {
    auto c = static_cast<unsigned char>(display_name[i]);
    // Takes the sequence length from the lead byte; a stray continuation byte counts as one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off at the end of the name is shortened to what is left, so the look at the
    // next byte below stays inside the string.
    len = std::min(len, display_name.size() - i);
    bool control = c < 0x20 || c == 0x7F;
    if (len == 2 && c == 0xC2) {
      auto next = static_cast<unsigned char>(display_name[i + 1]);
      control = next >= 0x80 && next <= 0x9F;
    }
    if (control || (len == 1 && std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos))
      out.push_back('-');
    else out.append(display_name.substr(i, len));
    i += len;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out;
}

bool launcher_matches_app(const platform::DesktopEntry& entry, std::string_view identifier,
                          const fs::path& exe_file_name) {
  // A matching id is enough, but a missing or different one does not rule the entry out: the
  // program's file name is compared next, without its folder.
  if (auto id = entry.get(kAppIdKey); id && *id == identifier) return true;
  auto program = entry.exec_program();
  if (!program || program->empty()) return false;
  return fs::path(*program).filename() == exe_file_name;
}

// Dresses each of the app's launchers and, where the folder allows it, renames the file after the
// display name. The result lists launchers from renamable folders only. The first failed save or
// rename ends the run, and launchers handled before it keep their changes.
codec::Result<std::vector<fs::path>> update_launchers(const LauncherIdentity& identity,
                                                      std::span<const platform::LauncherFolder> folders) {
  struct Candidate {
    fs::path path;
    bool renamable;
  };
  // The paths are gathered before any file is renamed, so that a launcher does not turn up again
  // under its new name during the search.
  std::vector<Candidate> candidates;
  for (const auto& folder : folders)
    for (auto& path : platform::find_desktop_entries(folder.path, folder.descend))
      candidates.push_back({std::move(path), folder.renamable});

  const auto exe_name = identity.exe.filename();
  const auto stem = launcher_file_stem(identity.display_name);
  auto ours = [&](const platform::DesktopEntry& e) { return launcher_matches_app(e, identity.identifier, exe_name); };

  std::vector<fs::path> report;
  for (const auto& candidate : candidates) {
    auto entry = platform::DesktopEntry::open(candidate.path);
    if (!entry || !ours(*entry)) continue;
    dress(*entry, identity);
    if (auto saved = entry->save(); !saved) return codec::fail(saved.error());
    if (!candidate.renamable) continue;

    const auto target = candidate.path.parent_path() / (stem + ".desktop");
    if (stem.empty() || target == candidate.path) {
      report.push_back(candidate.path);
      continue;
    }
    std::error_code ec;
    // Does not follow links, so a dangling symbolic link still counts as a taken name. If the
    // status cannot be read, the rename is tried and reports its own error.
    const auto there = fs::symlink_status(target, ec);
    // The target may be this very file under another spelling (a folder that ignores
    // letter case: "qarvo.desktop" against "Qarvo.desktop"), which is renamed, never
    // deleted as a duplicate of itself.
    std::error_code same_ec;
    if (ec || !fs::exists(there) || fs::equivalent(candidate.path, target, same_ec)) {
      std::error_code rename_ec;
      fs::rename(candidate.path, target, rename_ec);
      if (rename_ec) return codec::fail(os_text(rename_ec.value()));
      report.push_back(target);
      continue;
    }
    auto other = platform::DesktopEntry::open(target);
    if (other && ours(*other)) {
      // Another launcher of the app already has the name: this one is a duplicate.
      std::error_code remove_ec;
      fs::remove(candidate.path, remove_ec);
      report.push_back(target);
    } else {
      // The name belongs to a file that is not known to be the app's, so that file is left alone
      // and this launcher, already dressed, keeps its old file name.
      report.push_back(candidate.path);
    }
  }
  return report;
}

codec::Status<> sync_disguise_identity(const IdentityPlaces& places, const DisguiseProfile* profile) {
  // The launchers are matched by the executable's name, so without it the sync stops before
  // anything is touched.
  if (!places.exe) return codec::fail("the path of the running executable is unknown");
  const auto& dir = places.disguise_dir;
  std::optional<fs::path> ico, png;
  if (profile) {
    ico = dir / (std::string(profile->id) + ".ico");
    png = dir / (std::string(profile->id) + ".png");
  }

  std::error_code ec;
  // The error-code forms keep a missing folder from throwing; the loop then simply does not run.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    // Without a profile, ico and png are empty and equal no path, so all icon files in the folder
    // go. The "current" file has no icon extension and stays.
    if (!is_icon_file(p) || p == ico || p == png) continue;
    std::error_code remove_ec;
    fs::remove(p, remove_ec);
  }
  if (profile) {
    if (int err = platform::create_private_dirs(dir); err != 0) return codec::fail(os_text(err));
    auto bytes = [](std::span<const std::uint8_t> b) {
      return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    if (int err = platform::write_private_file(*ico, bytes(profile->ico)); err != 0) return codec::fail(os_text(err));
    if (int err = platform::write_private_file(*png, bytes(profile->png)); err != 0) return codec::fail(os_text(err));
  }

  // An empty png is what tells dress to put the saved icon back.
  LauncherIdentity identity{places.identifier, *places.exe,
                            profile ? std::string(profile->display_name) : places.product_name, png};
  codec::Result<std::vector<fs::path>> report = std::vector<fs::path>{};
  try {
    report = update_launchers(identity, places.launchers);
  } catch (...) {
    return codec::fail("the shortcut update crashed");
  }
  // Returning before the store is touched keeps the disguise key of a failed restore, which
  // start_step looks for at the next launch.
  if (!report) return codec::fail(report.error());
  if (!places.registry) return codec::Done{};

  // The settings store is best effort: the launchers are what the user sees.
  auto registry = *places.registry;
  // The key is deleted whole and then rebuilt, so no old values remain: going from three launchers
  // to one would otherwise leave Shortcut1 and Shortcut2 behind. With no profile, or no launcher
  // reported, it stays deleted.
  const auto key = disguise_key(places.identifier);
  (void)registry.delete_tree(key);
  if (profile && !report->empty() && registry.create_key(key)) {
    for (std::size_t i = 0; i < report->size(); ++i)
      (void)registry.set_value(key, "Shortcut" + std::to_string(i), as_text((*report)[i]));
  }
  const auto model_key = platform::app_user_model_key(places.identifier);
  if (!profile) {
    (void)registry.delete_tree(model_key);
  } else if (registry.create_key(model_key)) {
    (void)registry.set_value(model_key, "DisplayName", profile->display_name);
    (void)registry.set_value(model_key, "IconUri", as_text(*png));
  }
  // The key is named after the real product name even under a disguise, so the restore finds the
  // same entry. It is updated only if it exists.
  const auto uninstall_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + places.product_name;
  if (registry.key_exists(uninstall_key)) {
    (void)registry.set_value(uninstall_key, "DisplayName", identity.display_name);
    (void)registry.set_value(uninstall_key, "DisplayIcon",
                             profile ? as_text(*ico) : "\"" + as_text(*places.exe) + "\"");
  }
  return codec::Done{};
}

}  // namespace qarvo::app::disguise
