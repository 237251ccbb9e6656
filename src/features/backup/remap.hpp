#pragma once
// Rewriting the archive owner's id into the importing user's id, so that another
// account's archive reads as the importing user's own data. Ids appear as numbers, as
// decimal text, in pair ids "a:b" of a one-to-one conversation (rewritten smaller
// first), in local system message ids and inside JSON held as text. Nothing here fails:
// whatever is malformed stays as it is.

#include "src/features/backup/catalogue.hpp"
#include "src/features/backup/encoding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qarvo::app::backup {

struct OwnerRemap {
  std::int64_t from_id = 0;
  std::int64_t to_id = 0;
  std::string from_text;
  std::string to_text;

  OwnerRemap(std::int64_t from, std::int64_t to)
      : from_id(from), to_id(to), from_text(std::to_string(from)), to_text(std::to_string(to)) {}
};

// "a:b" with two runs of digits, each within the signed 64-bit range.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_pair_id(std::string_view text);

// The rewritten text, or none when it stays as it is.
std::optional<std::string> remap_owner_id_string(const OwnerRemap& remap, std::string_view text);

// Rewrites `value` in place at any depth; true when anything changed.
bool remap_owner_ids(const OwnerRemap& remap, Json& value);

// Rewrites a row's members (every column of the entry but its file columns). A text
// member that holds a JSON array or object is rewritten inside and written back
// compactly, only when something in it changed.
void remap_row_ids(const OwnerRemap& remap, Json& row, const BackupTableSpec& spec);

}  // namespace qarvo::app::backup
