#include "src/features/media_proxy/addresses.hpp"

#include "codec/text.hpp"

#include <array>
#include <cstdint>

namespace qarvo::app::media_proxy {

namespace {

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

std::optional<RemoteTarget> remote_target(char kind, std::string_view text) {
  if (!text.starts_with("https://")) return std::nullopt;
  return RemoteTarget{std::string(text), kind == 'v'};
}

std::optional<LocalTarget> local_target(char kind, std::string_view text) {
  std::optional<std::string_view> mime;
  if (auto bar = text.find('|'); bar != std::string_view::npos) {
    mime = text.substr(bar + 1);
    text = text.substr(0, bar);
  }
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto dir = text.substr(0, slash);
  auto name = text.substr(slash + 1);
  if (!is_media_folder_name(dir) || !is_media_file_name(name)) return std::nullopt;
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
  if (!text || codec::text::utf8_error(*text)) return std::nullopt;
  if (remote) {
    if (auto target = remote_target(kind, *text)) return MediaTarget(std::move(*target));
  } else if (auto target = local_target(kind, *text)) {
    return MediaTarget(std::move(*target));
  }
  return std::nullopt;
}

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

std::string media_cache_key(std::string_view url) {
  auto q = url.find('?');
  if (q != std::string_view::npos && url.substr(0, q).find(kCloudFrontDomain) != std::string_view::npos &&
      url.substr(q + 1).find("Signature") != std::string_view::npos)
    return std::string(url.substr(0, q));
  return std::string(url);
}

std::optional<std::string> proxied_path(std::string_view address) {
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  auto rest = address.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto path = rest.substr(slash);
  return std::string(path.substr(0, path.find_first_of("?#")));
}

bool is_media_folder_name(std::string_view name) {
  if (name.size() < 5 || name.size() > 80 || !name.starts_with("media")) return false;
  for (unsigned char c : name)
    if (!is_ascii_letter(c) && !is_digit(c) && c != '_' && c != '-') return false;
  return true;
}

bool is_media_file_name(std::string_view name) {
  if (name.size() != 32) return false;
  for (unsigned char c : name)
    if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

}  // namespace qarvo::app::media_proxy
