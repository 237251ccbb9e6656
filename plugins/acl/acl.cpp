/*
 * Decides whether a plugin command may be called from a window, and whether the path or address it
 * is given lies inside the scopes granted to it. `check` compares the command key and window label
 * with the generated tables. For the argument, `scope_patterns` collects the raw patterns of a
 * key, and a `PathScope` or `UrlScope` built from them resolves their variables once and then
 * answers `allows`. Paths have to go through `normalise_path` before `PathScope::allows`, which
 * compares plain text, while `UrlScope::allows` parses and serialises the address itself. In both,
 * a deny match outweighs an allow match, and an empty allow list admits nothing.
 */
#include "plugins/acl/acl.hpp"

#include "url/url.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

namespace qarvo::plugins::acl {

namespace {

#include "plugins/acl/acl_table.inc"

// "plugin:fs|read_file" gives "plugin:fs", the form the global rows use. A key without "|" comes
// back whole, since `find` then yields npos.
std::string_view plugin_of(std::string_view key) { return key.substr(0, key.find('|')); }

// Empty pieces are dropped, so "/a//b/" and "a/b" both give {a, b}, and "" and "/" give no
// segments. The views point into `path`, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// One pass over the pattern carrying the set of path positions reached so far: a "**"
// widens the set to every later position, a plain segment moves each position one on. The
// cost is pattern length times path length, whatever mix of "**" the table holds; trying
// every split per "**" instead was exponential in their number.
bool segments_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
  std::vector<char> reached(path.size() + 1, 0);
  reached[0] = 1;
  for (auto segment : pattern) {
    std::vector<char> next(path.size() + 1, 0);
    bool any = false;
    if (segment == "**") {
      for (std::size_t i = 0; i <= path.size(); ++i) {
        any = any || reached[i];
        // Slot i itself stays reached, which is how "**" also stands for no segment at all.
        next[i] = any ? 1 : 0;
      }
    } else {
      for (std::size_t i = 0; i < path.size(); ++i) {
        if (reached[i] && text_glob_match(segment, path[i])) {
          next[i + 1] = 1;
          any = true;
        }
      }
    }
    if (!any) return false;
    reached = std::move(next);
  }
  return reached[path.size()] != 0;
}

// The variable comes without its "$". An unknown name and a folder that is not set both give none,
// and `PathScope` drops the pattern for either.
std::optional<std::filesystem::path> folder_of(std::string_view variable, const ScopeFolders& folders) {
  if (variable == "APPCONFIG") return folders.app_config;
  if (variable == "APPDATA") return folders.app_data;
  if (variable == "APPLOCALDATA") return folders.app_local_data;
  if (variable == "APPCACHE") return folders.app_cache;
  if (variable == "APPLOG") return folders.app_log;
  if (variable == "DOWNLOAD") return folders.download;
  if (variable == "WEBVIEWDATA") return folders.webview_data;
  return std::nullopt;
}

std::optional<std::string> serialised_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  return parsed->href();
}

}  // namespace

std::span<const Grant> grants() { return kGrants; }

std::size_t key_count() {
  // A key can have several grants, so the set counts it once.
  std::set<std::string_view> keys;
  for (const auto& g : kGrants) keys.insert(g.key);
  return keys.size();
}

std::vector<Grant> grants_of(std::string_view key) {
  std::vector<Grant> out;
  for (const auto& g : kGrants)
    if (g.key == key) out.push_back(g);
  return out;
}

std::span<const ScopeRow> scope_rows() { return kScopes; }
std::span<const GlobalRow> global_rows() { return kGlobalScopes; }

// No value means the call is allowed; a text is the refusal. The key must match exactly, while the
// grant's window is a glob. `kInternalGrants` is consulted only here: `grants` and
// `scope_patterns` do not include it.
std::optional<std::string> check(std::string_view plugin, std::string_view command, std::string_view window) {
  std::string key = "plugin:";
  key.append(plugin).append("|").append(command);
  auto allowed = [&](std::span<const Grant> table) {
    return std::any_of(table.begin(), table.end(),
                       [&](const Grant& g) { return g.key == key && g.local && text_glob_match(g.window, window); });
  };
  if (allowed(kGrants) || allowed(kInternalGrants)) return std::nullopt;
  return "Command " + key + " not allowed by ACL";
}

ScopePatterns scope_patterns(std::string_view key) {
  ScopePatterns out;
  for (const auto& g : kGrants) {
    // A negative scope id marks a grant without a scope, so it adds no patterns. Two grants
    // sharing an id add the same patterns twice, which does not change the outcome of a match.
    if (g.key != key || g.scope < 0) continue;
    for (const auto& row : kScopes)
      if (row.id == g.scope) (row.deny ? out.deny : out.allow).push_back(row.pattern);
  }
  const auto plugin = plugin_of(key);
  for (const auto& row : kGlobalScopes)
    if (row.plugin == plugin) (row.deny ? out.deny : out.allow).push_back(row.pattern);
  return out;
}

// ---------------------------------------------------------------- globs

bool text_glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and matching resumes just behind it.
      // With a*c and "abcc", the star first takes "b"; the "c" after it leaves text over, so the
      // star grows to "bc" and the last "c" completes the match.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool path_glob_match(std::string_view pattern, std::string_view path) {
  auto pat = segments(pattern);
  auto segs = segments(path);
  return segments_match(pat, segs);
}

codec::Result<std::filesystem::path> normalise_path(std::string_view path) {
  if (path.empty()) return codec::fail("the path is empty");
  if (path.find('\0') != std::string_view::npos) return codec::fail("the path contains a NUL byte");
  std::filesystem::path p(path);
  if (!p.is_absolute()) return codec::fail("the path is not absolute: " + std::string(path));
  // Links are resolved on the path as given, before "..": "link/.." is where the link
  // points to's parent, which a purely textual clean-up would get wrong.
  std::error_code ec;
  // Only the part of the path that exists has its links resolved and the rest is appended, so a
  // file about to be created can be checked too.
  auto resolved = std::filesystem::weakly_canonical(p, ec);
  if (ec) return codec::fail("cannot resolve " + std::string(path) + ": " + ec.message());
  return resolved.lexically_normal();
}

// ---------------------------------------------------------------- path scopes

PathScope::PathScope(const ScopePatterns& patterns, const ScopeFolders& folders) {
  auto resolve = [&](std::string_view pattern) -> std::optional<Entry> {
    // An absolute pattern gets an empty prefix, which `matches` takes as a sign to match the glob
    // against the whole path.
    if (pattern.starts_with('/')) return Entry{"", std::string(pattern.substr(1))};
    if (!pattern.starts_with('$')) return std::nullopt;
    auto slash = pattern.find('/');
    auto variable = pattern.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    auto folder = folder_of(variable, folders);
    if (!folder || folder->empty() || !folder->is_absolute()) return std::nullopt;
    // The paths being checked have their links resolved, so the folder must too; otherwise one
    // reached through a link would never match its own files.
    auto normal = normalise_path(folder->string());
    if (!normal) return std::nullopt;
    auto prefix = normal->string();
    while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
    return Entry{prefix, slash == std::string_view::npos ? std::string() : std::string(pattern.substr(slash + 1))};
  };
  for (auto p : patterns.allow)
    if (auto e = resolve(p)) allow_.push_back(std::move(*e));
  for (auto p : patterns.deny)
    if (auto e = resolve(p)) deny_.push_back(std::move(*e));
}

bool PathScope::matches(const Entry& entry, const std::string& path) {
  std::string_view rest;
  if (entry.prefix.empty()) {
    rest = path;
  } else if (path == entry.prefix) {
    rest = {};
  } else {
    // The added slash keeps the prefix "/home/u/data" from matching "/home/u/data2/x". For the
    // prefix "/" nothing is added, because no normalised path starts with "//".
    auto lead = entry.prefix == "/" ? entry.prefix : entry.prefix + "/";
    if (!path.starts_with(lead)) return false;
    rest = std::string_view(path).substr(lead.size());
  }
  return path_glob_match(entry.glob, rest);
}

bool PathScope::allows(const std::filesystem::path& normalised) const {
  const auto text = normalised.string();
  auto hit = [&](const Entry& e) { return matches(e, text); };
  return std::any_of(allow_.begin(), allow_.end(), hit) && std::none_of(deny_.begin(), deny_.end(), hit);
}

// ---------------------------------------------------------------- address scopes

UrlScope::UrlScope(const ScopePatterns& patterns, std::string_view media_origin, const OutsideHosts& outside) {
  auto bare = [](std::string_view o) {
    std::string out(o);
    while (out.ends_with('/')) out.pop_back();
    return out;
  };
  // The IP-location grant is one whole address, compared as the request's is serialised.
  const std::string ip_location =
      outside.ip_location.empty() ? std::string() : serialised_url(outside.ip_location).value_or(std::string());
  const std::pair<std::string_view, std::string> names[] = {{"$MEDIA", bare(media_origin)},
                                                            {"$TILES", bare(outside.tiles)},
                                                            {"$GEOCODER", bare(outside.geocoder)},
                                                            {"$IPLOCATION", ip_location}};
  // The pattern with its host name resolved; none when it names a host that is not configured.
  auto resolve = [&](std::string_view p) -> std::optional<std::string> {
    for (const auto& [name, value] : names)
      if (p.starts_with(name)) {
        // Dropping the pattern matters: with an empty value only its tail would be left, a pattern
        // bound to no host.
        if (value.empty()) return std::nullopt;
        return value + std::string(p.substr(name.size()));
      }
    return std::string(p);
  };
  for (auto p : patterns.allow)
    if (auto r = resolve(p)) allow_.push_back(std::move(*r));
  for (auto p : patterns.deny)
    if (auto r = resolve(p)) deny_.push_back(std::move(*r));
}

bool UrlScope::allows(std::string_view url) const {
  // The patterns are compared with the serialised form, so different spellings of one address get
  // the same answer. An address that does not parse is refused.
  auto serialised = serialised_url(url);
  if (!serialised) return false;
  auto hit = [&](const std::string& pattern) { return text_glob_match(pattern, *serialised); };
  return std::any_of(allow_.begin(), allow_.end(), hit) && std::none_of(deny_.begin(), deny_.end(), hit);
}

}  // namespace qarvo::plugins::acl
