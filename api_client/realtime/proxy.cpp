/*
 * Decides from environment variables whether a connection goes through a proxy, and splits the
 * proxy's URL into host, port and authorization. The environment is reached only through the
 * lookup passed in, so a caller can supply its own. An empty result means no proxy is to be used,
 * whether none is set, the host is exempt or the URL cannot be used.
 */
#include "api_client/realtime/proxy.hpp"

#include "codec/text.hpp"

#include <cctype>
#include <cstdlib>

namespace qarvo::api_client::realtime {

namespace {

using codec::text::ascii_lower;

// The casts are needed because isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The order of names is their priority. A blank variable counts as unset, and the search goes on
// to the next name.
std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    if (auto v = env(name); v && !trim(*v).empty()) return std::string(trim(*v));
  return std::nullopt;
}

// An entry matches the host itself and its subdomains, ignoring case. `.corp.test` is cut to
// `corp.test`, which matches `a.corp.test` because a dot precedes the suffix, but not
// `mycorp.test`.
bool bypassed(std::string_view host, const std::string& no_proxy) {
  std::string h = ascii_lower(host);
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    auto entry = ascii_lower(trim(rest.substr(0, comma)));
    // The npos case needs its own branch: npos + 1 wraps to 0, and the loop would never end.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.starts_with(".")) entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry || (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.'))
      return true;
  }
  return false;
}

}  // namespace

EnvLookup platform_environment_reader() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a view does not promise.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::optional<ProxyTarget> proxy_for(bool tls, std::string_view host, const EnvLookup& env) {
  auto url = tls ? first_set(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                 : first_set(env, {"http_proxy", "all_proxy", "ALL_PROXY"});
  if (!url) return std::nullopt;
  if (auto no_proxy = first_set(env, {"no_proxy", "NO_PROXY"}); no_proxy && bypassed(host, *no_proxy))
    return std::nullopt;
  std::string_view rest = *url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    // Only a plain HTTP proxy speaks CONNECT the way this client asks.
    if (ascii_lower(rest.substr(0, scheme)) != "http") return std::nullopt;
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  ProxyTarget target;
  // The last @ is the separator, so one inside the password stays with the credentials.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    target.authorization = "Basic " + codec::text::base64_encode(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // `[::1]:3128` gives host `::1` and port 3128.
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    target.host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else {
    auto colon = rest.rfind(':');
    target.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  if (target.host.empty()) return std::nullopt;
  // Also covers a URL that ends in a bare colon.
  target.port = port.empty() ? "1080" : std::string(port);
  return target;
}

}  // namespace qarvo::api_client::realtime
