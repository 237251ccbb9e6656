/*
 * Assembles the application's built-in configuration from constants: identity, main window, page
 * security policy, plugin settings and the version split into its parts. generate_context fills
 * the config first, because the package details are made from its product name and version. It
 * checks some of the values on the way, and a bad one ends the program through defect, so callers
 * get no error to handle. The UI files come in as a provider, either the caller's or a new one
 * over the embedded table.
 */
#include "context/context.hpp"

#include "context/assets.hpp"
#include "context/plugins.hpp"
#include "qarvo_version.hpp"

#include <cstdlib>
#include <iostream>

namespace qarvo::context {

namespace {

// Hosts the page may reach directly. The service's API and media hosts are missing
// on purpose: the UI reaches them only through native commands and the media scheme;
// so are the basemap's, the geocoder's and the IP-location service's hosts, which the
// page asks through the HTTP plugin (the map's worker is one of the page's own files).
constexpr std::string_view code_host_api = "https://api.github.com";
constexpr std::string_view translator = "https://translation.googleapis.com";
constexpr std::string_view ai_providers =
    "https://generativelanguage.googleapis.com https://api.openai.com https://api.anthropic.com";
constexpr std::string_view download_host = "https://download.qarvo.app";
constexpr std::string_view realtime_host = "realtime.qarvo.app";
// Listed in frame-src only: the page may embed this host in a frame but not fetch from it.
constexpr std::string_view media_host = "https://media.qarvo.app";
// The wildcard covers subdomains, not the bare domain itself.
constexpr std::string_view gif_provider_all = "https://*.giphy.com";
constexpr std::string_view music_images = "https://i.scdn.co";

// A part may itself hold several sources separated by spaces. The views may point at temporaries
// built in the call, as the realtime addresses are, since those live until the call has returned
// its own string.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

CspDirectives configured_csp() {
  // Goes into img-src and media-src but not connect-src, so the page can show and play these
  // addresses but not fetch them from script.
  const std::string media_scheme = "tzmedia: http://tzmedia.localhost https://tzmedia.localhost";
  return {
      {"base-uri", "'self'"},
      {"connect-src",
       join({"'self' ipc: http://ipc.localhost https://ipc.localhost", code_host_api, translator, ai_providers,
             download_host, "wss://" + std::string(realtime_host), "https://" + std::string(realtime_host)})},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'self'"},
      {"frame-src", std::string(media_host)},
      {"img-src", join({"'self' data: blob:", media_scheme, gif_provider_all, music_images})},
      {"media-src", join({"'self' data: blob:", media_scheme, gif_provider_all})},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

WindowSettings main_window() {
  WindowSettings w;
  w.shell.label = "main";
  w.shell.url = "index.html";
  w.shell.title = "Qarvo";
  w.shell.width = 1000;
  w.shell.height = 800;
  w.create = true;
  // Exactly this text: the page sees no platform or engine names.
  w.user_agent = "Qarvo/1.0.0";
  // The same size as the whole-number width and height in the shell part; a change has to be made
  // in both places.
  w.inner_width = 1000.0;
  w.inner_height = 800.0;
  w.drag_drop_enabled = false;
  return w;
}

// A malformed built-in constant is a defect of the build: stop, as start-up expects.
[[noreturn]] void defect(const std::string& what) {
  std::cerr << "application context: " << what << "\n";
  std::abort();
}

// Reads major.minor.patch with an optional "-pre" and "+build" part: "1.2.3-beta.1+7" gives 1, 2,
// 3, "beta.1" and "7". Anything else ends in defect, which does not return, so the code after a
// failed check can rely on it.
SemanticVersion parse_version(std::string_view text) {
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0, part = 0;
  while (part < 3) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') defect("bad version " + std::string(text));
    // A lone 0 is a valid number, but a leading zero as in "01" is not.
    if (text[i] == '0' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')
      defect("bad version " + std::string(text));
    std::uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      n = n * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    *parts[part++] = n;
    if (part < 3) {
      if (i >= text.size() || text[i] != '.') defect("bad version " + std::string(text));
      ++i;
    }
  }
  if (i < text.size() && text[i] == '-') {
    // The pre-release runs up to the first '+'. In "1.2.3-beta.1+7" the '-' is at 5 and the '+' at
    // 12, so 6 characters are taken. In "1.0.0+a-b" this branch is skipped and "a-b" is all build
    // metadata.
    auto end = text.find('+', i);
    v.pre_release = std::string(text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
    i = end == std::string_view::npos ? text.size() : end;
  }
  if (i < text.size() && text[i] == '+') {
    v.build_metadata = std::string(text.substr(i + 1));
    i = text.size();
  }
  if (i != text.size()) defect("bad version " + std::string(text));
  return v;
}

}  // namespace

std::string_view app_identifier() { return "com.qarvolab"; }
std::string_view product_name() { return "Qarvo"; }

std::vector<shell::WindowConfig> configured_windows() { return {main_window().shell}; }

std::optional<Icon> default_icon() { return std::nullopt; }

AppContext generate_context(std::shared_ptr<shell::AssetProvider> assets) {
  AppContext ctx;
  auto& c = ctx.config;
  c.product_name = std::string(product_name());
  c.program_name = "qarvo";
  c.version = std::string(build_version::kVersion);
  c.identifier = std::string(app_identifier());
  c.windows.push_back(main_window());
  c.security.csp = configured_csp();
  // Browsers ignore 'unsafe-inline' in a directive that also lists a hash, so adding one to
  // style-src would block the page's inline styles.
  c.security.no_modify = {"style-src"};
  // Capabilities come with the command permissions; none are configured yet.
  c.build.dev_url = "http://localhost:1420/";
  if (!c.build.dev_url.starts_with("http://") || !c.build.dev_url.ends_with("/")) defect("bad development address");
  c.build.dist_dir = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins = plugin_config();
  // Only the success of this reading matters here; the config keeps the JSON, not the parsed
  // result.
  if (!hotswap_config(c.plugins)) defect("bad updater section");
  ctx.package = PackageInfo{c.product_name, parse_version(c.version), "", "Qarvo", "qarvo"};
  ctx.assets = std::move(assets);
  return ctx;
}

// Each call makes a new provider with an empty cache, so files decompressed through one context
// are decompressed again for another.
AppContext generate_context() { return generate_context(embedded_assets()); }

}  // namespace qarvo::context
