#include "codec/json.hpp"

#include <charconv>
#include <cmath>

#include "codec/found.hpp"
#include "codec/text.hpp"
#include "codec/utf8.hpp"

namespace qarvo::codec::json {

std::string Error::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::unsigned_int: return found::integer(u);
    case Kind::signed_int: return found::integer(i);
    case Kind::floating: return found::floating(f);
  }
  return "number";
}

namespace {

bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- errors ---------------------------------------------------------------------------

Error Reader::at(std::string message, std::size_t index) const {
  Error e;
  e.message = std::move(message);
  e.line = 1;
  std::size_t column = 0;
  for (std::size_t k = 0; k < index && k < in_.size(); ++k) {
    const auto b = static_cast<unsigned char>(in_[k]);
    if (b == '\n') {
      ++e.line;
      column = 0;
    } else if ((b & 0xc0) != 0x80) {
      ++column;  // characters, not bytes
    }
  }
  e.column = column;
  return e;
}

bool Reader::fail_here(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = at(std::move(message), pos_);
  }
  return false;
}

bool Reader::fail_peek(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = at(std::move(message), std::min(pos_ + 1, in_.size()));
  }
  return false;
}

bool Reader::fail_pending(std::string message) {
  if (!failed_) {
    failed_ = true;
    pending_ = true;
    error_.message = std::move(message);
  }
  return false;
}

void Reader::place_pending() {
  if (!pending_) return;
  pending_ = false;
  const int c = peek_ws();
  if (c == '}' || c == ']') bump();
  error_ = at(std::move(error_.message), pos_);
}

// ---- scalars --------------------------------------------------------------------------

int Reader::peek_ws() {
  while (pos_ < in_.size() && is_ws(static_cast<unsigned char>(in_[pos_]))) ++pos_;
  return peek();
}

bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = peek();
    if (c < 0) return fail_here("EOF while parsing a value");
    bump();
    if (c != static_cast<unsigned char>(expected)) return fail_here("expected ident");
  }
  return true;
}

bool Reader::take_null() {
  if (peek_ws() != 'n') return false;
  bump();
  return parse_ident("ull");
}

bool Reader::parse_hex4(std::uint16_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    const int c = peek();
    if (c < 0) return fail_here("EOF while parsing a string");
    bump();
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return fail_here("invalid escape");
    out = static_cast<std::uint16_t>(out * 16 + v);
  }
  return true;
}

bool Reader::parse_string_body(std::string& out) {
  out.clear();
  while (true) {
    const int c = peek();
    if (c < 0) return fail_here("EOF while parsing a string");
    if (c == '"') {
      bump();
      return true;
    }
    if (c == '\\') {
      bump();
      const int e = peek();
      if (e < 0) return fail_here("EOF while parsing a string");
      bump();
      switch (e) {
        case 'u': {
          std::uint16_t unit = 0;
          if (!parse_hex4(unit)) return false;
          std::uint32_t cp = unit;
          if (unit >= 0xdc00 && unit <= 0xdfff) return fail_here("lone leading surrogate in hex escape");
          if (unit >= 0xd800 && unit <= 0xdbff) {
            if (peek() != '\\') return fail_here("unexpected end of hex escape");
            bump();
            if (peek() != 'u') return fail_here("unexpected end of hex escape");
            bump();
            std::uint16_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low < 0xdc00 || low > 0xdfff) return fail_here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xd800) << 10) + (low - 0xdc00);
          }
          text::append_utf8(out, cp);
          break;
        }
        default: {
          const int escaped = text::json_escaped(static_cast<char>(e));
          if (escaped < 0) return fail_here("invalid escape");
          out.push_back(static_cast<char>(escaped));
        }
      }
      continue;
    }
    if (c < 0x20) {
      bump();
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c < 0x80) {
      // Plain text is taken a run at a time: page calls carry bodies of megabytes.
      std::size_t end = pos_ + 1;
      while (end < in_.size()) {
        const auto b = static_cast<unsigned char>(in_[end]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++end;
      }
      out.append(in_.substr(pos_, end - pos_));
      pos_ = end;
      continue;
    }
    const std::size_t n = text::utf8_sequence_length(in_.substr(pos_));
    if (n == 0) {
      bump();
      return fail_here("invalid unicode code point");
    }
    out.append(in_.substr(pos_, n));
    pos_ += n;
  }
}

bool Reader::read_string(std::string& out) {
  if (peek_ws() != '"') return fail_invalid_type("a string");
  bump();
  return parse_string_body(out);
}

bool Reader::read_bool(bool& out) {
  const int c = peek_ws();
  if (c == 't') {
    bump();
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    bump();
    out = false;
    return parse_ident("alse");
  }
  return fail_invalid_type("a boolean");
}

bool Reader::read_number(Number& out) {
  const int first = peek_ws();
  if (first != '-' && !is_digit(first)) return fail_invalid_type("a number");
  const std::size_t start = pos_;
  const bool negative = first == '-';
  if (negative) bump();
  const int lead = peek();
  if (lead < 0) return fail_here("EOF while parsing a value");
  bump();
  if (lead == '0') {
    if (is_digit(peek())) return fail_peek("invalid number");
  } else if (!is_digit(lead)) {
    return fail_here("invalid number");
  }
  while (is_digit(peek())) bump();
  bool integral = true;
  if (peek() == '.') {
    integral = false;
    bump();
    if (!is_digit(peek())) return fail_peek(peek() < 0 ? "EOF while parsing a value" : "invalid number");
    while (is_digit(peek())) bump();
  }
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    bump();
    if (peek() == '+' || peek() == '-') bump();
    const int d = peek();
    if (d < 0) return fail_here("EOF while parsing a value");
    bump();
    if (!is_digit(d)) return fail_here("invalid number");
    while (is_digit(peek())) bump();
  }
  const std::string_view digits = in_.substr(start, pos_ - start);
  if (integral) {
    const std::string_view magnitude = negative ? digits.substr(1) : digits;
    std::uint64_t m = 0;
    const auto res = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), m);
    if (res.ec == std::errc{}) {
      if (!negative) {
        out.kind = Number::Kind::unsigned_int;
        out.u = m;
        return true;
      }
      if (m == 0) {
        out.kind = Number::Kind::unsigned_int;
        out.u = 0;
        return true;
      }
      if (m <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out.kind = Number::Kind::signed_int;
        out.i = static_cast<std::int64_t>(-(m - 1)) - 1;
        return true;
      }
    }
  }
  double f = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), f);
  if (res.ec != std::errc{} || std::isinf(f)) return fail_here("number out of range");
  out.kind = Number::Kind::floating;
  out.f = f;
  return true;
}

bool Codec<double>::read(Reader& r, double& out) {
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_int: out = static_cast<double>(n.u); break;
    case Number::Kind::signed_int: out = static_cast<double>(n.i); break;
    case Number::Kind::floating: out = n.f; break;
  }
  return true;
}

namespace detail {

bool read_integer(Reader& r, std::int64_t min, std::uint64_t max, std::string_view type, bool& negative,
                  std::uint64_t& magnitude) {
  const int c = r.peek_ws();
  if (c != '-' && !is_digit(c)) return r.fail_invalid_type(type);
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u > max) break;
      negative = false;
      magnitude = n.u;
      return true;
    case Number::Kind::signed_int:
      if (n.i < min) break;
      negative = true;
      magnitude = static_cast<std::uint64_t>(-(n.i + 1)) + 1;
      return true;
    case Number::Kind::floating:
      return r.fail_here("invalid type: " + n.describe() + ", expected " + std::string(type));
  }
  return r.fail_here("invalid value: " + n.describe() + ", expected " + std::string(type));
}

std::string invalid_length_text(std::size_t got, std::string_view record, std::size_t fields) {
  return "invalid length " + std::to_string(got) + ", expected struct " + std::string(record) + " with " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace detail

bool Reader::fail_invalid_type(std::string_view expected) {
  const int c = peek_ws();
  std::string seen;
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n':
      bump();
      if (!parse_ident("ull")) return false;
      seen = "null";
      break;
    case 't':
      bump();
      if (!parse_ident("rue")) return false;
      seen = found::boolean(true);
      break;
    case 'f':
      bump();
      if (!parse_ident("alse")) return false;
      seen = found::boolean(false);
      break;
    case '"': {
      bump();
      std::string s;
      if (!parse_string_body(s)) return false;
      seen = found::string(s);
      break;
    }
    case '[': seen = found::kSequence; break;
    case '{': seen = found::kMap; break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        if (!read_number(n)) return false;
        seen = n.describe();
        break;
      }
      return fail_peek("expected value");
  }
  return fail_here("invalid type: " + seen + ", expected " + std::string(expected));
}

// ---- containers -----------------------------------------------------------------------

bool Reader::check_depth() {
  if (remaining_depth_ <= 1) return fail_peek("recursion limit exceeded");
  --remaining_depth_;
  return true;
}

bool Reader::begin_object() {
  if (peek_ws() != '{') return fail_invalid_type("a map");
  if (!check_depth()) return false;
  bump();
  return true;
}

bool Reader::begin_array() {
  if (peek_ws() != '[') return fail_invalid_type("a sequence");
  if (!check_depth()) return false;
  bump();
  return true;
}

bool Reader::next_key(bool& first, bool& has_key, std::string& key) {
  int c = peek_ws();
  has_key = false;
  if (c == '}') return true;
  if (c < 0) return fail_peek("EOF while parsing an object");
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
  } else if (!first) {
    return fail_peek("expected `,` or `}`");
  }
  first = false;
  if (c == '"') {
    bump();
    if (!parse_string_body(key)) return false;
    has_key = true;
    return true;
  }
  if (c == '}') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing a value");
  return fail_peek("key must be a string");
}

bool Reader::object_colon() {
  const int c = peek_ws();
  if (c == ':') {
    bump();
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

bool Reader::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    bump();
    return true;
  }
  if (c == ',') return fail_peek("trailing comma");
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("trailing characters");
}

bool Reader::next_element(bool& first, bool& has_element) {
  int c = peek_ws();
  has_element = false;
  if (c == ']') return true;
  if (c < 0) return fail_peek("EOF while parsing a list");
  if (c == ',' && !first) {
    bump();
    c = peek_ws();
    if (c == ']') return fail_peek("trailing comma");
    if (c < 0) return fail_peek("EOF while parsing a value");
  } else if (!first) {
    return fail_peek("expected `,` or `]`");
  }
  first = false;
  has_element = true;
  return true;
}

bool Reader::end_array() {
  int c = peek_ws();
  if (c == ']') {
    bump();
    return true;
  }
  if (c == ',') {
    bump();
    c = peek_ws();
    return fail_peek(c == ']' ? "trailing comma" : "trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

bool Reader::skip_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n': bump(); return parse_ident("ull");
    case 't': bump(); return parse_ident("rue");
    case 'f': bump(); return parse_ident("alse");
    case '"': {
      bump();
      std::string ignored;
      return parse_string_body(ignored);
    }
    case '[': {
      if (!begin_array()) return false;
      bool first = true, has = false;
      while (true) {
        if (!next_element(first, has)) return false;
        if (!has) break;
        if (!skip_value()) return false;
      }
      leave();
      return end_array();
    }
    case '{': {
      if (!begin_object()) return false;
      bool first = true, has = false;
      std::string key;
      while (true) {
        if (!next_key(first, has, key)) return false;
        if (!has) break;
        if (!object_colon() || !skip_value()) return false;
      }
      leave();
      return end_object();
    }
    default:
      if (c == '-' || is_digit(c)) {
        Number n;
        return read_number(n);
      }
      return fail_peek("expected value");
  }
}

bool Reader::finish() {
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

}  // namespace qarvo::codec::json
