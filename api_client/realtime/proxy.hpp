#pragma once
// The proxy an upgrade goes through, read from the environment the way the HTTP client
// (libcurl) reads it: https_proxy for wss, http_proxy for ws, all_proxy for both, and
// no_proxy to go direct. Upper-case names count too, except HTTP_PROXY, which a CGI
// request could set.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::api_client::realtime {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup platform_environment_reader();

struct ProxyTarget {
  std::string host;
  std::string port;
  std::string authorization;  // "Basic ..." when the proxy URL carries credentials
};

std::optional<ProxyTarget> proxy_for(bool tls, std::string_view host, const EnvLookup& env);

}  // namespace qarvo::api_client::realtime
