/*
 * Sorts the answer to a staged-video upload into either a JSON value or one AppError.
 * map_upload_answer is the way in: it settles a 413 and the too-long 400 itself, writes the
 * refusal lines and hands the rest to parse_upload_response. That one parses a 2xx body whole, and
 * looks in other bodies for a known rejection code before it falls back on the client's general
 * mapping. Nothing is kept between calls, so the order of these tests alone decides which error is
 * reported.
 */
#include "src/features/upload/answer.hpp"

#include "api_client/errors.hpp"
#include "codec/text.hpp"
#include "src/core/api_error_map.hpp"

#include <array>

namespace qarvo::app::upload {

namespace {

// Matched whole and case-sensitively against the "code" text. A code that is not in this list goes
// to the general error mapping.
constexpr std::array<std::string_view, 4> kRejectionCodes = {"media_rejected", "signature_invalid",
                                                             "signature_replayed", "signature_clock_drift"};

// Parses without exceptions: the false argument makes a syntax error a discarded value, which
// becomes none here. A body of plain "null" is still a value, so callers test is_object() as well.
std::optional<Json> parse_json(std::string_view body) {
  auto v = Json::parse(body.begin(), body.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Code points that Unicode counts as white space.
bool is_unicode_space(std::uint32_t cp) {
  if (cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// True when the text holds something besides white space.
bool has_content(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    // A lead byte is decoded as a sequence only when its remaining bytes are inside the text, so
    // nothing is read past the end. The bytes E3 80 80 give 0x3000, which is white space; a lone
    // E3 at the end stands for itself and counts as content.
    if (c >= 0xF0 && i + 3 < s.size()) {
      len = 4;
      cp = (c & 0x07u) << 18 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12 |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6 | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      len = 3;
      cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      len = 2;
      cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    }
    if (!is_unicode_space(cp)) return true;
    i += len;
  }
  return false;
}

}  // namespace

AppError media_error(std::string_view text) { return AppError{app_error::Media{std::string(text)}}; }

bool video_too_long_detail(std::string_view body) {
  auto v = parse_json(body);
  if (!v || !v->is_object()) return false;
  auto it = v->find("detail");
  return it != v->end() && it->is_string() &&
         it->get_ref<const std::string&>().find("out of range for VIDEO") != std::string::npos;
}

CommandResult<Json> parse_upload_response(std::string_view body, std::uint16_t status) {
  if (status >= 200 && status <= 299) {
    try {
      // An empty 2xx body is no JSON value, so it too ends as the Http error below.
      return Json::parse(body.begin(), body.end());
    } catch (const Json::exception& e) {
      return codec::fail(AppError{app_error::Http{"Failed to parse upload response: " + std::string(e.what())}});
    }
  }
  if (auto v = parse_json(body); v && v->is_object()) {
    auto code = v->find("code");
    if (code != v->end() && code->is_string()) {
      const auto& text = code->get_ref<const std::string&>();
      for (auto known : kRejectionCodes) {
        if (text != known) continue;
        std::optional<std::string> detail;
        auto d = v->find("detail");
        // A detail that is absent, not a string or blank is left out, while the rejection itself
        // stands. A detail that is kept goes on untrimmed.
        if (d != v->end() && d->is_string() && has_content(d->get_ref<const std::string&>()))
          detail = d->get<std::string>();
        return codec::fail(AppError{app_error::MediaRejected{status, text, std::move(detail)}});
      }
    }
  }
  return codec::fail(app_error_of(api_client::parse_api_problem(status, body)));
}

CommandResult<Json> map_upload_answer(std::uint16_t status, std::string_view body, std::string_view target_path,
                                      std::uint64_t size, std::ostream& log) {
  if (status == 413) {
    log << "[upload] refused with 413: video of " + std::to_string(size) + " bytes\n";
    return codec::fail(media_error(kUploadTooLarge));
  }
  if (status < 200 || status > 299) {
    log << "[upload] " + std::string(target_path) + " (" + std::to_string(size) + " bytes) refused:\n";
    // Tested before the body is logged, so a too-long video leaves only the line with path and
    // size.
    if (status == 400 && video_too_long_detail(body)) return codec::fail(media_error(kVideoTooLong));
    log << "[upload] refused with " + std::to_string(status) + ": " + codec::text::utf8_lossy(body) + "\n";
  }
  return parse_upload_response(body, status);
}

}  // namespace qarvo::app::upload
