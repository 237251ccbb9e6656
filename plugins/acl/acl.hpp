#pragma once
// The plugin command permissions: which "plugin:<name>|<command>" keys the app's pages
// may call from which window, and the path and address scopes the file-system, HTTP
// and opener plugins check each argument against. The table is generated at build time
// from acl.json in this folder; nothing of it is worked out while the app runs.
//
// Path scopes are globs over absolute paths: "*" matches within one segment, "**" any
// number of segments. A path is normalised ("." and ".." resolved, then symbolic
// links of its existing part resolved) before it is matched, so neither ".." nor a
// link can lead out of a scope. Address scopes match the URL as the WHATWG parser
// serialises it, "*" standing for any run of characters.

#include "codec/result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::plugins::acl {

// One grant of one command key. Every grant is for the app's own pages (`local`).
struct Grant {
  std::string_view key;     // "plugin:fs|read_file"
  std::string_view window;  // window label pattern
  bool local = true;
  int scope = -1;  // id into the scope table; -1 for none
};

enum class ScopeKind { path, url };

struct ScopeRow {
  int id;
  bool deny;
  ScopeKind kind;
  std::string_view pattern;
};

struct GlobalRow {
  std::string_view plugin;  // "plugin:fs"
  bool deny;
  ScopeKind kind;
  std::string_view pattern;
};

// The resolved table the pages of the app are checked against, and its size.
std::span<const Grant> grants();
std::size_t key_count();
// The grants of one key, in grant order; empty for a key the table does not have.
std::vector<Grant> grants_of(std::string_view key);
std::span<const ScopeRow> scope_rows();
std::span<const GlobalRow> global_rows();

// Refuses a call of `command` of `plugin` from the web view labelled `window` when no
// grant allows it: "Command plugin:<plugin>|<command> not allowed by ACL". The app's
// own plugins' internal commands (called by their init scripts) are allowed beside
// the table.
std::optional<std::string> check(std::string_view plugin, std::string_view command, std::string_view window);

// The scope patterns a call of `key` is checked against: the scopes of its grants
// followed by its plugin's global scope, variables ("$APPDATA") not yet resolved.
struct ScopePatterns {
  std::vector<std::string_view> allow;
  std::vector<std::string_view> deny;
};
ScopePatterns scope_patterns(std::string_view key);

// ---------------------------------------------------------------- paths

// The folders behind the scope variables. An unknown folder leaves every pattern that
// names it out (an allow entry then allows nothing; a deny entry denies nothing).
struct ScopeFolders {
  std::optional<std::filesystem::path> app_config;      // $APPCONFIG
  std::optional<std::filesystem::path> app_data;        // $APPDATA
  std::optional<std::filesystem::path> app_local_data;  // $APPLOCALDATA
  std::optional<std::filesystem::path> app_cache;       // $APPCACHE
  std::optional<std::filesystem::path> app_log;         // $APPLOG
  std::optional<std::filesystem::path> download;        // $DOWNLOAD
  std::optional<std::filesystem::path> webview_data;    // $WEBVIEWDATA, the web view's own profile
};

// "*" within one segment ("?" one character of it), "**" as a whole segment any number
// of segments, zero included. Both sides are '/'-separated absolute paths.
bool path_glob_match(std::string_view pattern, std::string_view path);
// "*" any run of characters, "?" any one.
bool text_glob_match(std::string_view pattern, std::string_view text);

// `path` made absolute against nothing (a relative path is refused), "." and ".."
// resolved, then symbolic links resolved as far as the path exists. Refuses NUL bytes.
codec::Result<std::filesystem::path> normalise_path(std::string_view path);

class PathScope {
 public:
  PathScope(const ScopePatterns& patterns, const ScopeFolders& folders);
  // True when the normalised `path` matches an allow entry and no deny entry.
  bool allows(const std::filesystem::path& normalised) const;

 private:
  struct Entry {
    std::string prefix;  // the resolved folder, normalised, literal
    std::string glob;    // the rest of the pattern, relative ("" for the folder itself)
  };
  static bool matches(const Entry& entry, const std::string& path);
  std::vector<Entry> allow_;
  std::vector<Entry> deny_;
};

// ---------------------------------------------------------------- addresses

// The service's media origin as built in; "$MEDIA" in an address pattern stands for the
// media origin the app actually uses (a development set-up points it elsewhere).
inline constexpr std::string_view kBuiltInMediaOrigin = "https://media.qarvo.app";
// Third parties' hosts the app is configured with; none is built in, and a grant naming one
// that is not configured allows nothing. "$TILES" stands for the basemap host, "$GEOCODER"
// for the geocoder's host, "$IPLOCATION" for the one address of the IP-location service.
struct OutsideHosts {
  std::string tiles;
  std::string geocoder;
  std::string ip_location;
};

class UrlScope {
 public:
  explicit UrlScope(const ScopePatterns& patterns, std::string_view media_origin = kBuiltInMediaOrigin,
                    const OutsideHosts& outside = {});
  // True when `url`, parsed and serialised, matches an allow entry and no deny entry.
  bool allows(std::string_view url) const;

 private:
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
};

}  // namespace qarvo::plugins::acl
