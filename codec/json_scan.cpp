#include "codec/json_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "codec/text.hpp"
#include "codec/utf8.hpp"

namespace qarvo::codec::json::scan {

namespace {

constexpr Fault kEofInValue = "EOF while parsing a value";
constexpr Fault kEofInString = "EOF while parsing a string";
constexpr Fault kEofInList = "EOF while parsing a list";
constexpr Fault kEofInObject = "EOF while parsing an object";
constexpr Fault kInvalidEscape = "invalid escape";
constexpr Fault kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr Fault kUnfinishedPair = "unexpected end of hex escape";
constexpr Fault kInvalidNumber = "invalid number";
constexpr Fault kNumberOutOfRange = "number out of range";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_ws(std::string_view in, std::size_t& pos) {
  while (pos < in.size() && is_ws(in[pos])) ++pos;
}

// Whether a real that no double holds is too small (a zero to strtod) rather than too
// large: the place of its first significant digit, moved by its exponent.
bool underflows(std::string_view number) {
  std::size_t i = number.starts_with('-') ? 1 : 0;
  long long place = 0;
  bool seen = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (seen) ++place;
    else if (number[i] != '0') seen = true;
  }
  if (i < number.size() && number[i] == '.') {
    long long k = 0;
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      ++k;
      if (!seen && number[i] != '0') {
        seen = true;
        place = -k;
      }
    }
  }
  if (!seen) return true;
  long long exponent = 0;
  if (i < number.size()) {  // 'e' or 'E'
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return place + exponent < 0;
}

// A string's bytes that stand for themselves: printable ASCII but the quote and the
// backslash. They are passed over a run at a time, as page calls carry bodies of megabytes.
constexpr bool plain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

// Passes over text that needs no unescaping, up to a quote, a backslash or the end.
Fault run(std::string_view in, std::size_t& pos) {
  while (pos < in.size()) {
    const auto b = static_cast<unsigned char>(in[pos]);
    if (plain(b)) {
      ++pos;
    } else if (b == '"' || b == '\\') {
      return {};
    } else if (b < 0x20) {
      ++pos;
      return "control character (\\u0000-\\u001F) found while parsing a string";
    } else {
      const std::size_t n = text::utf8_sequence_length(in.substr(pos));
      if (n == 0) {
        ++pos;
        return "invalid unicode code point";
      }
      pos += n;
    }
  }
  return {};
}

// A \u escape's code unit, its "\u" already taken; a fault is placed at the first byte
// that is no hexadecimal digit.
Fault unit(std::string_view in, std::size_t& pos, std::uint32_t& code) {
  if (const auto u = hex4(in, pos)) {
    code = *u;
    pos += 4;
    return {};
  }
  while (pos < in.size() && text::hex_digit_value(in[pos]) >= 0) ++pos;
  if (pos >= in.size()) return kEofInString;
  ++pos;
  return kInvalidEscape;
}

// One escape, its backslash already taken; the character it stands for goes onto `out`.
template <class Out>
Fault escape(std::string_view in, std::size_t& pos, Out& out) {
  if (pos >= in.size()) return kEofInString;
  const char letter = in[pos++];
  if (letter != 'u') {
    const int c = text::json_escaped(letter);
    if (c < 0) return kInvalidEscape;
    out.push_back(static_cast<char>(c));
    return {};
  }
  std::uint32_t code = 0;
  if (const auto fault = unit(in, pos, code); !fault.empty()) return fault;
  if (code >= 0xdc00 && code <= 0xdfff) return kLoneSurrogate;
  if (code >= 0xd800 && code <= 0xdbff) {
    for (const char c : {'\\', 'u'}) {
      if (pos >= in.size() || in[pos] != c) return kUnfinishedPair;
      ++pos;
    }
    std::uint32_t low = 0;
    if (const auto fault = unit(in, pos, low); !fault.empty()) return fault;
    if (low < 0xdc00 || low > 0xdfff) return kLoneSurrogate;
    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
  }
  text::append_utf8(out, code);
  return {};
}

template <class Out>
Fault unescaped(std::string_view in, std::size_t& pos, Out& out, std::string_view& text) {
  const std::size_t start = pos;
  if (const auto fault = run(in, pos); !fault.empty()) return fault;
  if (pos < in.size() && in[pos] == '"') {
    text = in.substr(start, pos - start);
    ++pos;
    return {};
  }
  // At the first backslash (or the end): the text so far, then each escape and the run after it.
  const std::size_t begin = out.size();
  std::size_t from = start;
  for (;;) {
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
               in.begin() + static_cast<std::ptrdiff_t>(pos));
    if (pos >= in.size()) return kEofInString;
    if (in[pos] == '"') {
      ++pos;
      text = std::string_view(out.data() + begin, out.size() - begin);
      return {};
    }
    ++pos;  // '\\'
    if (const auto fault = escape(in, pos, out); !fault.empty()) return fault;
    from = pos;
    if (const auto fault = run(in, pos); !fault.empty()) return fault;
  }
}

// Where a string passed over unescapes to.
struct Discard {
  std::size_t size() const { return 0; }
  const char* data() const { return nullptr; }
  std::nullptr_t end() const { return nullptr; }
  void insert(std::nullptr_t, std::string_view::const_iterator, std::string_view::const_iterator) {}
  void push_back(char) {}
};

Fault skip_string(std::string_view in, std::size_t& pos) {
  Discard none;
  std::string_view ignored;
  return unescaped(in, pos, none, ignored);
}

// A literal whose first letter has been looked at.
Fault literal(std::string_view in, std::size_t& pos, std::string_view word) {
  ++pos;
  for (const char expected : word.substr(1)) {
    if (pos >= in.size()) return kEofInValue;
    if (in[pos++] != expected) return "expected ident";
  }
  return {};
}

// An object's key and the colon after it, at the key's opening quote.
Fault key_and_colon(std::string_view in, std::size_t& pos) {
  ++pos;
  if (const auto fault = skip_string(in, pos); !fault.empty()) return fault;
  skip_ws(in, pos);
  if (pos >= in.size()) return kEofInObject;
  if (in[pos] != ':') {
    ++pos;
    return "expected `:`";
  }
  ++pos;
  return {};
}

}  // namespace

std::optional<std::uint16_t> hex4(std::string_view in, std::size_t at) {
  if (at > in.size() || in.size() - at < 4) return std::nullopt;
  std::uint16_t v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const int digit = text::hex_digit_value(in[k]);
    if (digit < 0) return std::nullopt;
    v = static_cast<std::uint16_t>(v << 4 | digit);
  }
  return v;
}

Fault string(std::string_view in, std::size_t& pos, std::string& out, std::string_view& text) {
  return unescaped(in, pos, out, text);
}

Fault string(std::string_view in, std::size_t& pos, std::vector<char>& out, std::string_view& text) {
  return unescaped(in, pos, out, text);
}

Fault number(std::string_view in, std::size_t& pos, Number& out, TinyReals tiny) {
  const std::size_t start = pos;
  const bool negative = pos < in.size() && in[pos] == '-';
  if (negative) ++pos;
  if (pos >= in.size()) return kEofInValue;
  const char lead = in[pos++];
  if (lead == '0') {
    if (pos < in.size() && is_digit(in[pos])) {
      ++pos;
      return kInvalidNumber;
    }
  } else if (!is_digit(lead)) {
    return kInvalidNumber;
  }
  const auto digits = [&] {
    if (pos >= in.size()) return kEofInValue;
    if (!is_digit(in[pos++])) return kInvalidNumber;
    while (pos < in.size() && is_digit(in[pos])) ++pos;
    return Fault{};
  };
  while (pos < in.size() && is_digit(in[pos])) ++pos;
  bool integral = true;
  if (pos < in.size() && in[pos] == '.') {
    integral = false;
    ++pos;
    if (const auto fault = digits(); !fault.empty()) return fault;
  }
  if (pos < in.size() && (in[pos] == 'e' || in[pos] == 'E')) {
    integral = false;
    ++pos;
    if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) ++pos;
    if (const auto fault = digits(); !fault.empty()) return fault;
  }
  const std::string_view token = in.substr(start, pos - start);
  if (integral) {
    const std::string_view magnitude = negative ? token.substr(1) : token;
    std::uint64_t m = 0;
    if (std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), m).ec == std::errc{}) {
      if (!negative || m == 0) {
        out.kind = Number::Kind::unsigned_int;
        out.u = m;
        return {};
      }
      if (m <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out.kind = Number::Kind::signed_int;
        out.i = static_cast<std::int64_t>(-(m - 1)) - 1;
        return {};
      }
    }
  }
  // A real, or an integer beyond 64 bits.
  double f = 0;
  const auto res = std::from_chars(token.data(), token.data() + token.size(), f);
  if (res.ec != std::errc{} || std::isinf(f)) {
    if (tiny == TinyReals::refused || !underflows(token)) return kNumberOutOfRange;
    f = negative ? -0.0 : 0.0;
  }
  out.kind = Number::Kind::floating;
  out.f = f;
  return {};
}

Fault skip_value(std::string_view in, std::size_t& pos, std::size_t depth, TinyReals tiny) {
  // The brackets still open; a few levels need no allocation.
  std::string open;
  // A fault shown by the byte at `pos` is placed past it.
  const auto at_byte = [&](Fault fault) {
    pos = std::min(pos + 1, in.size());
    return fault;
  };
  for (;;) {
    skip_ws(in, pos);
    if (pos >= in.size()) return kEofInValue;
    const char c = in[pos];
    Fault fault;
    switch (c) {
      case 'n': fault = literal(in, pos, "null"); break;
      case 't': fault = literal(in, pos, "true"); break;
      case 'f': fault = literal(in, pos, "false"); break;
      case '"':
        ++pos;
        fault = skip_string(in, pos);
        break;
      case '[':
      case '{': {
        if (depth - open.size() <= 1) return at_byte("recursion limit exceeded");
        ++pos;
        skip_ws(in, pos);
        if (pos >= in.size()) return c == '[' ? kEofInList : kEofInObject;
        if (in[pos] == (c == '[' ? ']' : '}')) {
          ++pos;
          break;
        }
        open.push_back(c);
        if (c == '[') continue;
        if (in[pos] != '"') return at_byte("key must be a string");
        if (const auto f = key_and_colon(in, pos); !f.empty()) return f;
        continue;
      }
      default:
        if (c != '-' && !is_digit(c)) return at_byte("expected value");
        Number ignored;
        fault = number(in, pos, ignored, tiny);
    }
    if (!fault.empty()) return fault;
    // A value has ended: close what ends with it, then take the comma and the next key.
    for (;;) {
      if (open.empty()) return {};
      const bool list = open.back() == '[';
      const char close = list ? ']' : '}';
      skip_ws(in, pos);
      if (pos >= in.size()) return list ? kEofInList : kEofInObject;
      if (in[pos] == close) {
        ++pos;
        open.pop_back();
        continue;
      }
      if (in[pos] != ',') return at_byte(list ? "expected `,` or `]`" : "expected `,` or `}`");
      ++pos;
      skip_ws(in, pos);
      if (pos >= in.size()) return kEofInValue;
      if (in[pos] == close) return at_byte("trailing comma");
      if (!list) {
        if (in[pos] != '"') return at_byte("key must be a string");
        if (const auto f = key_and_colon(in, pos); !f.empty()) return f;
      }
      break;
    }
  }
}

}  // namespace qarvo::codec::json::scan
