#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL Standard's basic
// parser, without a base URL): any scheme, the special schemes' hosts as domains,
// IPv4 or IPv6 addresses, opaque hosts and paths for the others. A failure names the
// standard's own reason ("empty host", "invalid port number", ...), the texts the UI
// sees when an address it handed over is refused.
//
// The tree's one URL parser: notifications, the permission table, the UI updater and
// the account sign-in's callback addresses all read addresses through it.

#include "codec/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::url {

enum class ParseError {
  empty_host,
  idna,
  invalid_port,
  invalid_ipv4_address,
  invalid_ipv6_address,
  invalid_domain_character,
  relative_url_without_base,
  relative_url_with_cannot_be_a_base_base,
  set_host_on_cannot_be_a_base_url,
  overflow,
};

// The standard's reason text: "empty host", "relative URL without a base", ...
std::string_view reason(ParseError error);

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised: a domain, "1.2.3.4", "[::1]", or an opaque host
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised, "/a/b" or an opaque path
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialised URL.
  std::string href() const;
};

codec::Result<Url, ParseError> parse(std::string_view input);

}  // namespace qarvo::url
