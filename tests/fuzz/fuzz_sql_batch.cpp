// Fuzz target: a batch call's arguments read straight from the page's text. The text is
// JSON for it exactly when it is for the shell's reader of call arguments, and every
// statement, shared value and run it reads is what that reader's document holds.

#include "codec/json_arguments.hpp"
#include "plugins/sql/batch.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace {

using qarvo::plugins::sql::BatchValue;
using Json = nlohmann::json;

// Aborts rather than asserting, so a mismatch still stops the run in builds where NDEBUG removes
// assert.
void check(bool holds) {
  if (!holds) std::abort();
}

// Walks the JSON types in order and returns at the first match, so whatever reaches the last line
// is an array or an object.
void same_value(const Json& v, const BatchValue& b) {
  using Kind = BatchValue::Kind;
  if (v.is_null()) return check(b.kind == Kind::null);
  // A boolean must have been read as an integer: true as 1, false as 0.
  if (v.is_boolean()) return check(b.kind == Kind::integer && b.integer == (v.get<bool>() ? 1 : 0));
  // Tested before the signed case because is_number_integer() is also true for unsigned values,
  // and reading a large one as int64_t would wrap it.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // 9223372036854775807 must still be an integer; 9223372036854775808 must be marked too_large.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return check(b.kind == Kind::too_large);
    return check(b.kind == Kind::integer && b.integer == static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return check(b.kind == Kind::integer && b.integer == v.get<std::int64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Compares the bits, since == would let -0.0 pass for 0.0.
    return check(b.kind == Kind::real && std::memcmp(&d, &b.real, sizeof d) == 0);
  }
  if (v.is_string()) return check(b.kind == Kind::text && b.bytes == v.get_ref<const std::string&>());
  if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    return check(b.kind == Kind::blob &&
                 b.bytes == std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // Nested arrays and objects are expected as their compact JSON text. The replace handler keeps
  // dump() from throwing on invalid UTF-8.
  check(b.kind == Kind::text && b.bytes == v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A list as the document holds it: a long list of byte values is one binary value there.
void same_list(const Json& list, std::span<const BatchValue> values) {
  // Comes first because is_array() is false for a binary value, so the check further down would
  // abort on it.
  if (list.is_binary()) {
    const auto& bytes = list.get_binary();
    check(bytes.size() == values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
      check(values[k].kind == BatchValue::Kind::integer && values[k].integer == bytes[k]);
    return;
  }
  // Sizes must agree before the loop indexes both sides.
  check(list.is_array() && list.size() == values.size());
  for (std::size_t k = 0; k < values.size(); ++k) same_value(list[k], values[k]);
}

// An explicit null counts as absent. contains() has to run first, as operator[] on a const object
// needs the key to exist.
bool given(const Json& object, const char* key) { return object.contains(key) && !object[key].is_null(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto doc = qarvo::codec::json_document::read_arguments(text);
  auto batch = qarvo::plugins::sql::read_batch(std::vector<std::uint8_t>(data, data + size));
  using Refusal = qarvo::plugins::sql::BatchRefusal;
  if (!doc) {
    check(!batch && batch.error().kind == Refusal::Kind::not_json);
    return 0;
  }
  if (!batch) {
    // The text parsed as JSON, so a refusal here may only be about its content.
    check(batch.error().kind != Refusal::Kind::not_json);
    return 0;
  }
  check(doc->is_object() && (*doc)["db"].is_string() && (*doc)["db"].get<std::string>() == batch->db);
  const Json& list = (*doc)["statements"];
  check(list.is_array() && list.size() == batch->statements.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& s = list[i];
    const auto& read = batch->statements[i];
    check(s["query"].get<std::string>() == read.query);
    if (given(s, "shared")) same_list(s["shared"], batch->shared(read));
    else check(batch->shared(read).empty());
    // Three rows mean three runs, and an empty list means none; without rows there is exactly one
    // run, bound to "values" or to nothing.
    if (given(s, "rows")) {
      const Json& rows = s["rows"];
      check(rows.size() == read.runs);
      for (std::size_t k = 0; k < read.runs; ++k) same_list(rows[k], batch->run(read, k));
    } else {
      check(read.runs == 1);
      if (given(s, "values")) same_list(s["values"], batch->run(read, 0));
      else check(batch->run(read, 0).empty());
    }
  }
  return 0;
}
