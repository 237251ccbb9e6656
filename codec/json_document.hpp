#pragma once
// nlohmann-json's document types, for code that builds or walks whole documents. Include
// this header, never <nlohmann/json.hpp> itself: every unit that parsed or wrote a
// document used to compile and optimise the whole parser and writer again (about a
// second of compiler time each, in some hundred units of a build). Here they are
// declared compiled elsewhere, once, in json_document.cpp.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qarvo::codec::json_document {

// The inputs documents are parsed from: strings, views and C strings, byte vectors and
// streams.
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using PointerInput = nlohmann::detail::iterator_input_adapter<const char*>;
using BytesInput = nlohmann::detail::iterator_input_adapter<std::vector<std::uint8_t>::const_iterator>;
using MutableBytesInput = nlohmann::detail::iterator_input_adapter<std::vector<std::uint8_t>::iterator>;
using StreamInput = nlohmann::detail::input_stream_adapter;

}  // namespace qarvo::codec::json_document

// The same list, as explicit instantiations, is in json_document.cpp.
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;

extern template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::StringInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::PointerInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::BytesInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::MutableBytesInput>;
extern template class nlohmann::detail::lexer<nlohmann::json, qarvo::codec::json_document::StreamInput>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::StringInput>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::PointerInput>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::BytesInput>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::MutableBytesInput>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json, qarvo::codec::json_document::StreamInput>;

extern template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::StringInput>;
extern template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::PointerInput>;
extern template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::BytesInput>;
extern template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::MutableBytesInput>;
extern template class nlohmann::detail::parser<nlohmann::json, qarvo::codec::json_document::StreamInput>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::StringInput>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::PointerInput>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::BytesInput>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::MutableBytesInput>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json, qarvo::codec::json_document::StreamInput>;
