// The parsers and writers every other unit declares compiled here (json_document.hpp).
#include "codec/json_document.hpp"

#include "codec/json_arguments.hpp"

#include <optional>
#include <string>
#include <utility>

// Compiles the nlohmann parser and writer templates once for the whole program and turns a
// command's argument text into a document. The parser reports each token to a builder, which keeps
// a stack of open containers: a finished value goes into the innermost one, and a container that
// closes is handed to its parent the same way, until the last becomes the root. Arrays begin as
// raw bytes and fall back to ordinary number nodes at the first element that is not an integer
// from 0 to 255.
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;

// Each pair here needs its twin among the extern declarations: one declared there but not
// instantiated here leaves its users with unresolved symbols at link time.
template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::StringInput>;
template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::PointerInput>;
template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::BytesInput>;
template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::MutableBytesInput>;
template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::StreamInput>;
template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::StringInput>;
template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::PointerInput>;
template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::BytesInput>;
template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::MutableBytesInput>;
template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::StreamInput>;

template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::StringInput>;
template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::PointerInput>;
template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::BytesInput>;
template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::MutableBytesInput>;
template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::StreamInput>;
template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::StringInput>;
template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::PointerInput>;
template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::BytesInput>;
template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::MutableBytesInput>;
template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::StreamInput>;

namespace qarvo::codec::json_document {

namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Builds a call's arguments from JSON text. Long arrays of byte values (a file's
// bytes sent as numbers) become one binary value instead of a node per byte, so a
// 10 MiB upload costs its bytes, not tens of millions of JSON nodes.
class PayloadBuilder final : public nlohmann::json_sax<Json> {
 public:
  // Length alone decides the type a byte-valued array ends up with, so code taking such an
  // argument can meet either form: 63 elements give an array of numbers, 64 give a binary value.
  static constexpr std::size_t kMinBinary = 64;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  // For [1,2,300], 1 and 2 are gathered as bytes; 300 goes through put, which first turns them
  // into nodes and then appends it, so the order holds. Negative and fractional numbers arrive by
  // other callbacks and end the run too.
  bool number_unsigned(number_unsigned_t v) override {
    if (!stack_.empty() && stack_.back().bytes && v <= 255) {
      stack_.back().bytes->push_back(static_cast<std::uint8_t>(v));
      return true;
    }
    return put(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    stack_.push_back(Frame{Json::object(), {}, std::nullopt});
    return true;
  }
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    // The engaged but empty Bytes marks an array with no other kind of element so far; objects get
    // nullopt, so their numbers always become nodes.
    stack_.push_back(Frame{Json::array(), {}, Bytes{}});
    return true;
  }
  bool end_array() override {
    auto& f = stack_.back();
    if (f.bytes) {
      if (f.bytes->size() >= kMinBinary) {
        f.value = Json::binary(std::move(*f.bytes));
      } else {
        // Widening to 64 bits gives the nodes the unsigned number type they would have had without
        // the detour. An empty array passes through here unchanged.
        for (auto b : *f.bytes) f.value.push_back(Json(static_cast<std::uint64_t>(b)));
      }
      f.bytes.reset();
    }
    return close();
  }
  // Returning false makes sax_parse report failure instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  Json take() { return std::move(root_); }

 private:
  struct Frame {
    Json value;
    // Stays in the parent's frame while a nested container is being built, ready for when that
    // closes.
    std::string key;
    std::optional<Bytes> bytes;  // still only byte values so far
  };

  // Adds a finished value to the open container (or makes it the root).
  bool put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    auto& f = stack_.back();
    if (f.value.is_array()) {
      if (f.bytes) {  // not a byte array after all: the bytes so far become numbers
        for (auto b : *f.bytes) f.value.push_back(Json(static_cast<std::uint64_t>(b)));
        f.bytes.reset();
      }
      f.value.push_back(std::move(v));
    } else {
      // A repeated key overwrites the earlier value, so the last one wins.
      f.value[f.key] = std::move(v);
    }
    return true;
  }
  bool close() {
    // The value must leave the frame before the pop destroys it, and the pop must come before put,
    // which would otherwise add the container to itself.
    auto v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }

  std::vector<Frame> stack_;
  Json root_;
};

}  // namespace

std::optional<nlohmann::json> read_arguments(std::string_view text) {
  PayloadBuilder builder;
  // The last two arguments demand that nothing but whitespace follows the value and refuse
  // comments. On failure the half-built document is dropped with the builder.
  if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                 nlohmann::detail::input_format_t::json, true, false))
    return std::nullopt;
  return builder.take();
}

}  // namespace qarvo::codec::json_document
