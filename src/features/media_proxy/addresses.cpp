/*
 * Turns the text of a media request into typed values, and derives cache keys, hosts and ranges
 * from it, without touching files or the network. read_media_request takes the path from the URI,
 * decodes its payload into a remote or local target, and reads the Range header in two ways:
 * parsed for the proxy's own use, and rewritten for the upstream server. An address that breaks a
 * rule gives none, while a range that cannot be parsed does not refuse the request.
 */
#include "src/features/media_proxy/addresses.hpp"

#include "codec/text.hpp"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace qarvo::app::media_proxy {

namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

// Digits with at most one leading "+"; empty text, other signs and spaces give none.
std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap: 18446744073709551615 is still read,
    // while ...616 gives none because its last digit lowers the limit by one.
    if (value > (kU64Max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The first Range header decides, whatever its letter case. A value with bytes outside printable
// ASCII and tab counts as no header. The answer points into `headers` and must not outlive them.
std::optional<std::string_view> range_text(const shell::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.size() != 5 || strncasecmp(name.c_str(), "range", 5) != 0) continue;
    for (unsigned char c : value)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::string request_path(std::string_view uri) {
  auto sep = uri.find("://");
  std::string_view rest = uri;
  if (sep != std::string_view::npos) {
    rest = uri.substr(sep + 3);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  auto path = rest.substr(0, rest.find_first_of("?#"));
  return path.empty() ? std::string("/") : std::string(path);
}

// Only https addresses pass, and the prefix is compared with letter case. The text is moved from
// only once it has been accepted.
std::optional<RemoteTarget> remote_target(char kind, std::string&& text) {
  if (!std::string_view(text).starts_with("https://")) return std::nullopt;
  return RemoteTarget{std::move(text), kind == 'v'};
}

std::optional<LocalTarget> local_target(char kind, std::string_view text) {
  std::optional<std::string_view> mime;
  // The payload reads "folder/file" or "folder/file|mime", so the type is cut off first; its own
  // "/" must not be taken for the one after the folder.
  if (auto bar = text.find('|'); bar != std::string_view::npos) {
    mime = text.substr(bar + 1);
    text = text.substr(0, bar);
  }
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto dir = text.substr(0, slash);
  auto name = text.substr(slash + 1);
  if (!is_media_folder_name(dir) || !is_media_file_name(name)) return std::nullopt;
  // A MIME type that fails its check is dropped and the target kept, unlike a bad folder or file
  // name, which refuses the whole target.
  return LocalTarget{std::string(dir), std::string(name), valid_mime_type(mime), kind == 'm'};
}

}  // namespace

// "/", the kind letter, then the payload as UTF-8 text; the letter is looked at first,
// so a path of neither form is refused without decoding it.
std::optional<MediaTarget> parse_media_target(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  const char kind = path[1];
  const bool remote = kind == 'i' || kind == 'v';
  if (!remote && kind != 'l' && kind != 'm') return std::nullopt;
  auto text = codec::text::base64url_decode(path.substr(2));
  // Decoded bytes can be anything, so they are checked as UTF-8 before they are used as text.
  if (!text || codec::text::utf8_error(*text)) return std::nullopt;
  if (remote) {
    if (auto target = remote_target(kind, std::move(*text))) return MediaTarget(std::move(*target));
  } else if (auto target = local_target(kind, *text)) {
    return MediaTarget(std::move(*target));
  }
  return std::nullopt;
}

// Decodes the path in full and then filters by kind, so a valid local path gives none here.
std::optional<RemoteTarget> parse_remote_target(std::string_view path) {
  auto target = parse_media_target(path);
  if (!target || !std::holds_alternative<RemoteTarget>(*target)) return std::nullopt;
  return std::get<RemoteTarget>(std::move(*target));
}

std::optional<LocalTarget> parse_local_target(std::string_view path) {
  auto target = parse_media_target(path);
  if (!target || !std::holds_alternative<LocalTarget>(*target)) return std::nullopt;
  return std::get<LocalTarget>(std::move(*target));
}

RemoteMedia remote_media(RemoteTarget target) {
  RemoteMedia media;
  media.key = media_cache_key(target.url);
  media.host = media_url_host(target.url);
  media.video = target.video;
  media.long_cache = is_long_cache_url(target.url);
  // Moved last, because the lines above still read the address.
  media.url = std::move(target.url);
  return media;
}

std::optional<MediaAddress> read_media_address(std::string_view path) {
  auto target = parse_media_target(path);
  if (!target) return std::nullopt;
  if (auto* remote = std::get_if<RemoteTarget>(&*target)) return MediaAddress(remote_media(std::move(*remote)));
  return MediaAddress(std::get<LocalTarget>(std::move(*target)));
}

// "bytes=0-99" gives FromTo{0, 99}, "bytes=500-" gives From{500} and "bytes=-500" gives
// Suffix{500}. Everything else, such as several ranges or an end before the start, gives the
// default value. The file's size is unknown here, so a start beyond its end is not noticed.
ByteRange parse_byte_range(std::optional<std::string_view> text) {
  if (!text || !text->starts_with("bytes=")) return {};
  auto rest = text->substr(6);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos || rest.find(',') != std::string_view::npos) return {};
  auto first = rest.substr(0, dash);
  auto last = rest.substr(dash + 1);
  if (first.empty()) {
    auto n = read_number(last);
    if (!n) return {};
    return range::Suffix{*n};
  }
  auto s = read_number(first);
  if (!s) return {};
  if (last.empty()) return range::From{*s};
  auto e = read_number(last);
  if (!e || *e < *s) return {};
  return range::FromTo{*s, *e};
}

// Limits what one request asks of the upstream server to kWindowLimit bytes. Text it cannot read
// as a single range is passed on unchanged, and empty text stays empty.
std::string upstream_range(std::string_view text) {
  if (text.empty()) return {};
  if (!text.starts_with("bytes=")) return std::string(text);
  auto rest = text.substr(6);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::string(text);
  auto first = rest.substr(0, dash);
  auto last = rest.substr(dash + 1);
  if (auto s = read_number(first)) {
    // Both ends of a range count, hence the minus one: from 100 with a limit of 50, the last byte
    // is 149. Close to the largest number the sum would wrap round to a small one, so the end is
    // held at the maximum.
    std::uint64_t limit = *s > kU64Max - (kWindowLimit - 1) ? kU64Max : *s + (kWindowLimit - 1);
    if (last.empty()) return "bytes=" + std::to_string(*s) + "-" + std::to_string(limit);
    if (auto e = read_number(last)) return "bytes=" + std::to_string(*s) + "-" + std::to_string(std::min(*e, limit));
    return std::string(text);
  }
  if (first.empty()) {
    // A suffix counts from the end of the file, so a longer one is cut to the last kWindowLimit
    // bytes; a shorter one goes out as it came.
    if (auto n = read_number(last); n && *n > kWindowLimit) return "bytes=-" + std::to_string(kWindowLimit);
  }
  return std::string(text);
}

RangeAsk read_range(std::optional<std::string_view> text) {
  // Without a header the upstream is still asked for a range, the first window from byte 0, while
  // the parsed half keeps its default value.
  return RangeAsk{parse_byte_range(text), upstream_range(text ? *text : std::string_view("bytes=0-"))};
}

std::optional<MediaRequest> read_media_request(const shell::SchemeRequest& request) {
  auto address = read_media_address(request_path(request.uri));
  if (!address) return std::nullopt;
  return MediaRequest{std::move(*address), read_range(range_text(request.headers)), request.method == "HEAD"};
}

// Length and character set are checked, not whether the type exists. "video/mp4" passes;
// "video/mp4; codecs=x" fails on the semicolon and the space.
std::optional<std::string> valid_mime_type(std::optional<std::string_view> mime) {
  if (!mime || mime->empty() || mime->size() > 64 || mime->find('/') == std::string_view::npos) return std::nullopt;
  for (unsigned char c : *mime)
    if (!is_ascii_letter(c) && !is_digit(c) && c != '+' && c != '-' && c != '.' && c != '/') return std::nullopt;
  return std::string(*mime);
}

std::string media_url_host(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return "unknown";
  auto rest = url.substr(sep + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

// Signed CloudFront addresses differ in their query while the path names the same file, so the
// query is left out of the key and a newly signed address finds the old entry. Other addresses
// keep theirs, since it may select different content.
std::string media_cache_key(std::string_view url) {
  auto q = url.find('?');
  if (q != std::string_view::npos && url.substr(0, q).find(kCloudFrontDomain) != std::string_view::npos &&
      url.substr(q + 1).find("Signature") != std::string_view::npos)
    return std::string(url.substr(0, q));
  return std::string(url);
}

bool is_long_cache_url(std::string_view url) {
  return url.starts_with(kLongCachePrefix) && url.find('?') == std::string_view::npos;
}

// Unlike request_path, an address without a scheme or without a slash after the host gives none,
// not "/".
std::optional<std::string> proxied_path(std::string_view address) {
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto rest = address.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto path = rest.substr(slash);
  return std::string(path.substr(0, path.find_first_of("?#")));
}

// With neither dots nor slashes allowed, the name stays a single path component and cannot be
// "..". The bare word "media" is long enough to pass.
bool is_media_folder_name(std::string_view name) {
  if (name.size() < 5 || name.size() > 80 || !name.starts_with("media")) return false;
  for (unsigned char c : name)
    if (!is_ascii_letter(c) && !is_digit(c) && c != '_' && c != '-') return false;
  return true;
}

// Exactly 32 lower-case hexadecimal digits; capitals are refused, so one name has one spelling.
bool is_media_file_name(std::string_view name) {
  if (name.size() != 32) return false;
  for (unsigned char c : name)
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

}  // namespace qarvo::app::media_proxy
