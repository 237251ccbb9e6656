#pragma once
// Every answer the media proxy gives, and the one Range parser it honours. One range
// per request; several are served as if none had been asked for. Windows are at most
// 2 MiB. Arithmetic on range ends saturates: a range ending at 2^64-1 is a window from
// its start, never a wrapped length.

#include "shell/app.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qarvo::app::media_proxy {

inline constexpr std::uint64_t kWindowLimit = 2'097'152;
inline constexpr std::string_view kDefaultContentType = "application/octet-stream";
inline constexpr std::string_view kLongCache = "private, max-age=604800, immutable";

using Answer = shell::SchemeResponse;
using SharedBytes = std::shared_ptr<const std::string>;

struct MediaBody {
  std::optional<std::string> content_type;
  SharedBytes body = std::make_shared<const std::string>();
};

struct MediaWindow {
  std::optional<std::uint64_t> total;
  std::uint64_t start = 0;
  std::string body;
  std::optional<std::string> content_type;
};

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
bool is_long_cache_url(std::string_view url);

// A header value may hold tabs and visible bytes, and bytes from 0x80 up.
bool is_valid_header_value(std::string_view value);

Answer media_status_response(std::uint16_t status);
Answer media_full_response(const MediaBody& body, std::uint16_t status, bool head, bool no_store);
// The same from bytes the caller holds: the answer's body is their one copy.
Answer media_full_response(const std::optional<std::string>& content_type, std::string_view body, std::uint16_t status,
                           bool head, bool no_store);
Answer media_range_response(const MediaBody& body, std::optional<std::string_view> range, bool head, bool no_store);
Answer window_range_response(const MediaWindow& window, bool head);
Answer window_not_satisfiable(std::optional<std::uint64_t> total);

std::optional<std::string_view> answer_header(const Answer& answer, std::string_view name);
void set_header(Answer& answer, std::string_view name, std::string value);

}  // namespace qarvo::app::media_proxy
