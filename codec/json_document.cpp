// The parsers and writers every other unit declares compiled here (json_document.hpp).
#include "codec/json_document.hpp"

template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;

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
