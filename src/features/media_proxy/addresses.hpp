#pragma once
// The media proxy's addresses: "/i" and "/v" followed by the unpadded base64url of an
// https URL (an image, a video), "/l" and "/m" followed by the unpadded base64url of
// "<folder>/<file>[|<content type>]" (a media file, whole or in windows). Every
// function is pure; a refusal is an empty optional and never says why.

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
std::optional<RemoteTarget> parse_remote_target(std::string_view path);
std::optional<LocalTarget> parse_local_target(std::string_view path);
std::optional<std::string> valid_mime_type(std::optional<std::string_view> mime);

// The host part for log lines and failure records: never the whole URL.
std::string media_url_host(std::string_view url);
// Signed variants of one CDN object share a key: their query is dropped.
std::string media_cache_key(std::string_view url);
// The path of a whole proxied address, without query or fragment.
std::optional<std::string> proxied_path(std::string_view address);

// "media" followed by letters, digits, "_" or "-", 5 to 80 bytes.
bool is_media_folder_name(std::string_view name);
// Exactly 32 lowercase hexadecimal digits.
bool is_media_file_name(std::string_view name);

}  // namespace qarvo::app::media_proxy
