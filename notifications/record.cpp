/*
 * Turns the arguments of the notification commands into records and a listed toast into its JSON
 * answer. An argument is first written back as text and then read through the codec's reader, so
 * failures carry the reader's own wording. read_record drives the reading from each record's field
 * table, calling read_value for each field, and that goes on to the schedule reader or to the
 * codecs at the end, which handle attachments and free-form values. The readers return false at
 * the first failure and leave the message in the reader, where the two public read functions pick
 * it up for the command's refusal.
 */
#include "notifications/record.hpp"

#include "codec/json_members.hpp"
#include "notifications/detail/reading.hpp"
#include "shell/command_args.hpp"

#include <sys/random.h>

#include <array>
#include <cstring>

namespace qarvo::notifications {

namespace {

using codec::Presence;
using codec::json::Reader;

// The shell's argument value as a document for the codec's reader. The shell keeps
// long arrays of small numbers as binary values; they are arrays again here.
Json without_binary(const Json& value) {
  // Left as it is, a binary value would be dumped by nlohmann as an object with bytes and subtype
  // keys, and a reader expecting an array would refuse it. The bytes 1, 2 become the array [1,2].
  if (value.is_binary()) {
    Json out = Json::array();
    for (auto b : value.get_binary()) out.push_back(static_cast<std::uint64_t>(b));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(without_binary(e));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    // Recurses because a binary value can sit at any depth, for instance inside an entry of extra.
    for (const auto& [k, v] : value.items()) out[k] = without_binary(v);
    return out;
  }
  return value;
}

// nlohmann's objects keep their keys sorted by their bytes, so the text lists every
// object's keys in the order the readers visit them.
std::string document_of(const Json& value) {
  // Compact text with non-ASCII characters left as they are. Bytes that are not valid UTF-8 are
  // replaced, where the default handler would throw.
  return without_binary(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class M>
bool read_value(Reader& r, std::string_view document, M& out) {
  // A schedule has its own reader, which also needs the document text, so it cannot go through the
  // codec like the other field types. Null is taken here and clears the field.
  if constexpr (std::is_same_v<M, std::optional<Schedule>>) {
    if (r.peek_ws() == 'n') {
      out.reset();
      return r.take_null();
    }
    return read_schedule(r, document, out);
  } else {
    return codec::json::Codec<M>::read(r, out);
  }
}

// A record of the notification commands, from an object (keys in the order they come,
// unknown ones skipped, absent ones at their default) or from an array of its fields in
// table order (a defaulted field may be missing at the end). `seen` tells which fields
// were given.
template <class T>
bool read_record(Reader& r, std::string_view document, T& out, std::array<bool, codec::field_count<T>()>& seen) {
  constexpr std::size_t N = codec::field_count<T>();
  static constexpr auto names = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, codec::Record<T>::fields);
  static constexpr auto presences = std::apply(
      [](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; }, codec::Record<T>::fields);
  // The fields have different types, so picking one from the tuple needs a compile-time index.
  // with_index turns the index found at run time into such a constant.
  auto read_field = [&](std::size_t index) {
    return codec::with_index<N>(index, [&](auto I) {
      const auto& f = std::get<I.value>(codec::Record<T>::fields);
      return read_value(r, document, out.*(f.member));
    });
  };

  const int c = r.peek_ws();
  if (c == '{') {
    const bool taken = codec::json::read_members(r, [&](std::string_view key) {
      std::size_t index = 0;
      while (index < N && names[index] != key) ++index;
      // The search ran past the last name, so the key is unknown; its value must still be skipped
      // to bring the reader to the next key.
      if (index == N) return r.skip_value();
      if (!read_field(index)) return false;
      seen[index] = true;
      return true;
    });
    if (!taken) return false;
    // Runs in table order after the object has been read, so the first missing required field is
    // the one named. For a toast reference, {"tag":"a"} fails on `id`, while {"id":3} passes with
    // no tag.
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && presences[i] == Presence::required)
        return r.fail_here("missing field `" + std::string(names[i]) + "`");
    return true;
  }
  if (c == '[') {
    if (!r.begin_array()) return false;
    bool first = true, has = true;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element(first, has)) return false;
      if (!has) {
        // Only defaulted fields may be left off the end; an optional one must be there, if only as
        // null. A toast reference written as [5] therefore fails at index 1, although {"id":5} is
        // accepted. A NotificationData array needs its first 15 elements, up to iconColor, and may
        // leave out the five after them.
        if (presences[i] == Presence::defaulted) continue;
        return r.fail_here(codec::json::detail::invalid_length_text(i, codec::Record<T>::name, N));
      }
      if (!read_field(i)) return false;
      seen[i] = true;
    }
    return detail::finish_array(r, first, N);
  }
  return r.fail_invalid_type("struct " + std::string(codec::Record<T>::name));
}

// Rebuilds a value of any shape, choosing the branch by its first character and calling itself for
// nested values. Whatever does not start like one of the other kinds goes to the number reader,
// which has to accept or refuse it.
bool read_json(Reader& r, Json& out) {
  switch (r.peek_ws()) {
    case '{': {
      out = Json::object();
      return codec::json::read_members(r, [&](std::string_view key) {
        Json value;
        if (!read_json(r, value)) return false;
        out[std::string(key)] = std::move(value);
        return true;
      });
    }
    case '[': {
      if (!r.begin_array()) return false;
      out = Json::array();
      bool first = true, has = false;
      while (true) {
        if (!r.next_element(first, has)) return false;
        if (!has) break;
        Json value;
        if (!read_json(r, value)) return false;
        out.push_back(std::move(value));
      }
      r.leave();
      return r.end_array();
    }
    case '"': {
      std::string s;
      if (!r.read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = b;
      return true;
    }
    case 'n': out = nullptr; return r.take_null();
    default: {
      codec::json::Number n;
      if (!r.read_number(n)) return false;
      // Each kind is stored in its own type, so a whole number stays an integer and a large
      // unsigned one does not pass through a signed or floating type.
      switch (n.kind) {
        case codec::json::Number::Kind::unsigned_int: out = n.u; break;
        case codec::json::Number::Kind::signed_int: out = n.i; break;
        case codec::json::Number::Kind::floating: out = n.f; break;
      }
      return true;
    }
  }
}

// Refuses in two steps: a value that is not a string gets a type error, and a string that does not
// parse gets the parser's reason followed by the text itself. The target is written only after a
// successful parse.
bool read_url(Reader& r, url::Url& out) {
  if (r.peek_ws() != '"') return r.fail_invalid_type("a string representing an URL");
  std::string text;
  if (!r.read_string(text)) return false;
  auto parsed = url::parse(text);
  if (!parsed) return r.fail_here(std::string(url::reason(parsed.error())) + ": " + text);
  out = std::move(parsed.value());
  return true;
}

}  // namespace

std::int32_t random_notification_id() {
  // Straight from the kernel's generator: secure, shared by no one, and it needs no
  // state of ours to seed or reseed.
  std::uint32_t bits = 0;
  auto* p = reinterpret_cast<unsigned char*>(&bits);
  std::size_t got = 0;
  // A call may deliver fewer bytes than asked for, so each one continues behind those already
  // received. Only a positive result counts as progress.
  while (got < sizeof bits) {
    auto n = ::getrandom(p + got, sizeof bits - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::int32_t id;
  // Copies the bits unchanged, so the upper half of the unsigned range becomes negative ids: all
  // bits set gives -1.
  std::memcpy(&id, &bits, sizeof id);
  return id;
}

NotificationData notification_data_default() {
  NotificationData data;
  data.id = random_notification_id();
  return data;
}

// Fetches the argument, writes it back as text and reads the record from that. The value is
// dereferenced without a test, which relies on member refusing an absent argument when its flag is
// false.
codec::Result<NotificationData, std::string> read_notification_data(std::string_view command, std::string_view key,
                                                                    const shell::InvokePayload& payload) {
  auto value = shell::CommandArguments(command, payload, nullptr).member(key, false);
  if (!value) return codec::fail(value.take_error());
  const std::string document = document_of(**value);
  Reader r(document);
  NotificationData data;
  std::array<bool, codec::field_count<NotificationData>()> seen{};
  if (!read_record(r, document, data, seen)) return codec::fail(shell::invalid_args(command, key, r.error().message));
  // Index 0 is `id` in the field table, so `id` must stay first there. The test asks whether the
  // field was given, not what it holds: an explicit id of 0 is kept.
  if (!seen[0]) data.id = random_notification_id();
  return data;
}

codec::Result<std::optional<std::vector<ActiveNotificationRef>>, std::string> read_active_refs(
    std::string_view command, std::string_view key, const shell::InvokePayload& payload) {
  auto value = shell::CommandArguments(command, payload, nullptr).member(key, true);
  if (!value) return codec::fail(value.take_error());
  // Absent and null both give no list, which remove_active takes as every toast. An empty array is
  // different: it passes through the loop below and gives an empty list, which removes nothing.
  if (!*value || (*value)->is_null()) return std::optional<std::vector<ActiveNotificationRef>>();
  const std::string document = document_of(**value);
  Reader r(document);
  std::vector<ActiveNotificationRef> refs;
  auto fail = [&] { return codec::fail(shell::invalid_args(command, key, r.error().message)); };
  if (r.peek_ws() != '[') {
    r.fail_invalid_type("a sequence");
    return fail();
  }
  if (!r.begin_array()) return fail();
  bool first = true, has = false;
  while (true) {
    if (!r.next_element(first, has)) return fail();
    if (!has) break;
    ActiveNotificationRef ref;
    // The two entries match the two fields of the reference's table; a field added there needs
    // this size changed as well, or read_record will not accept the array.
    std::array<bool, 2> seen{};
    if (!read_record(r, document, ref, seen)) return fail();
    refs.push_back(std::move(ref));
  }
  return std::optional<std::vector<ActiveNotificationRef>>(std::move(refs));
}

// Keys appear in the order they are assigned here, because OrderedJson keeps insertion order;
// moving a line changes the answer's text.
shell::OrderedJson to_json(const ActiveNotification& n) {
  auto text = [](const std::optional<std::string>& s) { return s ? shell::OrderedJson(*s) : shell::OrderedJson(); };
  shell::OrderedJson out = shell::OrderedJson::object();
  out["id"] = n.id;
  out["tag"] = text(n.tag);
  out["title"] = text(n.title);
  out["body"] = text(n.body);
  out["group"] = text(n.group);
  out["groupSummary"] = false;
  out["data"] = shell::OrderedJson::object();
  out["extra"] = shell::OrderedJson::object();
  out["attachments"] = shell::OrderedJson::array();
  out["actionTypeId"] = nullptr;
  out["schedule"] = nullptr;
  out["sound"] = nullptr;
  return out;
}

}  // namespace qarvo::notifications

namespace qarvo::codec::json {

// The reader it calls is local to this source file, so this is the way in for the codec when it
// reads the entries of extra.
bool Codec<notifications::JsonValue>::read(Reader& r, notifications::JsonValue& out) {
  return notifications::read_json(r, out.value);
}

// Read by hand, not from a field table, since the URL has to be parsed. Both members are required
// in either form.
bool Codec<notifications::Attachment>::read(Reader& r, notifications::Attachment& out) {
  const int c = r.peek_ws();
  if (c == '{') {
    bool id = false, link = false;
    const bool taken = read_members(r, [&](std::string_view key) {
      if (key == "id") {
        id = true;
        return Codec<std::string>::read(r, out.id);
      }
      if (key == "url") {
        link = true;
        return notifications::read_url(r, out.url);
      }
      return r.skip_value();
    });
    if (!taken) return false;
    // Checked in this order, so an empty object is refused for `id` even though both members are
    // missing.
    if (!id) return r.fail_here("missing field `id`");
    if (!link) return r.fail_here("missing field `url`");
    return true;
  }
  if (c == '[') {
    if (!r.begin_array()) return false;
    bool first = true, has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) return r.fail_here(detail::invalid_length_text(0, "Attachment", 2));
    if (!Codec<std::string>::read(r, out.id)) return false;
    if (!r.next_element(first, has)) return false;
    // The number is how many elements were there: ["a"] is refused with length 1 and an empty
    // array with 0.
    if (!has) return r.fail_here(detail::invalid_length_text(1, "Attachment", 2));
    if (!notifications::read_url(r, out.url)) return false;
    // Refuses a third element. The full qualification is needed because plain detail means the
    // codec's own namespace here.
    return notifications::detail::finish_array(r, first, 2);
  }
  return r.fail_invalid_type("struct Attachment");
}

}  // namespace qarvo::codec::json
