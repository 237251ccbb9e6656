#include "plugins/sql/batch.hpp"

#include "codec/json_arguments.hpp"
#include "codec/json_scan.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace qarvo::plugins::sql {

namespace {

namespace scan = codec::json::scan;

// Reals too small for a double read as the document reader reads them.
constexpr auto kTinyReals = scan::TinyReals::zero;

constexpr std::string_view kForm = "expected statements of the form {query, values} or {query, rows}";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

class BatchReader {
 public:
  BatchReader(Batch& b, std::vector<std::uint8_t> text) : b_(b) {
    b.text_ = std::move(text);
    in_ = std::string_view(reinterpret_cast<const char*>(b.text_.data()), b.text_.size());
  }

  codec::Result<Batch, BatchRefusal> read() && {
    b_.unescaped_.reserve(in_.size());
    if (in_.starts_with("\xef\xbb\xbf")) pos_ = 3;
    if (!document()) return codec::fail(BatchRefusal{});
    if (db_ == Member::absent) return codec::fail(BatchRefusal{BatchRefusal::Kind::missing, "db", {}});
    if (db_ != Member::text) return codec::fail(BatchRefusal{BatchRefusal::Kind::invalid, "db", "expected a string"});
    if (statements_ != Member::array)
      return codec::fail(BatchRefusal{BatchRefusal::Kind::invalid, "statements", "expected an array"});
    if (!refusal_.empty())
      return codec::fail(BatchRefusal{BatchRefusal::Kind::invalid, "statements", std::move(refusal_)});
    return std::move(b_);
  }

 private:
  // What a member held: absent covers null, as a missing member and a null one are
  // refused alike.
  enum class Member { absent, text, array, array_of_other, other };

  void ws() {
    while (pos_ < in_.size() && is_ws(in_[pos_])) ++pos_;
  }
  char peek() {
    ws();
    return pos_ < in_.size() ? in_[pos_] : '\0';
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // After the document: only whitespace, up to the end or a NUL byte, which the shell's
  // reader takes for the end of the text.
  bool at_end() {
    ws();
    return pos_ == in_.size() || in_[pos_] == '\0';
  }

  bool document() {
    if (peek() == '{') {
      if (!object([&](std::string_view key) { return top_member(key); })) return false;
    } else if (!skip_value()) {
      return false;
    }
    return at_end();
  }

  // An object whose members `member` reads, the key given unescaped; `member` reads
  // the value.
  template <class F>
  bool object(F member) {
    ++pos_;  // '{'
    if (eat('}')) return true;
    do {
      if (peek() != '"') return false;
      std::string_view key;
      keys_.clear();
      if (!string(key, keys_)) return false;
      if (!eat(':')) return false;
      if (!member(key)) return false;
    } while (eat(','));
    return eat('}');
  }

  // An array whose elements `element` reads.
  template <class F>
  bool array(F element) {
    ++pos_;  // '['
    if (eat(']')) return true;
    do {
      if (!element()) return false;
    } while (eat(','));
    return eat(']');
  }

  bool top_member(std::string_view key) {
    if (key == "db") {
      const char c = peek();
      if (c == '"') {
        std::string_view text;
        if (!string(text, b_.unescaped_)) return false;
        b_.db.assign(text);
        db_ = Member::text;
        return true;
      }
      db_ = c == 'n' ? Member::absent : Member::other;
      return skip_value();
    }
    if (key == "statements") {
      // A repeated member counts as its last value only.
      b_.statements.clear();
      refusal_.clear();
      if (peek() != '[') {
        statements_ = peek() == 'n' ? Member::absent : Member::other;
        return skip_value();
      }
      statements_ = Member::array;
      return array([&] { return statement(); });
    }
    return skip_value();
  }

  struct Parts {
    Member query = Member::absent;
    std::string_view query_text;
    Member values = Member::absent, rows = Member::absent, shared = Member::absent;
    std::size_t values_range = 0, shared_range = 0;
    std::size_t first_row = 0, rows_count = 0;
  };

  bool statement() {
    if (peek() != '{') {
      refuse(kForm);
      return skip_value();
    }
    Parts p;
    const bool read = object([&](std::string_view key) {
      if (key == "query") {
        if (peek() != '"') {
          p.query = Member::other;
          return skip_value();
        }
        p.query = Member::text;
        return string(p.query_text, b_.unescaped_);
      }
      if (key == "values") return list(p.values, p.values_range);
      if (key == "shared") return list(p.shared, p.shared_range);
      if (key == "rows") return rows(p);
      return skip_value();
    });
    if (!read) return false;
    // A query given as null is no text either.
    if (p.query != Member::text) return refuse(kForm), true;
    const bool has_values = p.values != Member::absent, has_rows = p.rows != Member::absent;
    const bool has_shared = p.shared != Member::absent;
    if (has_values && has_rows) return refuse("a statement takes values or rows, not both"), true;
    if (has_shared && !has_rows) return refuse("shared values go with rows"), true;
    if (has_shared && p.shared != Member::array) return refuse("expected shared to be an array"), true;
    BatchStatement s;
    s.query.assign(p.query_text);
    s.shared = has_shared ? p.shared_range : empty_range();
    if (has_rows) {
      if (p.rows != Member::array) return refuse("expected rows to be an array of arrays"), true;
      s.first_run = p.first_row;
      s.runs = p.rows_count;
    } else {
      if (has_values && p.values != Member::array) return refuse("expected values to be an array"), true;
      s.first_run = has_values ? p.values_range : empty_range();
      s.runs = 1;
    }
    if (refusal_.empty()) b_.statements.push_back(std::move(s));
    return true;
  }

  // Only the first refusal is answered, after the whole text has been found to be JSON.
  void refuse(std::string_view why) {
    if (refusal_.empty()) refusal_.assign(why);
  }
  std::size_t empty_range() {
    b_.ranges_.push_back({b_.values_.size(), b_.values_.size()});
    return b_.ranges_.size() - 1;
  }

  // A list of values: `range` gets its values when it is an array.
  bool list(Member& kind, std::size_t& range) {
    const char c = peek();
    if (c != '[') {
      kind = c == 'n' ? Member::absent : Member::other;
      return skip_value();
    }
    kind = Member::array;
    const std::size_t begin = b_.values_.size();
    if (!array([&] { return value(); })) return false;
    b_.ranges_.push_back({begin, b_.values_.size()});
    range = b_.ranges_.size() - 1;
    return true;
  }

  bool rows(Parts& p) {
    const char c = peek();
    if (c != '[') {
      p.rows = c == 'n' ? Member::absent : Member::other;
      return skip_value();
    }
    p.rows = Member::array;
    p.first_row = b_.ranges_.size();
    p.rows_count = 0;
    // The rows' ranges must stand together: the ranges of a row's values are pushed
    // once the row is read, and rows hold values only, never lists of their own.
    return array([&] {
      if (peek() != '[') {
        p.rows = Member::array_of_other;
        return skip_value();
      }
      Member kind = Member::absent;
      std::size_t range = 0;
      if (!list(kind, range)) return false;
      ++p.rows_count;
      return true;
    });
  }

  // One value of a list.
  bool value() {
    BatchValue v;
    const char c = peek();
    if (c == '"') {
      v.kind = BatchValue::Kind::text;
      if (!string(v.bytes, b_.unescaped_)) return false;
    } else if (c == 't' || c == 'f') {
      v.kind = BatchValue::Kind::integer;
      v.integer = c == 't';
      if (!literal(c == 't' ? "true" : "false")) return false;
    } else if (c == 'n') {
      if (!literal("null")) return false;
    } else if (c == '[' || c == '{') {
      if (!document_value(v)) return false;
    } else if (!number(v)) {
      return false;
    }
    b_.values_.push_back(v);
    return true;
  }

  // An array or object value, read as a call's arguments are and bound as the command
  // always bound it: a long list of byte values as a blob, anything else as its JSON text.
  bool document_value(BatchValue& v) {
    const std::size_t start = pos_;
    if (!skip_value()) return false;
    auto doc = codec::json_document::read_arguments(in_.substr(start, pos_ - start));
    if (!doc) return false;
    if (doc->is_binary()) {
      const auto& bytes = doc->get_binary();
      v.kind = BatchValue::Kind::blob;
      v.bytes = b_.documents_.emplace_back(bytes.begin(), bytes.end());
    } else {
      v.kind = BatchValue::Kind::text;
      v.bytes = b_.documents_.emplace_back(doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool number(BatchValue& v) {
    codec::json::Number n;
    if (!scan::number(in_, pos_, n, kTinyReals).empty()) return false;
    switch (n.kind) {
      case codec::json::Number::Kind::unsigned_int:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          v.kind = BatchValue::Kind::too_large;
        } else {
          v.kind = BatchValue::Kind::integer;
          v.integer = static_cast<std::int64_t>(n.u);
        }
        break;
      case codec::json::Number::Kind::signed_int:
        v.kind = BatchValue::Kind::integer;
        v.integer = n.i;
        break;
      case codec::json::Number::Kind::floating:
        // A real, or an integer beyond 64 bits, read as a real as the document reader does.
        v.kind = BatchValue::Kind::real;
        v.real = n.f;
        break;
    }
    return true;
  }

  // A string at the next quote. Without escapes its text is a view of the call's text;
  // with them, it is unescaped into `out`, which never moves while values point into it.
  bool string(std::string_view& text, std::vector<char>& out) {
    ++pos_;  // '"'
    return scan::string(in_, pos_, out, text).empty();
  }

  // Any one value, checked and passed over; containers nest as deep as they like, as
  // the document reader allows.
  bool skip_value() { return scan::skip_value(in_, pos_, std::numeric_limits<std::size_t>::max(), kTinyReals).empty(); }

  Batch& b_;
  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<char> keys_;  // the key being read, when it has escapes
  Member db_ = Member::absent;
  Member statements_ = Member::absent;
  std::string refusal_;
};

codec::Result<Batch, BatchRefusal> read_batch(std::vector<std::uint8_t> text) {
  Batch b;
  return BatchReader(b, std::move(text)).read();
}

}  // namespace qarvo::plugins::sql
