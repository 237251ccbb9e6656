/*
 * Turns the values in one page call's JSON payload into typed C++ values, or into the refusal text
 * for the page. The typed readers fetch their value through member(), which tells a bytes payload,
 * an absent key and a present value apart, then test its JSON kind and wrap a mismatch in the
 * common refusal text. Readers with the opt_ prefix give an empty optional for both an absent key
 * and a present null. Reading changes nothing in the payload or the reader, so arguments can be
 * read in any order and more than once.
 */
#include "shell/command_args.hpp"

#include "codec/found.hpp"

#include <limits>

namespace qarvo::shell {

namespace {

// The two details split failures by cause: a wrong JSON kind is an invalid type, while an integer
// outside the target's range is an invalid value. For a u64, "x" gives the first and -1 the
// second.
std::string type_detail(const Json& v, std::string_view expected) { return codec::found::invalid_type(v, expected); }
std::string value_detail(const Json& v, std::string_view expected) { return codec::found::invalid_value(v, expected); }

std::string channel_text(std::string_view value) {
  return "invalid channel value `" + std::string(value) + "`, expected a string in the `" +
         std::string(kChannelPrefix) + "ID` format";
}

}  // namespace

std::optional<std::uint32_t> parse_channel_reference(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  auto digits = text.substr(kChannelPrefix.size());
  // One plus sign is dropped at most: "+7" reads as 7, while "++7" fails in the loop because its
  // second plus is not a digit.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Without this test a bare prefix, or a prefix with only a plus, would skip the loop and read as
  // channel 0.
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is. 4294967295 passes and 4294967296 is
    // refused at its last digit.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// The command name is kept as a view, so its text must outlive the reader just as the payload
// must. The web view is shared, and may be null; the channel readers test for that.
CommandArguments::CommandArguments(std::string_view command, const InvokePayload& payload,
                                   std::shared_ptr<Webview> webview)
    : command_(command), payload_(payload), webview_(std::move(webview)) {}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return out;
}

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string CommandArguments::wrap(std::string_view key, std::string_view detail) const {
  return invalid_args(command_, key, detail);
}

ArgResult<const Json*> CommandArguments::member(std::string_view key, bool optional) const {
  const Json* json = payload_.json();
  // This comes before `optional` is looked at, so a bytes payload refuses optional arguments too.
  if (!json) {
    return codec::fail(wrap(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                                     " but the IPC call used a bytes payload"));
  }
  // JSON that is not an object, such as an array, has no keys, so every key counts as absent. A
  // found value is returned as a pointer into the payload, not as a copy.
  if (json->is_object()) {
    auto it = json->find(key);
    if (it != json->end()) return &*it;
  }
  // A success holding a null pointer: callers that pass `optional` must test the result first and
  // the pointer second.
  if (optional) return static_cast<const Json*>(nullptr);
  return codec::fail(wrap(key, missing_key(command_, key)));
}

ArgResult<std::string> CommandArguments::text(std::string_view key) const {
  auto v = member(key, false);
  if (!v) return codec::fail(v.take_error());
  if (!(*v)->is_string()) return codec::fail(wrap(key, type_detail(**v, "a string")));
  return (*v)->get<std::string>();
}

ArgResult<std::optional<std::string>> CommandArguments::opt_text(std::string_view key) const {
  auto v = member(key, true);
  if (!v) return codec::fail(v.take_error());
  // The pointer test must stay on the left, since an absent key leaves nothing to call is_null()
  // on.
  if (!*v || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return codec::fail(wrap(key, type_detail(**v, "a string")));
  return std::optional<std::string>((*v)->get<std::string>());
}

ArgResult<bool> CommandArguments::flag(std::string_view key) const {
  auto v = member(key, false);
  if (!v) return codec::fail(v.take_error());
  if (!(*v)->is_boolean()) return codec::fail(wrap(key, type_detail(**v, "a boolean")));
  return (*v)->get<bool>();
}

ArgResult<std::optional<bool>> CommandArguments::opt_flag(std::string_view key) const {
  auto v = member(key, true);
  if (!v) return codec::fail(v.take_error());
  if (!*v || (*v)->is_null()) return std::optional<bool>();
  if (!(*v)->is_boolean()) return codec::fail(wrap(key, type_detail(**v, "a boolean")));
  return std::optional<bool>((*v)->get<bool>());
}

namespace {

// nullopt-free unsigned read of a present value: the value or the detail.
codec::Result<std::uint64_t> read_u64(const Json& v) {
  // is_number_integer() also holds for unsigned numbers, so the unsigned test has to come first.
  // An unsigned 7 is returned here, -7 falls to the next line as an invalid value, and 7.5 is an
  // invalid type.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return codec::fail(value_detail(v, "u64"));
  return codec::fail(type_detail(v, "u64"));
}

}  // namespace

ArgResult<std::uint64_t> CommandArguments::unsigned_integer(std::string_view key) const {
  auto v = member(key, false);
  if (!v) return codec::fail(v.take_error());
  auto n = read_u64(**v);
  if (!n) return codec::fail(wrap(key, n.error()));
  return *n;
}

ArgResult<std::optional<std::uint64_t>> CommandArguments::opt_unsigned_integer(std::string_view key) const {
  auto v = member(key, true);
  if (!v) return codec::fail(v.take_error());
  if (!*v || (*v)->is_null()) return std::optional<std::uint64_t>();
  auto n = read_u64(**v);
  if (!n) return codec::fail(wrap(key, n.error()));
  return std::optional<std::uint64_t>(*n);
}

ArgResult<std::int64_t> CommandArguments::signed_integer(std::string_view key) const {
  auto v = member(key, false);
  if (!v) return codec::fail(v.take_error());
  const Json& j = **v;
  // Unsigned numbers are range checked before the cast: 9223372036854775807 passes, while
  // 9223372036854775808 would not fit and is refused.
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return codec::fail(wrap(key, value_detail(j, "i64")));
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  return codec::fail(wrap(key, type_detail(j, "i64")));
}

ArgResult<std::vector<std::string>> CommandArguments::text_list(std::string_view key) const {
  auto v = member(key, false);
  if (!v) return codec::fail(v.take_error());
  const Json& j = **v;
  if (!j.is_array()) return codec::fail(wrap(key, type_detail(j, "a sequence")));
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    // One element that is not a string refuses the whole list; the text names the list's key and
    // describes the element, without its position.
    if (!e.is_string()) return codec::fail(wrap(key, type_detail(e, "a string")));
    out.push_back(e.get<std::string>());
  }
  return out;
}

ArgResult<std::optional<Bytes>> CommandArguments::opt_byte_list(std::string_view key) const {
  auto v = member(key, true);
  if (!v) return codec::fail(v.take_error());
  if (!*v || (*v)->is_null()) return std::optional<Bytes>();
  const Json& j = **v;
  // Long byte arrays arrive as one binary value (see the shell's payload reader).
  if (j.is_binary()) return std::optional<Bytes>(Bytes(j.get_binary().begin(), j.get_binary().end()));
  if (!j.is_array()) return codec::fail(wrap(key, type_detail(j, "a sequence")));
  // One allocation of exactly the body's size; elements are read in place.
  std::optional<Bytes> out(std::in_place);
  out->reserve(j.size());
  for (const auto& e : j) {
    // 0 to 255 are taken; 256 and -1 are invalid values, while 1.5 and "1" are invalid types.
    if (e.is_number_unsigned()) {
      auto n = e.get<std::uint64_t>();
      if (n > 255) return codec::fail(wrap(key, value_detail(e, "u8")));
      out->push_back(static_cast<std::uint8_t>(n));
    } else if (e.is_number_integer()) {
      return codec::fail(wrap(key, value_detail(e, "u8")));
    } else {
      return codec::fail(wrap(key, type_detail(e, "u8")));
    }
  }
  // An empty array gives a present but empty byte list, distinct from the empty optional of an
  // absent key.
  return out;
}

ArgResult<std::optional<Json>> CommandArguments::opt_json_object(std::string_view key) const {
  auto v = member(key, true);
  if (!v) return codec::fail(v.take_error());
  if (!*v || (*v)->is_null()) return std::optional<Json>();
  if (!(*v)->is_object()) return codec::fail(wrap(key, type_detail(**v, "a map")));
  // Copied, so the result stays valid after the payload is gone.
  return std::optional<Json>(**v);
}

ArgResult<Json> CommandArguments::json_value(std::string_view key) const {
  auto v = member(key, false);
  if (!v) return codec::fail(v.take_error());
  // A present null is a valid value here; only an absent key or a bytes payload is refused.
  return Json(**v);
}

ArgResult<std::optional<Json>> CommandArguments::opt_video_edit(std::string_view key) const {
  auto v = member(key, true);
  if (!v) return codec::fail(v.take_error());
  if (!*v || (*v)->is_null()) return std::optional<Json>();
  // An array is accepted as well as an object, and nothing inside either is examined here.
  if (!(*v)->is_object() && !(*v)->is_array()) return codec::fail(wrap(key, type_detail(**v, "struct VideoEdit")));
  return std::optional<Json>(**v);
}

ArgResult<Channel> CommandArguments::progress_channel(std::string_view key) const {
  auto v = member(key, false);
  if (!v) return codec::fail(v.take_error());
  if (!(*v)->is_string()) return codec::fail(wrap(key, type_detail(**v, "a string")));
  const auto& s = (*v)->get_ref<const std::string&>();
  auto id = parse_channel_reference(s);
  // This text is returned as it is, without the wrapper naming key and command that
  // opt_progress_channel() puts around it.
  if (!id) return codec::fail(channel_text(s));
  if (webview_) return webview_->channel(*id);
  // With no web view the read still succeeds, giving a channel that has the parsed number but no
  // page behind it.
  return Channel(std::weak_ptr<PageSink>(), *id);
}

ArgResult<std::optional<std::uint32_t>> CommandArguments::opt_progress_channel(std::string_view key) const {
  auto v = member(key, true);
  if (!v) return codec::fail(v.take_error());
  if (!*v || (*v)->is_null()) return std::optional<std::uint32_t>();
  if (!(*v)->is_string()) return codec::fail(wrap(key, type_detail(**v, "a string")));
  const auto& s = (*v)->get_ref<const std::string&>();
  auto id = parse_channel_reference(s);
  if (!id) return codec::fail(wrap(key, channel_text(s)));
  return std::optional<std::uint32_t>(*id);
}

ArgResult<std::optional<Channel>> CommandArguments::opt_channel(std::string_view key) const {
  auto id = opt_progress_channel(key);
  if (!id) return codec::fail(id.take_error());
  // The reference is parsed before this point, so a malformed one fails even without a web view.
  // An empty result means an absent key, a null or no web view.
  if (!id.value() || !webview_) return std::optional<Channel>();
  return std::optional<Channel>(webview_->channel(*id.value()));
}

ArgResult<codec::Done> CommandArguments::check(const ArgSpec& spec) const {
  // Generic because the readers return different result types; it keeps the error text and drops
  // the value.
  auto pass = [](const auto& r) -> ArgResult<codec::Done> {
    if (!r) return codec::fail(r.error());
    return codec::Done{};
  };
  // Each kind runs its full reader, conversions and copies included, so a check passes or fails
  // exactly as the real read would.
  switch (spec.kind) {
    case ArgKind::text: return pass(text(spec.key));
    case ArgKind::opt_text: return pass(opt_text(spec.key));
    case ArgKind::flag: return pass(flag(spec.key));
    case ArgKind::opt_flag: return pass(opt_flag(spec.key));
    case ArgKind::unsigned_integer: return pass(unsigned_integer(spec.key));
    case ArgKind::opt_unsigned_integer: return pass(opt_unsigned_integer(spec.key));
    case ArgKind::signed_integer: return pass(signed_integer(spec.key));
    case ArgKind::text_list: return pass(text_list(spec.key));
    case ArgKind::opt_byte_list: return pass(opt_byte_list(spec.key));
    case ArgKind::opt_json_object: return pass(opt_json_object(spec.key));
    case ArgKind::json_value: return pass(json_value(spec.key));
    case ArgKind::opt_video_edit: return pass(opt_video_edit(spec.key));
    case ArgKind::progress_channel: return pass(progress_channel(spec.key));
    case ArgKind::opt_progress_channel: return pass(opt_progress_channel(spec.key));
    case ArgKind::raw_body: return codec::Done{};
  }
  return codec::Done{};
}

}  // namespace qarvo::shell
