#pragma once
// A batch call's arguments ({db, statements}) read straight from the page's JSON text
// into flat lists of values that the statements bind as they run. No document is built:
// a page of rows is thousands of values, and building, walking and freeing a node for
// each took longer than SQLite took to store them. A text without escapes is bound where
// it lies in the call's text.
//
// The reader accepts exactly the JSON that codec::json_document::read_arguments accepts,
// and reads values as it does (an integer beyond 64 bits as a real, a leading byte order
// mark skipped, a repeated member's last value kept); a value that is itself an array or
// an object is read by it and bound as every call's arguments are.

#include "codec/result.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::plugins::sql {

// One value a statement's parameter takes.
struct BatchValue {
  // `too_large`: an integer past 2^63 - 1, which no parameter can take.
  enum class Kind : std::uint8_t { null, integer, real, text, blob, too_large };
  Kind kind = Kind::null;
  std::int64_t integer = 0;
  double real = 0;
  std::string_view bytes;  // text or blob, in the batch's own storage
};

struct BatchStatement {
  std::string query;
  // Ranges of the batch's runs: the values every run takes first, then each run's own.
  std::size_t shared = 0;
  std::size_t first_run = 0, runs = 0;
};

// What read_batch refuses: text that is not JSON, or an argument of the wrong form.
struct BatchRefusal {
  enum class Kind { not_json, missing, invalid } kind = Kind::not_json;
  std::string key;  // "db" or "statements"
  std::string why;  // for `invalid`
};

class Batch {
 public:
  std::string db;
  std::vector<BatchStatement> statements;

  std::span<const BatchValue> shared(const BatchStatement& s) const { return values(s.shared); }
  std::span<const BatchValue> run(const BatchStatement& s, std::size_t k) const { return values(s.first_run + k); }

 private:
  friend class BatchReader;
  struct Range {
    std::size_t begin = 0, end = 0;
  };
  std::span<const BatchValue> values(std::size_t range) const {
    const auto& r = ranges_[range];
    return std::span<const BatchValue>(values_).subspan(r.begin, r.end - r.begin);
  }

  // Kept in containers whose bytes stay where they are when the batch is moved, since
  // the values point into them: the call's text, the texts that had escapes (reserved
  // once to the call's size, which their unescaped forms never exceed together), and
  // the values read as documents.
  std::vector<std::uint8_t> text_;
  std::vector<char> unescaped_;
  std::deque<std::string> documents_;
  std::vector<BatchValue> values_;
  std::vector<Range> ranges_;
};

// Reads {db, statements: [{query, values} | {query, rows, shared?}, ...]}. The refusals
// come in the order the command checks its arguments: the text first, then `db`, then
// the statements in turn.
codec::Result<Batch, BatchRefusal> read_batch(std::vector<std::uint8_t> text);

}  // namespace qarvo::plugins::sql
