/*
 * Turns failed calls into ApiError values, and those into display text or the flat AppErrorParts
 * that to_app_error takes. For an HTTP answer, classify_edge_block first decides whether a network
 * in front of the service wrote it; only then does parse_api_problem read the body as a JSON
 * problem and choose Banned, Unauthorized, RateLimited or Api. Transport failures enter through
 * api_error_from_http_error. The functions share no state, so they can be called in any order.
 */
#include "api_client/errors.hpp"
#include "codec/json_document.hpp"

#include <algorithm>
#include <cstdio>

#include "api_client/text_util.hpp"
#include "codec/text.hpp"

namespace qarvo::api_client {

std::string_view timeout_kind_text(TimeoutKind kind) {
  switch (kind) {
    case TimeoutKind::UploadStalled: return "the upload stopped moving";
    case TimeoutKind::NoResponse: return "no response in time";
    case TimeoutKind::ResponseStalled: return "the response stopped moving";
    case TimeoutKind::TransferTooSlow: return "the transfer did not finish in time";
  }
  // Reached only by a value that is none of the enumerators above.
  return "";
}

std::string_view edge_block_text(EdgeBlock block) {
  return block == EdgeBlock::Cloudflare ? "Cloudflare" : "network edge";
}

std::string ban_info_text(const BanInfo& info) {
  return std::string(info.kind == BanKind::Underage ? "Underage" : "Profile") + ": " + info.message;
}

std::string api_error_display(const ApiError& error) {
  using namespace api_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using K = std::decay_t<decltype(e)>;
        // The last branch takes whatever type is left and reads its limit. A new alternative
        // without such a member therefore fails to compile until it gets a branch of its own.
        if constexpr (std::is_same_v<K, Http>) return "HTTP error: " + e.text;
        else if constexpr (std::is_same_v<K, Connect>) return "could not connect: " + e.text;
        else if constexpr (std::is_same_v<K, Timeout>) return "timed out: " + std::string(timeout_kind_text(e.kind));
        else if constexpr (std::is_same_v<K, Auth>) return "auth error: " + e.text;
        else if constexpr (std::is_same_v<K, Api>)
          return "API error " + std::to_string(e.status) + " " + e.code + ": " + e.message;
        else if constexpr (std::is_same_v<K, Unauthorized>) return "unauthorized (" + e.code + "): " + e.message;
        else if constexpr (std::is_same_v<K, Banned>) return "banned: " + ban_info_text(e.info);
        else if constexpr (std::is_same_v<K, RateLimited>) return "rate limited";
        else if constexpr (std::is_same_v<K, Blocked>)
          return "blocked before reaching the API (" + std::string(edge_block_text(e.by)) + ")";
        else if constexpr (std::is_same_v<K, InvalidRequest>) return "invalid request: " + e.text;
        else if constexpr (std::is_same_v<K, SessionCleared>)
          return "session was cleared while the request was in flight";
        else return "media body exceeds " + std::to_string(e.limit) + " bytes";
      },
      error.value);
}

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

bool is_ascii_ws(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Accepts exactly one complete value, including a bare number or string. Text after the value
// makes it false, and malformed input does not throw.
bool is_one_json_value(std::string_view text) { return nlohmann::json::accept(text); }

// Case-insensitive (ASCII) search; returns npos when absent.
std::size_t find_nocase(std::string_view hay, std::string_view needle, std::size_t from = 0) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  // Written as a sum because hay.size() - needle.size() would wrap in unsigned arithmetic for a
  // longer needle.
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size(); ++j) {
      if (codec::text::ascii_lower(hay[i + j]) != codec::text::ascii_lower(needle[j])) {
        match = false;
        break;
      }
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

std::optional<std::string> html_title(std::string_view text) {
  if (text.size() < 6) return std::nullopt;
  auto open = find_nocase(text, "<title");
  if (open == std::string_view::npos) return std::nullopt;
  // The search for ">" starts after the 6 characters of the opening tag's name, so attributes in
  // the tag are skipped.
  auto gt = text.find('>', open + 6);
  if (gt == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(gt + 1);
  if (rest.size() < 8) return std::nullopt;
  auto close = find_nocase(rest, "</title>");
  if (close == std::string_view::npos) return std::nullopt;
  // Trimmed before the cut to 100 characters, so leading blanks do not use up the limit. A title
  // of only white space counts as none.
  auto title = std::string(text::trim_unicode_ws(rest.substr(0, close)));
  title = text::first_chars(title, 100);
  if (title.empty()) return std::nullopt;
  return title;
}

std::string message_from_body(std::string_view body) {
  // Decoding replaces invalid bytes, so the message is valid UTF-8. The byte counts reported below
  // are still those of the raw body.
  std::string lossy = codec::text::utf8_lossy(body);
  std::string_view trimmed = text::trim_unicode_ws(lossy);
  if (trimmed.empty()) return "unknown error";
  // A page is summed up by size and title, which keeps its markup out of the message. Anything
  // that begins with "<" is treated as one, XML included.
  bool html = trimmed.front() == '<' ||
              (trimmed.size() >= 5 && find_nocase(trimmed, "<html") != std::string_view::npos) ||
              (trimmed.size() >= 9 && find_nocase(trimmed, "<!doctype") != std::string_view::npos);
  if (html) {
    auto title = html_title(trimmed);
    if (title)
      return "non-JSON response (html, " + std::to_string(body.size()) + " bytes, title: " + debug_quoted(*title) + ")";
    return "non-JSON response (html, " + std::to_string(body.size()) + " bytes)";
  }
  if (trimmed.size() > 256) {
    // Steps back while the byte at the cut continues a character, so none is split. If a two-byte
    // character occupies bytes 255 and 256, the cut moves to 255 and the whole character is left
    // out.
    std::size_t cut = 256;
    while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
    return std::string(trimmed.substr(0, cut)) + "...";
  }
  return std::string(trimmed);
}

std::optional<std::string> string_member(const nlohmann::json& doc, const char* name) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(name);
  // A member of another type, such as a number, counts as absent, so a malformed document cannot
  // make get throw.
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Works from certain signs to weaker ones. A 2xx answer is never a block, the challenge markers
// count at any other status, and the remaining tests apply to a 403 alone.
std::optional<EdgeBlock> classify_edge_block(std::uint16_t status, std::string_view body) {
  if (status >= 200 && status <= 299) return std::nullopt;
  // Markers are ASCII, so searching the raw bytes finds exactly what a search of the
  // lossily decoded text would.
  if (contains(body, "_cf_chl_opt") || contains(body, "/cdn-cgi/challenge-platform/")) return EdgeBlock::Cloudflare;
  if (status != 403 || body.empty()) return std::nullopt;
  std::size_t b = 0, e = body.size();
  while (b < e && is_ascii_ws(static_cast<unsigned char>(body[b]))) ++b;
  while (e > b && is_ascii_ws(static_cast<unsigned char>(body[e - 1]))) --e;
  if (b == e) return std::nullopt;
  // A 403 whose body is valid JSON is taken as the service's own answer. A plain Forbidden is not
  // JSON and goes on to the tests below, where it ends as NetworkEdge.
  if (is_one_json_value(body.substr(b, e - b))) return std::nullopt;
  if (contains(body, "Attention Required! | Cloudflare") || contains(body, "Sorry, you have been blocked") ||
      contains(body, "/cdn-cgi/"))
    return EdgeBlock::Cloudflare;
  return EdgeBlock::NetworkEdge;
}

std::variant<ServiceAnswer, ApiError> check_edge_block(std::uint16_t status, std::string body) {
  // The body is moved only when there is no block. A ServiceAnswer can still carry an error status
  // such as 500; this check says only who answered.
  if (auto block = classify_edge_block(status, body)) return ApiError{api_error::Blocked{*block}};
  return ServiceAnswer{status, std::move(body)};
}

ApiError parse_api_problem(std::uint16_t status, std::string_view body) {
  // Comes first because a block page is not a problem document and would otherwise end up as a
  // general Api error.
  if (auto block = classify_edge_block(status, body)) return ApiError{api_error::Blocked{*block}};
  // Without exceptions a parse failure yields a discarded value; code then stays "unknown" and the
  // message comes from the raw body.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  bool has_doc = !doc.is_discarded();
  std::string code = "unknown";
  std::optional<std::string> title, detail;
  if (has_doc) {
    if (auto c = string_member(doc, "code")) code = *c;
    if (auto t = string_member(doc, "title")) {
      // A blank title or detail is treated as missing.
      auto trimmed = text::trim_unicode_ws(*t);
      if (!trimmed.empty()) title = std::string(trimmed);
    }
    if (auto d = string_member(doc, "detail")) {
      auto trimmed = text::trim_unicode_ws(*d);
      if (!trimmed.empty()) detail = std::string(trimmed);
    }
  }
  std::string message;
  // Title "Bad input" and detail "name too long" give "Bad input: name too long". Detail is used
  // only beside a title; without one the message is drawn from the whole body.
  if (title) message = detail ? *title + ": " + *detail : *title;
  else message = message_from_body(body);

  // Tested before the status, so a ban sent with 401 is reported as Banned and not as
  // Unauthorized.
  if (code == "account_banned") {
    BanInfo info;
    info.message = std::move(message);
    if (has_doc && doc.is_object()) {
      auto ban = doc.find("ban");
      // The ban object is optional. Without it, or with members of the wrong type, the fields of
      // BanInfo keep their defaults and the message is still filled in.
      if (ban != doc.end() && ban->is_object()) {
        info.reason = string_member(*ban, "reason");
        info.sub_reason = string_member(*ban, "subReason");
        info.profile_id = string_member(*ban, "profileId");
        auto underage = ban->find("underage");
        if (underage != ban->end() && underage->is_boolean() && underage->get<bool>()) info.kind = BanKind::Underage;
        auto automated = ban->find("automated");
        if (automated != ban->end() && automated->is_boolean()) info.automated = automated->get<bool>();
      }
    }
    return ApiError{api_error::Banned{std::move(info)}};
  }
  // Depends on the status alone, so a 401 without a JSON body is Unauthorized too, with code
  // "unknown".
  if (status == 401) return ApiError{api_error::Unauthorized{std::move(code), std::move(message)}};
  // RateLimited has no fields; the code and message read above are dropped.
  if (status == 429) return ApiError{api_error::RateLimited{}};
  return ApiError{api_error::Api{std::move(code), std::move(message), status}};
}

ApiError api_error_from_http_error(net::HttpError error) {
  switch (error.kind) {
    case net::ErrorKind::connect: return ApiError{api_error::Connect{std::move(error.text)}};
    case net::ErrorKind::timeout:
      // A connect timeout is a failure to connect first of all.
      if (error.phase == net::TimeoutPhase::connect) return ApiError{api_error::Connect{std::move(error.text)}};
      // A timeout while the body arrives means that an answer had begun. Any other phase after
      // connecting counts as no response.
      if (error.phase == net::TimeoutPhase::body) return ApiError{api_error::Timeout{TimeoutKind::ResponseStalled}};
      return ApiError{api_error::Timeout{TimeoutKind::NoResponse}};
    default: return ApiError{api_error::Http{std::move(error.text)}};
  }
}

AppErrorParts app_error_from_api_error(const ApiError& error) {
  using namespace api_error;
  using Kind = AppErrorParts::Kind;
  // Each branch fills only the members its kind uses; the others keep their defaults.
  AppErrorParts out;
  std::visit(
      [&](const auto& e) {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, Http>) {
          out.kind = Kind::Http;
          out.text = e.text;
        } else if constexpr (std::is_same_v<K, Connect>) {
          out.kind = Kind::Connect;
          out.text = e.text;
        } else if constexpr (std::is_same_v<K, Auth>) {
          out.kind = Kind::Auth;
          out.text = e.text;
        } else if constexpr (std::is_same_v<K, Api>) {
          out.kind = Kind::Api;
          out.status = e.status;
          out.code = e.code;
          out.message = e.message;
        } else if constexpr (std::is_same_v<K, Unauthorized>) {
          out.kind = Kind::Unauthorized;
          out.code = e.code;
          out.message = e.message;
        } else if constexpr (std::is_same_v<K, Banned>) {
          out.kind = Kind::Banned;
          out.ban_kind = e.info.kind == BanKind::Underage ? "underage" : "profile";
          out.message = e.info.message;
          out.reason = e.info.reason;
          out.sub_reason = e.info.sub_reason;
          out.profile_id = e.info.profile_id;
          // Stays optional here; to_app_error turns an absent value into false.
          out.automated = e.info.automated;
        } else if constexpr (std::is_same_v<K, RateLimited>) out.kind = Kind::RateLimited;
        else if constexpr (std::is_same_v<K, Blocked>)
          out.kind = e.by == EdgeBlock::Cloudflare ? Kind::RequestBlocked : Kind::NetworkBlocked;
        else if constexpr (std::is_same_v<K, SessionCleared>) out.kind = Kind::SessionCleared;
        else {
          // Timeout, InvalidRequest and the body limit have no kind of their own. They travel as
          // Http with their display text, for example "timed out: no response in time".
          out.kind = Kind::Http;
          out.text = api_error_display(error);
        }
      },
      error.value);
  return out;
}

}  // namespace qarvo::api_client
