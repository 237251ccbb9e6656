/*
 * Turns the JSON `edit` argument into an EditRecord, or into the text of the first failure met.
 * read_video_edit starts a descent through the read_value overloads, one per C++ type: scalars
 * check the JSON type, containers recurse, and each record lists its fields for read_record, whose
 * readers come back to read_value for the members. An empty Failure means success; a text is
 * passed up unchanged through each level to the caller. Members are filled in place, so a record
 * may be half filled when a failure returns, and read_video_edit then drops it.
 */
#include "src/features/upload/edit.hpp"

#include "codec/found.hpp"

#include <array>
#include <functional>
#include <limits>

namespace qarvo::app::upload {

namespace {

using shell::Json;
using Failure = std::optional<std::string>;

Failure invalid_type(const Json& v, std::string_view expected) { return codec::found::invalid_type(v, expected); }

// The type name used in failure texts. Whatever is not one of the three unsigned types is called
// i64, so another integer type needs its own branch.
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else return "i64";
}

// Takes JSON integers only: 5.0 is stored as a float and ends in the type failure. The range is
// checked before narrowing, so 70000 for a std::uint16_t is an invalid value, above 65535, and is
// not cut down to 4464.
template <class T>
Failure read_int(const Json& v, T& out) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return codec::found::invalid_value(v, int_name<T>());
    out = static_cast<T>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The one signed T used here is std::int64_t, so the cast loses nothing.
    if constexpr (std::is_signed_v<T>) {
      out = static_cast<T>(i);
      return {};
    } else {
      if (i < 0) return codec::found::invalid_value(v, int_name<T>());
      out = static_cast<T>(i);
      return {};
    }
  }
  return invalid_type(v, int_name<T>());
}

Failure read_value(const Json& v, std::uint16_t& out) { return read_int(v, out); }
Failure read_value(const Json& v, std::uint32_t& out) { return read_int(v, out); }
Failure read_value(const Json& v, std::uint64_t& out) { return read_int(v, out); }
Failure read_value(const Json& v, std::int64_t& out) { return read_int(v, out); }
Failure read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}
Failure read_value(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}
// The templates and the record readers call one another, so these declarations must come before
// the template bodies: argument-dependent lookup does not reach into an unnamed namespace and
// would not find an overload declared later.
template <class T>
Failure read_value(const Json& v, std::vector<T>& out);
template <class T>
Failure read_value(const Json& v, std::optional<T>& out);
Failure read_value(const Json& v, ChunkRecord& out);
Failure read_value(const Json& v, AudioRecord& out);
Failure read_value(const Json& v, ReencodedRecord& out);
Failure read_value(const Json& v, EditRecord& out);

template <class T>
Failure read_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (auto f = read_value(e, item)) return f;
    out.push_back(std::move(item));
  }
  return {};
}

template <class T>
Failure read_value(const Json& v, std::optional<T>& out) {
  // Null empties an optional member, just as leaving the key out does. Other members have no such
  // case, so null fails there by its type.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  // Read aside first, so that a failure leaves `out` as it was.
  T item{};
  if (auto f = read_value(v, item)) return f;
  out = std::move(item);
  return {};
}

// One field of a record: its key, whether it may be left out, and its reader.
struct Field {
  std::string_view key;
  bool required;
  // Holds a reference into the record being filled, so a Field must not outlive that record.
  std::function<Failure(const Json&)> read;
};

// Object form: known keys in any order, unknown ones skipped, then the first missing
// required field. Array form: values in field order, optional fields may be left off
// at the end, and no more values than fields.
Failure read_record(const Json& v, std::string_view name, std::initializer_list<Field> fields) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : v.items()) {
      std::size_t i = 0;
      for (const auto& f : fields) {
        if (f.key == key) {
          // Marked by presence, not by value: a required key holding null is reported for its
          // type, not as missing.
          seen[i] = true;
          if (auto failure = f.read(value)) return failure;
        }
        ++i;
      }
    }
    // Runs after the present values were read, so {"maxMs": "x"} fails on the string before the
    // missing startMs is noticed.
    std::size_t i = 0;
    for (const auto& f : fields) {
      if (f.required && !seen[i]) return "missing field `" + std::string(f.key) + "`";
      ++i;
    }
    return {};
  }
  if (v.is_array()) {
    std::size_t i = 0;
    // For VideoEdit, [1500, 8000] succeeds and leaves `reencoded` empty, while [1500] stops at
    // maxMs. The count in that text includes the optional fields.
    for (const auto& f : fields) {
      if (i < v.size()) {
        if (auto failure = f.read(v[i])) return failure;
      } else if (f.required) {
        return "invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(name) + " with " +
               std::to_string(fields.size()) + " elements";
      }
      ++i;
    }
    // Checked last, so a bad value among the known positions is reported before surplus ones.
    if (v.size() > fields.size())
      return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
    return {};
  }
  return invalid_type(v, "struct " + std::string(name));
}

// The member's type picks the read_value overload at compile time, so changing a type in the
// record also changes which JSON is accepted.
template <class T>
std::function<Failure(const Json&)> into(T& member) {
  return [&member](const Json& v) { return read_value(v, member); };
}

// The order of this list is the positional format: [1200, 0, true] is size, timestamp, key.
// Reordering it would change how arrays are read, though not objects.
Failure read_value(const Json& v, ChunkRecord& out) {
  return read_record(
      v, "ChunkSpec",
      {{"size", true, into(out.size)}, {"timestampUs", true, into(out.timestamp_us)}, {"key", true, into(out.key)}});
}

Failure read_value(const Json& v, AudioRecord& out) {
  return read_record(v, "ReencodedAudio",
                     {{"sampleRate", true, into(out.sample_rate)},
                      {"channels", true, into(out.channels)},
                      {"config", true, into(out.config)},
                      {"chunks", true, into(out.chunks)}});
}

// `audio` stands last because the array form can leave off values only at its end.
Failure read_value(const Json& v, ReencodedRecord& out) {
  return read_record(v, "Reencoded",
                     {{"stagedId", true, into(out.staged_id)},
                      {"width", true, into(out.width)},
                      {"height", true, into(out.height)},
                      {"avcc", true, into(out.avcc)},
                      {"chunks", true, into(out.chunks)},
                      {"audio", false, into(out.audio)}});
}

Failure read_value(const Json& v, EditRecord& out) {
  return read_record(v, "VideoEdit",
                     {{"startMs", true, into(out.start_ms)},
                      {"maxMs", true, into(out.max_ms)},
                      {"reencoded", false, into(out.reencoded)}});
}

}  // namespace

// Only a null pointer or JSON null means no edit; an empty object is read as a record and fails on
// the missing startMs.
codec::Result<std::optional<EditRecord>, std::string> read_video_edit(const shell::Json* value) {
  if (!value || value->is_null()) return std::optional<EditRecord>();
  EditRecord edit;
  if (auto failure = read_value(*value, edit)) return codec::fail(std::move(*failure));
  return std::optional<EditRecord>(std::move(edit));
}

}  // namespace qarvo::app::upload
