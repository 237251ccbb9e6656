#pragma once
// What a media request asks for, read once at the entry: its address and its Range.
// Addresses are "/i" and "/v" followed by the unpadded base64url of an https URL (an
// image, a video), "/l" and "/m" followed by the unpadded base64url of
// "<folder>/<file>[|<content type>]" (a media file, whole or in windows). One range per
// request; several are served as if none had been asked for. Windows are at most 2 MiB.
// Arithmetic on range ends saturates: a range ending at 2^64-1 is a window from its
// start, never a wrapped length. Every function is pure; a refusal is an empty optional
// and never says why.

#include "shell/app.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qarvo::app::media_proxy {

// The distribution domain of the content delivery service whose signed URLs differ
// only in their query, and the GIF service's image prefix whose answers never change.
inline constexpr std::string_view kCloudFrontDomain = ".cloudfront.net";
inline constexpr std::string_view kLongCachePrefix = "https://media.giphy.com/images/";

struct RemoteTarget {
  std::string url;
  bool video = false;
  bool operator==(const RemoteTarget&) const = default;
};

struct LocalTarget {
  std::string dir;
  std::string name;
  std::optional<std::string> mime;
  bool windowed = false;
  bool operator==(const LocalTarget&) const = default;
};

// Either address form, its payload decoded once.
using MediaTarget = std::variant<LocalTarget, RemoteTarget>;
std::optional<MediaTarget> parse_media_target(std::string_view path);

// A remote address with what the steps after the entry read from its URL, worked out
// once: the key its caches, flights, failures and session share, its host for log
// lines, and whether its answers may be kept long.
struct RemoteMedia {
  std::string url;
  std::string key;
  std::string host;
  bool video = false;
  bool long_cache = false;
};
RemoteMedia remote_media(RemoteTarget target);

// An address as the proxy serves it: a media file, or a remote URL with its facts.
using MediaAddress = std::variant<LocalTarget, RemoteMedia>;
std::optional<MediaAddress> read_media_address(std::string_view path);

inline constexpr std::uint64_t kWindowLimit = 2'097'152;

namespace range {
struct From {
  std::uint64_t start;
};
struct FromTo {
  std::uint64_t start, end;
};
struct Suffix {
  std::uint64_t length;
};
}  // namespace range
using ByteRange = std::variant<std::monostate, range::From, range::FromTo, range::Suffix>;

ByteRange parse_byte_range(std::optional<std::string_view> text);
// Shortens a Range so the upstream is asked for at most one window.
std::string upstream_range(std::string_view text);

// A request's Range: the form answers from held bytes are cut by, and what an upstream
// is asked for when the request is relayed (one window at most; the first window when
// the request asked for none).
struct RangeAsk {
  ByteRange parsed;
  std::string upstream;
};
RangeAsk read_range(std::optional<std::string_view> text);

// One request as every step after the entry sees it.
struct MediaRequest {
  MediaAddress address;
  RangeAsk range;
  bool head = false;
};
// The address from the request's path and the Range from its headers (one whose value
// holds control bytes counts as none); none when the path is no media address.
std::optional<MediaRequest> read_media_request(const shell::SchemeRequest& request);

std::optional<RemoteTarget> parse_remote_target(std::string_view path);
std::optional<LocalTarget> parse_local_target(std::string_view path);
std::optional<std::string> valid_mime_type(std::optional<std::string_view> mime);

// The host part for log lines and failure records: never the whole URL.
std::string media_url_host(std::string_view url);
// Signed variants of one CDN object share a key: their query is dropped.
std::string media_cache_key(std::string_view url);
// Only the GIF service's image path without a query is kept long by the page.
bool is_long_cache_url(std::string_view url);
// The path of a whole proxied address, without query or fragment.
std::optional<std::string> proxied_path(std::string_view address);

// "media" followed by letters, digits, "_" or "-", 5 to 80 bytes.
bool is_media_folder_name(std::string_view name);
// Exactly 32 lowercase hexadecimal digits.
bool is_media_file_name(std::string_view name);

}  // namespace qarvo::app::media_proxy
