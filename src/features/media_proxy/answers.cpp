#include "src/features/media_proxy/answers.hpp"

#include "src/features/media_proxy/addresses.hpp"

#include <algorithm>
#include <limits>

namespace qarvo::app::media_proxy {

namespace {

constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint64_t> read_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kU64Max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

shell::Bytes bytes_of(std::string_view text) { return shell::Bytes(text.begin(), text.end()); }

}  // namespace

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

std::string upstream_range(std::string_view text) {
  if (text.empty()) return {};
  if (!text.starts_with("bytes=")) return std::string(text);
  auto rest = text.substr(6);
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::string(text);
  auto first = rest.substr(0, dash);
  auto last = rest.substr(dash + 1);
  if (auto s = read_number(first)) {
    std::uint64_t limit = *s > kU64Max - (kWindowLimit - 1) ? kU64Max : *s + (kWindowLimit - 1);
    if (last.empty()) return "bytes=" + std::to_string(*s) + "-" + std::to_string(limit);
    if (auto e = read_number(last)) return "bytes=" + std::to_string(*s) + "-" + std::to_string(std::min(*e, limit));
    return std::string(text);
  }
  if (first.empty()) {
    if (auto n = read_number(last); n && *n > kWindowLimit) return "bytes=-" + std::to_string(kWindowLimit);
  }
  return std::string(text);
}

bool is_long_cache_url(std::string_view url) {
  return url.starts_with(kLongCachePrefix) && url.find('?') == std::string_view::npos;
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::optional<std::string_view> answer_header(const Answer& answer, std::string_view name) {
  for (const auto& [k, v] : answer.headers)
    if (k == name) return v;
  return std::nullopt;
}

void set_header(Answer& answer, std::string_view name, std::string value) {
  std::erase_if(answer.headers, [&](const auto& h) { return h.first == name; });
  answer.headers.emplace_back(std::string(name), std::move(value));
}

Answer media_status_response(std::uint16_t status) {
  Answer a;
  a.status = status;
  a.headers.emplace_back("cache-control", "no-store");
  return a;
}

Answer media_full_response(const std::optional<std::string>& content_type, std::string_view body, std::uint16_t status,
                           bool head, bool no_store) {
  auto type = content_type.value_or(std::string(kDefaultContentType));
  if (!is_valid_header_value(type)) return media_status_response(500);
  Answer a;
  a.status = status;
  a.headers.emplace_back("content-type", std::move(type));
  a.headers.emplace_back("content-length", std::to_string(body.size()));
  a.headers.emplace_back("cache-control", no_store ? "no-store" : std::string(kLongCache));
  if (!head) a.body = bytes_of(body);
  return a;
}

Answer media_full_response(const MediaBody& body, std::uint16_t status, bool head, bool no_store) {
  return media_full_response(body.content_type, *body.body, status, head, no_store);
}

Answer media_range_response(const MediaBody& body, std::optional<std::string_view> range, bool head, bool no_store) {
  const std::uint64_t total = body.body->size();
  auto parsed = parse_byte_range(range);
  Answer a;
  if (std::holds_alternative<std::monostate>(parsed)) {
    a = media_full_response(body, 200, head, no_store);
  } else {
    std::uint64_t first = 0, last = total == 0 ? 0 : total - 1;
    bool satisfiable = true;
    if (auto* f = std::get_if<range::From>(&parsed)) {
      first = f->start;
    } else if (auto* ft = std::get_if<range::FromTo>(&parsed)) {
      first = ft->start;
      last = std::min(ft->end, last);
    } else if (auto* s = std::get_if<range::Suffix>(&parsed)) {
      if (total == 0 || s->length == 0) satisfiable = false;
      else first = s->length > total ? 0 : total - s->length;
    }
    if (satisfiable && first < total) {
      // One copy of the wanted bytes, taken straight from the shared body.
      Answer slice;
      auto type = body.content_type.value_or(std::string(kDefaultContentType));
      if (!is_valid_header_value(type)) return media_status_response(500);
      const auto count = last - first + 1;
      slice.status = 206;
      slice.headers.emplace_back("content-type", std::move(type));
      slice.headers.emplace_back("content-length", std::to_string(count));
      slice.headers.emplace_back("cache-control", no_store ? "no-store" : std::string(kLongCache));
      if (!head) slice.body = bytes_of(std::string_view(*body.body).substr(first, count));
      slice.headers.emplace_back(
          "content-range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
      a = std::move(slice);
    } else {
      a = media_status_response(416);
      a.headers.emplace_back("content-range", "bytes */" + std::to_string(total));
    }
  }
  if (a.status != 500) a.headers.emplace_back("accept-ranges", "bytes");
  return a;
}

Answer window_range_response(const MediaWindow& window, bool head) {
  auto type = window.content_type.value_or(std::string(kDefaultContentType));
  if (!is_valid_header_value(type) || window.body.empty()) return media_status_response(500);
  const auto last = window.start + window.body.size() - 1;
  Answer a;
  a.status = 206;
  a.headers.emplace_back("content-type", std::move(type));
  a.headers.emplace_back("content-length", std::to_string(window.body.size()));
  a.headers.emplace_back("content-range", "bytes " + std::to_string(window.start) + "-" + std::to_string(last) + "/" +
                                              (window.total ? std::to_string(*window.total) : std::string("*")));
  a.headers.emplace_back("accept-ranges", "bytes");
  a.headers.emplace_back("cache-control", "no-store");
  if (!head) a.body = bytes_of(window.body);
  return a;
}

Answer window_not_satisfiable(std::optional<std::uint64_t> total) {
  auto a = media_status_response(416);
  if (total) a.headers.emplace_back("content-range", "bytes */" + std::to_string(*total));
  return a;
}

}  // namespace qarvo::app::media_proxy
