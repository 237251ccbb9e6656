/*
 * Keeps the chosen disguise as a profile id in a small file and carries that choice to the main
 * window and to the identity the system shows for the app. set_disguise stores the choice first,
 * then repaints the window, then syncs the identity, so a later step can fail with the choice
 * already stored. start_step gives back a launch step that reads the stored id and repeats the
 * last two steps, with the sync posted to a blocking executor. Throughout, a null profile means no
 * disguise.
 */
#include "src/app_disguise/disguise.hpp"

#include "src/api/launch_context.hpp"

#include "platform/private_files.hpp"
#include "platform/process.hpp"

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <iostream>
#include <optional>
#include <system_error>

namespace qarvo::app::disguise {

namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::system_category().message(err) + " (os error " + std::to_string(err) + ")"; }

// The whole file, or none when it cannot be read (a folder in its place included:
// libstdc++'s stream buffers throw on that instead of failing).
std::optional<std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  bool ok = true;
  while (true) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A read error drops what was gathered so far, so a caller gets the whole text or none, never a
  // cut-off id.
  if (!ok) return std::nullopt;
  return text;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out.push_back(k[(n >> 18) & 63]);
    out.push_back(k[(n >> 12) & 63]);
    // A missing second or third byte counts as zero bits and its place is filled with '='. The
    // single byte 0x4D gives indexes 19 and 16, so the output is "TQ==".
    out.push_back(i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? k[n & 63] : '=');
  }
  return out;
}

// Puts the disguise's picture in place of the page's own icons, or gives them back.
// The page's links are parked (rel changed, the old one kept beside it) rather than
// removed, so the real identity needs nothing but the page itself. A document still
// loading gets the title and icon again once parsed, since its own <title> and links
// come after this script.
std::string window_script(const std::string& title, const DisguiseProfile* profile) {
  // Without a profile this stays null and is written as JavaScript null, which sends the script
  // down the branch that restores the parked links.
  nlohmann::json icon = nullptr;
  if (profile) icon = "data:image/png;base64," + base64(profile->png);
  // Running apply twice does no harm to the saved values: a parked link's rel is the single word
  // x-parked-icon, which the selector no longer matches, so data-qarvo-rel keeps the original. The
  // script's own link is skipped because it would match too. The title is embedded as a JSON
  // string, with quotes escaped and invalid UTF-8 replaced instead of throwing.
  return "(function(title,icon){function apply(){"
         "var ours=document.getElementById('__qarvo_disguise_icon');"
         "if(icon){document.querySelectorAll('link[rel~=\"icon\"]').forEach(function(l){"
         "if(l!==ours){l.setAttribute('data-qarvo-rel',l.rel);l.rel='x-parked-icon';}});"
         "if(!ours){ours=document.createElement('link');ours.id='__qarvo_disguise_icon';ours.rel='icon';"
         "(document.head||document.documentElement).appendChild(ours);}"
         "ours.type='image/png';ours.href=icon;}"
         "else{if(ours)ours.remove();document.querySelectorAll('link[data-qarvo-rel]').forEach(function(l){"
         "l.rel=l.getAttribute('data-qarvo-rel');l.removeAttribute('data-qarvo-rel');});}}"
         "apply();if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',"
         "function(){document.title=title;apply();});})(" +
         nlohmann::json(title).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "," + icon.dump() +
         ");";
}

}  // namespace

DisguiseSettings app_settings(std::string_view identifier, std::string_view product_name,
                              const std::vector<shell::WindowConfig>& windows) {
  DisguiseSettings s;
  s.identifier = std::string(identifier);
  s.product_name = std::string(product_name);
  // An empty title on the first window is kept here; apply_disguise_to_window falls back to the
  // product name.
  s.window_title = windows.empty() ? s.product_name : windows.front().title;
  s.env = platform::process_environment();
  s.exe = platform::current_executable_path();
  return s;
}

fs::path disguise_dir(const platform::EnvLookup& env) { return local_data_base_dir(env) / "qarvo" / "disguise"; }

const DisguiseProfile* current_disguise(const fs::path& dir) {
  auto read = read_whole(dir / "current");
  if (!read) return nullptr;
  const std::string& text = *read;
  constexpr std::string_view blank = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blank);
  if (first == std::string::npos) return nullptr;
  auto last = text.find_last_not_of(blank);
  // Only the outer blanks are cut, so an id followed by a newline still matches: for "ab\n" first
  // is 0 and last is 1, which gives length 2.
  return find_disguise_profile(std::string_view(text).substr(first, last - first + 1));
}

IdentityPlaces identity_places(const DisguiseSettings& settings) {
  IdentityPlaces places;
  places.identifier = settings.identifier;
  places.product_name = settings.product_name;
  places.exe = settings.exe;
  places.disguise_dir = disguise_dir(settings.env);
  // With no store for this app, places.registry keeps its default value.
  if (auto store = platform::RegistryStore::for_app(settings.env, settings.identifier)) places.registry = *store;
  places.launchers = platform::launcher_folders(settings.env);
  return places;
}

void apply_disguise_to_window(shell::App& app, const DisguiseSettings& settings, const DisguiseProfile* profile) {
  std::string title = profile ? std::string(profile->display_name) : settings.window_title;
  if (title.empty()) title = settings.product_name;
  // The title and script are built before queuing, so the lambda holds its own copies and does not
  // need the profile. It holds app by reference, so app must outlive it. The web view is looked up
  // only when the lambda runs, and nothing happens if there is none.
  app.run_on_window_thread([&app, title, script = window_script(title, profile)] {
    auto main = app.webview("main");
    if (!main) return;
    main->set_title(title);
    main->evaluate_script(script);
  });
}

codec::Status<> set_disguise(shell::App* app, const DisguiseSettings& settings, const DisguiseProfile* profile) {
  const auto dir = disguise_dir(settings.env);
  const auto current = dir / "current";
  if (profile) {
    // Both helpers answer 0 for success and otherwise an error number, which os_text turns into
    // the message. The folder has to exist before the file is written.
    if (int err = platform::create_private_dirs(dir); err != 0) return codec::fail(os_text(err));
    if (int err = platform::write_private_file(current, profile->id); err != 0) return codec::fail(os_text(err));
  } else if (::unlink(current.c_str()) != 0 && errno != ENOENT) {
    // ENOENT does not get here: clearing a disguise that was never stored counts as done.
    return codec::fail(os_text(errno));
  }
  // Without an app there is no window to change, but the stored choice and the identity are still
  // updated.
  if (app) apply_disguise_to_window(*app, settings, profile);
  return sync_disguise_identity(identity_places(settings), profile);
}

void restore_disguise_on_start(const DisguiseSettings& settings, const DisguiseProfile* profile, std::ostream& err) {
  auto synced = sync_disguise_identity(identity_places(settings), profile);
  if (synced) return;
  std::string which = profile ? "\"" + std::string(profile->id) + "\"" : std::string("none");
  // Nobody waits for an answer at launch, so a failure only becomes one line of text, with the id
  // in quotes or the word none.
  err << "[disguise] could not restore " + which + ": " + synced.error() + "\n";
}

std::function<void(shell::App&)> start_step(DisguiseSettings settings) {
  return [settings = std::move(settings)](shell::App& app) {
    const DisguiseProfile* profile = current_disguise(disguise_dir(settings.env));
    if (profile) {
      apply_disguise_to_window(app, settings, profile);
    } else {
      // With no disguise chosen there is work only if the registry still holds the disguise key,
      // so an ordinary launch ends here without a sync.
      auto store = platform::RegistryStore::for_app(settings.env, settings.identifier);
      if (!store || !store->key_exists(disguise_key(settings.identifier))) return;
    }
    // The job runs after this step has returned, so it takes a copy of the settings; the profile
    // is only a pointer and must stay valid until then.
    boost::asio::post(app.runtime().blocking_executor(),
                      [settings, profile] { restore_disguise_on_start(settings, profile, std::cerr); });
  };
}

}  // namespace qarvo::app::disguise
