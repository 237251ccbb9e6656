#pragma once
// Private schemes in the web view: a private address "S://localhost/x" is served at
// its web form "http://S.localhost/x". These helpers convert between the two forms,
// check what the browser hands over before a scheme handler sees it, and shape the
// handler's answer for the browser.

#include "codec/result.hpp"
#include "shell/app.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::webview_host {

using codec::fail;
using codec::Result;
using codec::Status;

// Replaces every "<scheme>://" in `address` by "<web_scheme>://<scheme>.".
std::string custom_url_to_protocol_url(std::string_view address, std::string_view scheme,
                                       std::string_view web_scheme = "http");
// The reverse: every "<web_scheme>://<scheme>." becomes "<scheme>://".
std::string protocol_url_to_custom_url(std::string_view address, std::string_view scheme,
                                       std::string_view web_scheme = "http");
// True when `address` starts with "<web_scheme>://<scheme>." and something follows.
bool has_protocol_prefix(std::string_view address, std::string_view web_scheme, std::string_view scheme);

// The first of `schemes` whose web form `address` has, if any.
std::optional<std::string> scheme_of(std::string_view address, const std::vector<std::string>& schemes,
                                     std::string_view web_scheme = "http");

// The origin ("http://host[:port]") of an absolute address; empty when it has none.
std::string origin_of(std::string_view address);

// The request a scheme handler gets. An invalid method, header name, header value or
// address is an error: the browser is then answered 400 without calling the handler.
Result<shell::SchemeRequest> build_scheme_request(std::string method, std::string_view web_address,
                                                  std::string_view scheme, shell::Headers headers, shell::Bytes body,
                                                  std::string_view web_scheme = "http");

// The canonical reason phrase of `status`, "OK" for one without a phrase.
std::string_view reason_phrase(std::uint16_t status);

// The headers handed to the browser: values with bytes outside tab and 0x20-0x7E
// are left out, names stay as the handler wrote them.
shell::Headers response_headers(const shell::Headers& headers);

// Bodies to and from the browser, whose protocol carries bytes as standard base64.
// Decoding is lenient (padding optional, trailing bits ignored), as it reads only what
// the browser wrote.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
std::optional<shell::Bytes> base64_decode(std::string_view text);

}  // namespace qarvo::webview_host
