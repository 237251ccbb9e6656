#pragma once
// The byte-level forms a backup shares between writer and readers: the compact JSON
// written into archives (members in byte order of their names, doubles in their
// shortest form with a fraction or an exponent), standard base64, bounded JSON parsing,
// fresh media file names and the error texts of the backup commands.

#include "codec/json_document.hpp"
#include "codec/text.hpp"
#include "src/core/app_error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app::backup {

using Json = nlohmann::json;

// A failure of backup work as the UI receives it.
inline AppError backup_error(std::string text) { return AppError{app_error::Backup{std::move(text)}}; }
// The text a backup error carries (the display text for any other kind).
std::string backup_error_text(const AppError& error);
// "No such file or directory (os error 2)"
std::string os_error_text(int err);

// Standard base64 for BLOB values and file data.
using codec::text::base64_decode;
using codec::text::base64_encode;

// Compact JSON: no white space; object members in ascending byte order of their names;
// a double always with a fraction or an exponent ("1.0", "1e+21"), a non-finite one as
// null; strings with only the quotation mark, the backslash and control characters
// escaped; binary values as arrays of their byte values.
void append_compact_json(std::string& out, const Json& value);
std::string compact_json(const Json& value);
void append_json_double(std::string& out, double value);

// Containers nested deeper than this are refused before parsing, so a hostile archive
// cannot drive the recursive walks over parsed values into the stack's end.
inline constexpr std::size_t kMaxJsonDepth = 128;
// A parsed value costs up to ~30 times its text (a line of "{}," pieces): whatever the
// archive, one parse makes at most about this many values (tens of MiB), far above any
// row, manifest or stored JSON text the app writes.
inline constexpr std::size_t kMaxJsonValues = 500'000;
struct ParsedJson {
  std::optional<Json> value;
  std::string error;  // the parser's text when there is no value
};
ParsedJson parse_json(std::string_view text);

// A new media file name: a random version-4 UUID as 32 lowercase hexadecimal digits.
std::string new_media_file_name();

}  // namespace qarvo::app::backup
