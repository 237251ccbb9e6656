/*
 * Swaps one user id for another throughout a row. remap_row_ids picks the columns and decodes text
 * that holds JSON, remap_owner_ids walks a value recursively, and strings and object keys end in
 * remap_owner_id_string, which tries the plain id, then the prefixed form, then a bare pair. Each
 * level reports whether it changed something, which decides if an object is rebuilt or JSON text
 * is written again.
 */
#include "src/features/backup/remap.hpp"

#include <algorithm>
#include <limits>

namespace qarvo::app::backup {

namespace {

constexpr std::string_view kLocalSystemPrefix = "local-system:";

// Digits only: a sign, a space or an empty text gives none, while leading zeros are accepted.
std::optional<std::int64_t> parse_id_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so the sum cannot pass max. At 922337203685477580 a
    // further 7 just fits, while an 8 is refused because (max - 8) / 10 is one less.
    if (value > (max - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return static_cast<std::int64_t>(value);
}

// Compared as numbers, so 10 and 9 give "9:10", although "10" sorts first as text.
std::string ordered_pair(std::int64_t a, std::int64_t b) {
  return std::to_string(std::min(a, b)) + ":" + std::to_string(std::max(a, b));
}

// The pair rewritten for the new owner, when one of its numbers is the old owner.
std::optional<std::string> remap_pair(const OwnerRemap& remap, std::string_view text) {
  auto pair = parse_pair_id(text);
  if (!pair) return std::nullopt;
  const auto [a, b] = *pair;
  if (a != remap.from_id && b != remap.from_id) return std::nullopt;
  // With from_id 5 and to_id 20, "5:12" leaves 12 as the other number and becomes "12:20".
  const std::int64_t other = a == remap.from_id ? b : a;
  return ordered_pair(remap.to_id, other);
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> parse_pair_id(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto first = parse_id_digits(text.substr(0, colon));
  // A second colon lands in this part and fails the digit test, so "1:2:3" is no pair.
  auto second = parse_id_digits(text.substr(colon + 1));
  if (!first || !second) return std::nullopt;
  return std::pair{*first, *second};
}

std::optional<std::string> remap_owner_id_string(const OwnerRemap& remap, std::string_view text) {
  if (text == remap.from_text) return remap.to_text;
  if (text.starts_with(kLocalSystemPrefix)) {
    // "local-system:<first>:<pair>:<last>", the pair between the first and the last colon.
    const auto rest = text.substr(kLocalSystemPrefix.size());
    const auto first_colon = rest.find(':');
    if (first_colon == std::string_view::npos) return std::nullopt;
    const auto first = rest.substr(0, first_colon);
    const auto tail = rest.substr(first_colon + 1);
    // With 5 becoming 20, "local-system:x:5:12:y" has the tail "5:12:y"; cutting at its last colon
    // leaves the pair "5:12", and the result is "local-system:x:12:20:y".
    const auto last_colon = tail.rfind(':');
    if (last_colon == std::string_view::npos) return std::nullopt;
    auto pair = remap_pair(remap, tail.substr(0, last_colon));
    if (!pair) return std::nullopt;
    return std::string(kLocalSystemPrefix) + std::string(first) + ":" + *pair + ":" +
           std::string(tail.substr(last_colon + 1));
  }
  return remap_pair(remap, text);
}

bool remap_owner_ids(const OwnerRemap& remap, Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      if (value.get<std::int64_t>() != remap.from_id) return false;
      value = remap.to_id;
      return true;
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // The range test comes first, since a larger value would turn negative in the cast and could
      // equal a negative id.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          static_cast<std::int64_t>(u) != remap.from_id)
        return false;
      value = remap.to_id;
      return true;
    }
    case Json::value_t::string: {
      auto changed = remap_owner_id_string(remap, value.get_ref<const std::string&>());
      if (!changed) return false;
      value = std::move(*changed);
      return true;
    }
    case Json::value_t::array: {
      bool changed = false;
      // The call stands before the ||, so later elements are still rewritten after one has
      // changed.
      for (auto& element : value) changed = remap_owner_ids(remap, element) || changed;
      return changed;
    }
    case Json::value_t::object: {
      // Rebuilt in ascending key order: when two keys become one, the later one wins.
      bool changed = false, keys_changed = false;
      for (auto& [key, member] : value.items()) {
        // Members are rewritten in place here, whether or not a key changes; keys are only tested.
        changed = remap_owner_ids(remap, member) || changed;
        keys_changed = keys_changed || remap_owner_id_string(remap, key).has_value();
      }
      if (!keys_changed) return changed;
      Json rebuilt = Json::object();
      for (auto& [key, member] : value.items()) {
        auto new_key = remap_owner_id_string(remap, key);
        // With 5 becoming 20, the keys "20" and "5" both end as "20", and the member of "5"
        // replaces the other.
        rebuilt[new_key ? *new_key : key] = std::move(member);
      }
      value = std::move(rebuilt);
      return true;
    }
    default: return false;
  }
}

void remap_row_ids(const OwnerRemap& remap, Json& row, const BackupTableSpec& spec) {
  if (!row.is_object()) return;
  for (const auto& column : spec.columns) {
    if (spec.is_file_column(column)) continue;
    auto it = row.find(column);
    if (it == row.end()) continue;
    Json& member = *it;
    if (member.is_string()) {
      const auto& text = member.get_ref<const std::string&>();
      // A cheap test of the first byte spares ordinary text a parse. Text that looks like JSON but
      // fails to parse goes on to the call below, which leaves it alone, as no id form starts with
      // a bracket.
      if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
        auto parsed = parse_json(text);
        if (parsed.value) {
          // Unchanged JSON text keeps its exact bytes.
          if (remap_owner_ids(remap, *parsed.value)) member = compact_json(*parsed.value);
          continue;
        }
      }
    }
    remap_owner_ids(remap, member);
  }
}

}  // namespace qarvo::app::backup
