/*
 * Turns the text of one frame into an OutgoingFrame with a hand-written recursive descent parser
 * over nlohmann values, or into a message that says what went wrong and where. A single cursor
 * moves forward through the text. The frame level picks the object or array form, both of which
 * read their members through value(), which in turn calls the string, number and literal readers
 * and itself for nested containers. Failures travel up as Fault values in a variant, so each
 * caller tests for one before using its result. Only the public function turns a fault's offset
 * into line and column.
 */
#include "api_client/realtime/frame_reader.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "codec/found.hpp"

namespace qarvo::api_client::realtime {

namespace {

// Bounds how deep value() may call itself, so that deeply nested input ends in a fault instead of
// using up the stack.
constexpr int kRecursionLimit = 128;
// Part of the message text for a wrong top-level type and for a short array.
constexpr std::string_view kExpectFrame = "struct OutgoingFrame";

// A failure and the offset it is reported at.
struct Fault {
  std::string what;
  // Counts the bytes up to and including the one to blame. After a byte was consumed that is the
  // cursor itself; for a byte only peeked at it is the cursor plus one.
  std::size_t at;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The entry point, called once per Reader because the cursor is not rewound.
  std::variant<OutgoingFrame, Fault> frame() {
    skip_ws();
    if (eof()) return Fault{"EOF while parsing a value", i_};
    std::variant<OutgoingFrame, Fault> out;
    if (peek() == '{') out = object_form();
    else if (peek() == '[') out = array_form();
    else {
      // A scalar can never be a frame, but it is still parsed: broken JSON such as `tru` gets its
      // syntax fault, while a valid `5` gets the invalid type one.
      auto v = value(0);
      if (auto* f = std::get_if<Fault>(&v)) return *f;
      return Fault{codec::found::invalid_type(std::get<nlohmann::json>(v), kExpectFrame), i_};
    }
    if (std::holds_alternative<Fault>(out)) return out;
    skip_ws();
    // Anything but whitespace after the frame rejects the whole text, so two frames in a row are
    // not read as the first.
    if (!eof()) return Fault{"trailing characters", i_ + 1};
    return out;
  }

  // Line and column of an offset, both from 1; the column counts bytes.
  std::pair<std::size_t, std::size_t> position(std::size_t at) const {
    at = std::min(at, s_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < at; ++k)
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    return {line, at - line_start};
  }

 private:
  using Value = std::variant<nlohmann::json, Fault>;

  bool eof() const { return i_ >= s_.size(); }
  // Does no bounds check, so eof() must have been ruled out first.
  char peek() const { return s_[i_]; }
  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }
  // For a byte not yet consumed: in `{x` the cursor is 1 at x, and the fault's offset 2 gives
  // column 2.
  Fault peek_fault(std::string what) const { return Fault{std::move(what), i_ + 1}; }

  // Reads a whole value before checking its type, so a syntax error inside it wins over the type
  // error, and the type error is placed at the value's end. In `{"type":5}` that is column 9.
  std::variant<std::string, Fault> text_member(const char* name) {
    static_cast<void>(name);
    auto v = value(1);
    if (auto* f = std::get_if<Fault>(&v)) return *f;
    auto& j = std::get<nlohmann::json>(v);
    if (!j.is_string()) return Fault{codec::found::invalid_type(j, "a string"), i_};
    return j.get<std::string>();
  }

  // Expects the cursor on the opening brace. Members are gathered in optionals, which tell a
  // member that was absent from one that was given as an empty string or null.
  std::variant<OutgoingFrame, Fault> object_form() {
    ++i_;  // '{'
    std::optional<std::string> type, ref;
    std::optional<nlohmann::json> data;
    bool first = true;
    for (;;) {
      skip_ws();
      if (eof()) return Fault{"EOF while parsing an object", i_};
      if (peek() == '}') {
        if (!first) {
          // A comma before the brace.
        }
        ++i_;
        break;
      }
      if (!first) {
        if (peek() != ',') return peek_fault("expected `,` or `}`");
        ++i_;
        skip_ws();
        if (eof()) return Fault{"EOF while parsing a value", i_};
        // Checked here, after the comma, because the brace test at the top of the loop would
        // otherwise accept `{"a":1,}` as a finished object.
        if (peek() == '}') return peek_fault("trailing comma");
      }
      first = false;
      if (peek() != '"') return peek_fault("key must be a string");
      auto key = string_token();
      if (auto* f = std::get_if<Fault>(&key)) return *f;
      const std::string& k = std::get<std::string>(key);
      skip_ws();
      if (eof()) return Fault{"EOF while parsing an object", i_};
      if (peek() != ':') return peek_fault("expected `:`");
      ++i_;
      // Tested before the value is read, so a repeated key is reported even if its value is
      // malformed. Keys outside these three may repeat.
      if ((k == "type" && type) || (k == "ref" && ref) || (k == "data" && data))
        return Fault{"duplicate field `" + k + "`", i_};
      if (k == "type" || k == "ref") {
        auto text = text_member(k.c_str());
        if (auto* f = std::get_if<Fault>(&text)) return *f;
        (k == "type" ? type : ref) = std::move(std::get<std::string>(text));
      } else {
        auto v = value(1);
        if (auto* f = std::get_if<Fault>(&v)) return *f;
        // Other keys are read (so they must be JSON) and dropped.
        if (k == "data") data = std::move(std::get<nlohmann::json>(v));
      }
    }
    // Checked in this fixed order whatever the order in the text, so `{}` always names `type`
    // first. The closing brace is already consumed, which puts that fault at column 2.
    if (!type) return Fault{"missing field `type`", i_};
    if (!ref) return Fault{"missing field `ref`", i_};
    if (!data) return Fault{"missing field `data`", i_};
    return OutgoingFrame{std::move(*type), std::move(*ref), std::move(*data)};
  }

  // The members are told apart by position alone: n is the index of the element about to be read,
  // 0 for type, 1 for ref and 2 for data. At a closing bracket n equals the number of elements
  // read.
  std::variant<OutgoingFrame, Fault> array_form() {
    ++i_;  // '['
    OutgoingFrame frame;
    for (std::size_t n = 0;; ++n) {
      skip_ws();
      if (eof()) return Fault{"EOF while parsing a list", i_};
      if (peek() == ']') {
        if (n < 3)
          return Fault{
              "invalid length " + std::to_string(n) + ", expected " + std::string(kExpectFrame) + " with 3 elements",
              i_ + 1};
        ++i_;
        return frame;
      }
      if (n > 0) {
        if (peek() != ',') return peek_fault("expected `,` or `]`");
        ++i_;
        skip_ws();
        if (eof()) return Fault{"EOF while parsing a value", i_};
        if (peek() == ']') return peek_fault("trailing comma");
      }
      // Reached only after a third element and a comma, so a fourth element is refused without
      // being parsed.
      if (n == 3) return peek_fault("trailing characters");
      if (n < 2) {
        auto text = text_member(n == 0 ? "type" : "ref");
        if (auto* f = std::get_if<Fault>(&text)) return *f;
        (n == 0 ? frame.type : frame.ref) = std::move(std::get<std::string>(text));
      } else {
        auto v = value(1);
        if (auto* f = std::get_if<Fault>(&v)) return *f;
        frame.data = std::move(std::get<nlohmann::json>(v));
      }
    }
  }

  // Appends one code point as one to four bytes. For 0xE9 the two-byte branch gives 0xC3 (0xC0
  // with the top bits, 3) and 0xA9 (0x80 with the low six bits, 0x29). Surrogates must be combined
  // or refused before this call.
  static void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::optional<std::uint32_t> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    i_ += 4;
    return v;
  }

  // Expects the cursor on the opening quote and leaves it after the closing one. Used for keys as
  // well as values.
  std::variant<std::string, Fault> string_token() {
    ++i_;  // '"'
    std::string out;
    for (;;) {
      if (eof()) return Fault{"EOF while parsing a string", i_};
      char c = s_[i_++];
      if (c == '"') return out;
      // The cast matters where char is signed: bytes of 0x80 and up would otherwise be negative
      // and count as control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return Fault{"control character (\\u0000-\\u001F) found while parsing a string", i_};
      if (c != '\\') {
        out += c;
        continue;
      }
      if (eof()) return Fault{"EOF while parsing a string", i_};
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return Fault{"invalid escape", i_};
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (s_.substr(i_, 2) != "\\u") return Fault{"lone leading surrogate in hex escape", i_};
            i_ += 2;
            auto low = hex4();
            if (!low) return Fault{"invalid escape", i_};
            if (*low < 0xDC00 || *low > 0xDFFF) return Fault{"invalid unicode code point", i_};
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return Fault{"invalid unicode code point", i_};
          }
          put_utf8(out, *cp);
          break;
        }
        default: return Fault{"invalid escape", i_};
      }
    }
  }

  // Walks the JSON number grammar itself to place its faults, then lets the library convert the
  // slice.
  Value number() {
    std::size_t start = i_;
    auto digit = [&] { return !eof() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') ++i_;
    if (!digit()) return eof() ? Fault{"EOF while parsing a value", i_} : peek_fault("invalid number");
    if (peek() == '0') {
      ++i_;
      // A leading zero must stand alone: `0.5` passes, `01` fails at the 1.
      if (digit()) return peek_fault("invalid number");
    } else {
      while (digit()) ++i_;
    }
    if (!eof() && peek() == '.') {
      ++i_;
      if (!digit()) return eof() ? Fault{"EOF while parsing a value", i_} : peek_fault("invalid number");
      while (digit()) ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digit()) return eof() ? Fault{"EOF while parsing a value", i_} : peek_fault("invalid number");
      while (digit()) ++i_;
    }
    // Exceptions are turned off, so a failed conversion comes back as a discarded value. The
    // grammar was checked above, which leaves numbers too large to hold, such as `1e999`.
    auto parsed = nlohmann::json::parse(s_.substr(start, i_ - start), nullptr, false);
    if (parsed.is_discarded()) return Fault{"number out of range", i_};
    return parsed;
  }

  // Compares byte by byte so that the fault lands on the first wrong letter. What follows the word
  // is left to the caller.
  Value literal(std::string_view word, nlohmann::json v) {
    for (char c : word) {
      if (eof()) return Fault{"EOF while parsing a value", i_};
      if (peek() != c) return peek_fault("expected ident");
      ++i_;
    }
    return v;
  }

  Value value(int depth) {
    skip_ws();
    if (eof()) return Fault{"EOF while parsing a value", i_};
    char c = peek();
    if (c == '"') {
      auto s = string_token();
      if (auto* f = std::get_if<Fault>(&s)) return *f;
      return nlohmann::json(std::move(std::get<std::string>(s)));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == 't') return literal("true", true);
    if (c == 'f') return literal("false", false);
    if (c == 'n') return literal("null", nullptr);
    if (c == '[' || c == '{') {
      // Members of the frame start at depth 1, the frame itself being the outermost level. Data
      // may thus nest 127 containers, and the 128th is refused.
      if (depth >= kRecursionLimit) return peek_fault("recursion limit exceeded");
      const bool is_array = c == '[';
      const char close = is_array ? ']' : '}';
      ++i_;
      nlohmann::json out = is_array ? nlohmann::json::array() : nlohmann::json::object();
      for (bool first = true;; first = false) {
        skip_ws();
        if (eof()) return Fault{is_array ? "EOF while parsing a list" : "EOF while parsing an object", i_};
        if (peek() == close) {
          ++i_;
          return out;
        }
        if (!first) {
          if (peek() != ',') return peek_fault(is_array ? "expected `,` or `]`" : "expected `,` or `}`");
          ++i_;
          skip_ws();
          if (eof()) return Fault{"EOF while parsing a value", i_};
          if (peek() == close) return peek_fault("trailing comma");
        }
        if (is_array) {
          auto item = value(depth + 1);
          if (auto* f = std::get_if<Fault>(&item)) return *f;
          out.push_back(std::move(std::get<nlohmann::json>(item)));
          continue;
        }
        if (peek() != '"') return peek_fault("key must be a string");
        auto key = string_token();
        if (auto* f = std::get_if<Fault>(&key)) return *f;
        skip_ws();
        if (eof()) return Fault{"EOF while parsing an object", i_};
        if (peek() != ':') return peek_fault("expected `:`");
        ++i_;
        auto item = value(depth + 1);
        if (auto* f = std::get_if<Fault>(&item)) return *f;
        // A repeated key in a nested object overwrites the earlier value, unlike the frame's own
        // three keys.
        out[std::get<std::string>(key)] = std::move(std::get<nlohmann::json>(item));
      }
    }
    return peek_fault("expected value");
  }

  // Only a view: the text must outlive the Reader. Results own their strings, so they may outlive
  // both.
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

codec::Result<OutgoingFrame, std::string> read_outgoing_frame(std::string_view text) {
  Reader reader(text);
  auto out = reader.frame();
  if (auto* frame = std::get_if<OutgoingFrame>(&out)) return std::move(*frame);
  const auto& fault = std::get<Fault>(out);
  auto [line, column] = reader.position(fault.at);
  return codec::fail(fault.what + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

}  // namespace qarvo::api_client::realtime
