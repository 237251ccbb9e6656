/*
 * Turns JSON values and doubles into one fixed text form, and parses JSON text under limits on its
 * nesting and size. append_compact_json walks a value recursively, passing floats to
 * append_json_double and strings to the codec; all of them append to the caller's string.
 * parse_json has refused_shape scan the raw text before the parser builds anything from it. The
 * other functions word errors and make random file names.
 */
#include "src/features/backup/encoding.hpp"

#include "codec/text.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include <sys/random.h>

namespace qarvo::app::backup {

namespace {

// Why `text` is refused before parsing, or empty: containers nesting deeper than `depth`
// anywhere, or more than `values` separators and openings outside strings, a bound on the
// values the parse would make (strings skipped).
std::string refused_shape(std::string_view text, std::size_t depth_limit, std::size_t value_limit) {
  // The count starts at one for the outermost value. For "[1,2,3]" the opening adds one and the
  // commas two, which gives 4: the array and its three numbers. An empty container counts one too
  // many, so the estimate errs upward.
  std::size_t depth = 0, values = 1;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is, so an escaped quotation mark
      // does not end the string, and a doubled backslash does not escape the quotation mark after
      // it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > depth_limit) return "nesting deeper than " + std::to_string(depth_limit) + " levels";
      ++values;
    } else if (c == ']' || c == '}') {
      // A stray closer must not wrap the unsigned depth; unbalanced brackets are left for the
      // parser to report.
      if (depth > 0) --depth;
    } else if (c == ',') {
      ++values;
    }
    if (values > value_limit) return "more than " + std::to_string(value_limit) + " values";
  }
  return {};
}

}  // namespace

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  // A reader must be able to tell a REAL that happens to be whole from an INTEGER.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string backup_error_text(const AppError& error) {
  if (const auto* b = std::get_if<app_error::Backup>(&error.value)) return b->text;
  return app_error_display(error);
}

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

void append_compact_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    // Read through its own type, so that 18446744073709551615 keeps its value instead of turning
    // negative.
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: append_json_double(out, value.get<double>()); break;
    case Json::value_t::string: codec::text::append_json_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::binary: {
      out += '[';
      bool first = true;
      for (auto b : value.get_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(static_cast<unsigned>(b));
      }
      out += ']';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& v : value) {
        if (!first) out += ',';
        first = false;
        append_compact_json(out, v);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      // The object's own map orders its names by byte value.
      out += '{';
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ',';
        first = false;
        codec::text::append_json_string(out, k);
        out += ':';
        append_compact_json(out, v);
      }
      out += '}';
      break;
    }
  }
}

std::string compact_json(const Json& value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

ParsedJson parse_json(std::string_view text) {
  // An empty string means "not refused", so a refusal must carry words.
  if (auto refused = refused_shape(text, kMaxJsonDepth, kMaxJsonValues); !refused.empty())
    return {std::nullopt, std::move(refused)};
  try {
    return {Json::parse(text), {}};
  } catch (const Json::exception& e) {
    return {std::nullopt, e.what()};
  }
}

std::string new_media_file_name() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked for, so the loop asks again for
  // the rest only.
  while (got < b.size()) {
    auto n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category(), "secure random source");
    }
    got += static_cast<std::size_t>(n);
  }
  // Sets the UUID's version and variant bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
  // becomes 0xBF. The other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto c : b) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace qarvo::app::backup
