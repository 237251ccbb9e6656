/*
 * Reads JSON text by pulling one token or value at a time from a single cursor, with no document
 * tree in between. Readers peek past whitespace, choose by the next byte and consume only what
 * they accept. A false return normally means a failure was recorded, and the first one recorded is
 * kept while callers unwind. Containers are driven in order: begin, then next_key and object_colon
 * or next_element before each value, then end. Wrong types are worded through the shared found
 * helpers.
 */
#include "codec/json.hpp"

#include "codec/found.hpp"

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

// Both take the int that peek returns, so the -1 at end of input matches neither.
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
      // The newline itself takes no column, so an error right after it reports column 0.
      column = 0;
    } else if ((b & 0xc0) != 0x80) {
      ++column;  // characters, not bytes
    }
  }
  e.column = column;
  return e;
}

// Places the error after the bytes already consumed. A later failure leaves the first message and
// position untouched.
bool Reader::fail_here(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = at(std::move(message), pos_);
  }
  return false;
}

// Counts the peeked, unconsumed byte as well: in "[1 2]" the cursor stops before the 2 at index 3,
// and the error says column 4. The clamp keeps end of input from pointing past the text.
bool Reader::fail_peek(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = at(std::move(message), std::min(pos_ + 1, in_.size()));
  }
  return false;
}

// Records a message whose position is not settled yet; place_pending fills it in. Until then the
// line and column are not meaningful, but later failures are already shut out.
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
  // One closing bracket is consumed so that the position falls just after the container it ends.
  if (c == '}' || c == ']') bump();
  error_ = at(std::move(error_.message), pos_);
}

// ---- scalars --------------------------------------------------------------------------

int Reader::peek_ws() {
  while (pos_ < in_.size() && is_ws(static_cast<unsigned char>(in_[pos_]))) ++pos_;
  return peek();
}

// Expects the first letter to be consumed already. A wrong letter is consumed before failing, so
// "nul!" reports column 4, the place of the "!".
bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = peek();
    if (c < 0) return fail_here("EOF while parsing a value");
    bump();
    if (c != static_cast<unsigned char>(expected)) return fail_here("expected ident");
  }
  return true;
}

// False has two meanings: no null here, with only whitespace consumed, or a broken literal such as
// "nul", with a failure recorded.
bool Reader::take_null() {
  if (peek_ws() != 'n') return false;
  bump();
  return parse_ident("ull");
}

// The opening quote must already be consumed.
bool Reader::parse_string_body(std::string& out) {
  out.clear();
  std::string_view text;
  if (const auto fault = scan::string(in_, pos_, out, text); !fault.empty()) return fail_here(std::string(fault));
  // A text without escapes was only looked at where it lies: taken whole, in one copy.
  if (text.data() != out.data()) out.assign(text);
  return true;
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
  // Checked before scanning so that another kind of value is refused as a wrong type, not as a
  // malformed number.
  if (first != '-' && !is_digit(first)) return fail_invalid_type("a number");
  if (const auto fault = scan::number(in_, pos_, out); !fault.empty()) return fail_here(std::string(fault));
  return true;
}

// Integers are accepted too; those beyond 2^53 may be rounded to the nearest double.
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

// Returns sign and magnitude separately so one routine covers signed and unsigned targets.
// Unsigned numbers are compared with max alone, so min must not be above zero. With limits 0 and
// 255, 300 and -1 are both invalid values, while 1.0 is an invalid type. The outputs are written
// only on success.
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
      // Negating the lowest 64-bit integer directly would overflow. Adding 1 first avoids that: -5
      // becomes -4, then 4, then 5.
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

// Reads the offending scalar in full to name it, so the error falls after it: "true" where a
// string was expected reports column 4. If the scalar is itself malformed, that syntax error is
// reported instead. Arrays and objects are named from their bracket, which stays unconsumed.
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
  // The budget must stay at least 1: with 2 left one more container opens, and the next is
  // refused. Callers check before consuming the bracket, so fail_peek's position includes it.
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

// The caller starts with first set to true and passes the same variable each time. True with
// has_key false means the closing brace is next, left for end_object to consume.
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
  // Reached only after a comma, as in {"a":1,}. A leading comma, as in {,, falls through to the
  // key message below.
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
  // A leading comma, as in "[,", is let through here and left for the element's own reader to
  // meet.
  first = false;
  has_element = true;
  return true;
}

// Also serves callers that stop after a fixed number of elements, so it looks past a comma to tell
// the two faults apart: after two elements, "[1,2,]" has a trailing comma and "[1,2,3]" trailing
// characters.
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
  // Passes on the remaining depth, so a skipped value is held to the nesting left at this point.
  if (const auto fault = scan::skip_value(in_, pos_, remaining_depth_); !fault.empty())
    return fail_here(std::string(fault));
  return true;
}

// Call once the top-level value is read; only whitespace may follow it.
bool Reader::finish() {
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

}  // namespace qarvo::codec::json
