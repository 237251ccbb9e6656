/*
 * Translates addresses between a private scheme and its web form by plain text replacement, and
 * recognises which scheme an address belongs to by comparing whole origins. A browser request
 * passes through build_scheme_request, which checks the method and headers, converts the address
 * back, checks the result and only then fills the request. On the way out, response_headers
 * filters what the handler set and reason_phrase supplies the status text. The base64 pair carries
 * bodies, and nothing here keeps state between calls except the constant decoding table.
 */
#include "webview_host/schemes.hpp"

#include "codec/text.hpp"

#include <array>

namespace qarvo::webview_host {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case. Bytes from 0x80 up keep their high bit and
  // so fall outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

bool valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    // Tab (0x09) and bytes from 0x80 up pass. Carriage return and line feed are refused, so a
    // value cannot break into a second header line.
    if (c <= 0x08 || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
  }
  return true;
}

bool valid_uri(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (std::size_t i = 0; i < sep; ++i) {
    unsigned char c = uri[i];
    bool ok = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  for (unsigned char c : uri.substr(sep + 3)) {
    // Spaces, control characters and non-ASCII bytes must arrive percent-encoded. Nothing after
    // "://" is also accepted, as the loop then has no byte to refuse.
    if (c <= 0x20 || c == 0x7F || c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}')
      return false;
  }
  return true;
}

}  // namespace

std::string custom_url_to_protocol_url(std::string_view address, std::string_view scheme, std::string_view web_scheme) {
  std::string out(address);
  replace_all(out, std::string(scheme) + "://", std::string(web_scheme) + "://" + std::string(scheme) + ".");
  return out;
}

std::string protocol_url_to_custom_url(std::string_view address, std::string_view scheme, std::string_view web_scheme) {
  std::string out(address);
  replace_all(out, std::string(web_scheme) + "://" + std::string(scheme) + ".", std::string(scheme) + "://");
  return out;
}

bool has_protocol_prefix(std::string_view address, std::string_view web_scheme, std::string_view scheme) {
  std::string prefix = std::string(web_scheme) + "://" + std::string(scheme) + ".";
  // The strict size comparison makes the bare prefix, with no host text after it, give false.
  return address.size() > prefix.size() && address.starts_with(prefix);
}

std::optional<std::string> scheme_of(std::string_view address, const std::vector<std::string>& schemes,
                                     std::string_view web_scheme) {
  // Only the host counts: "http://app.localhost.evil/" is not the app's origin.
  std::string origin = origin_of(address);
  for (const auto& s : schemes) {
    if (origin == std::string(web_scheme) + "://" + s + ".localhost") return s;
  }
  return std::nullopt;
}

std::string origin_of(std::string_view address) {
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return {};
  // The authority ends at the first '/', '?' or '#'. Cutting there before looking for '@' keeps an
  // '@' in the path or query from being taken for the end of the user part.
  auto end = address.find_first_of("/?#", sep + 3);
  auto authority = address.substr(sep + 3, end == std::string_view::npos ? std::string_view::npos : end - sep - 3);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  std::string out(address.substr(0, sep + 3));
  out += authority;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char may hold.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Result<shell::SchemeRequest> build_scheme_request(std::string method, std::string_view web_address,
                                                  std::string_view scheme, shell::Headers headers, shell::Bytes body,
                                                  std::string_view web_scheme) {
  if (!is_token(method)) return fail("invalid HTTP method");
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return fail("invalid HTTP header name");
    if (!valid_header_value(value)) return fail("failed to parse header value");
  }
  auto uri = protocol_url_to_custom_url(web_address, scheme, web_scheme);
  // The check runs on the converted address because that is the one the handler receives. An
  // address without the web prefix comes through the conversion unchanged and is checked as it is.
  if (!valid_uri(uri)) return fail("invalid uri character");
  shell::SchemeRequest request;
  request.method = std::move(method);
  request.uri = std::move(uri);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "OK";
  }
}

shell::Headers response_headers(const shell::Headers& headers) {
  shell::Headers out;
  for (const auto& [name, value] : headers) {
    bool visible = true;
    for (unsigned char c : value)
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) visible = false;
    if (visible && is_token(name)) out.emplace_back(name, value);
  }
  return out;
}

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  return codec::text::base64_encode(std::string_view(reinterpret_cast<const char*>(data), size));
}

std::optional<shell::Bytes> base64_decode(std::string_view text) {
  // Built once, on the first call; -1 marks bytes outside the alphabet, so whitespace and line
  // breaks make decoding fail.
  static const auto table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* s = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(s[i])] = i;
    return t;
  }();
  shell::Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++pad;
      continue;
    }
    // Once a '=' has been seen, only more '=' may follow.
    if (pad) return std::nullopt;
    int v = table[c];
    if (v < 0) return std::nullopt;
    // Takes in six bits per character and gives out a byte once eight are held. For "TWFu", T (19)
    // and W (22) make 1238 with 12 bits held; shifting right by 4 gives 77, 'M', and 4 bits stay
    // for the next byte. Older bits may run off the top of `acc`, as fewer than eight are ever
    // still needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Padding is limited to two but not matched to the text length, so "TQ" and "TQ==" both decode
  // to the single byte 77; the four bits left over are dropped.
  if (pad > 2) return std::nullopt;
  return out;
}

}  // namespace qarvo::webview_host
