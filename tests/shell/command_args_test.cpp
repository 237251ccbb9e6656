/*
 * Feeds payloads to CommandArguments and compares the outcome with the exact refusal text, so the
 * wording itself is under test. The table cases go through read_error, which turns one check of
 * key "k" into a string that is empty when the value was read. The other tests call the typed
 * readers directly for byte payloads, payloads that are not objects, key case and channel
 * references. Reading a channel also takes a Webview over a recording page, because the channel is
 * then used to send a message back.
 */
#include "shell/command_args.hpp"
#include "shell/page.hpp"

#include <gtest/gtest.h>

namespace qarvo::shell {
namespace {

// Gives the outer text put around a refusal, with detail as the inner reason. One expectation
// below stays bare: the required progress_channel reader reports a malformed reference without
// this wrapping.
std::string wrapped(const std::string& key, const std::string& cmd, const std::string& detail) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + detail;
}

// Keeps messages for a look after send has returned. It has no lock, so it fits only delivery on
// the test's own thread.
class RecordingPage final : public EnginePage {
 public:
  void deliver(const Json& m) override { delivered.push_back(m); }
  void evaluate_script(const std::string&) override {}
  std::vector<Json> delivered;
};

// Reads one argument of `kind` under key "k" of command "cmd" from `payload`; the
// error text, or "" when it was read.
std::string read_error(ArgKind kind, const InvokePayload& payload) {
  // A null webview is enough here: the one channel kind that comes through this helper is refused
  // before a channel could be made.
  CommandArguments args("cmd", payload, nullptr);
  auto r = args.check(ArgSpec{"k", kind});
  return r ? std::string() : r.error();
}

TEST(CommandArgs, EachKindAgainstAbsentNullWrongTypeAndRange) {
  // The command and key appear twice in the full text, once from the wrapper and once from the
  // inner reason.
  const std::string missing = wrapped("k", "cmd", "command cmd missing required key k");
  struct Case {
    ArgKind kind;
    const char* value;  // JSON text of "k", or nullptr when absent
    std::string error;  // "" when read
  };
  // Required kinds refuse null as a wrong type, not as a missing key; optional ones take both null
  // and absence as no value, yet still refuse a wrong type. A fraction or exponent makes a number
  // floating point even when it is whole, so 1e3 is refused as `1000.0`. An integer out of range
  // is an "invalid value": 9223372036854775808 is one above the i64 maximum. A bad list element is
  // reported under the list's key. json_value accepts null but needs the key, while raw_body looks
  // at no key.
  const std::vector<Case> cases = {
      {ArgKind::text, nullptr, missing},
      {ArgKind::text, "null", wrapped("k", "cmd", "invalid type: null, expected a string")},
      {ArgKind::text, "5", wrapped("k", "cmd", "invalid type: integer `5`, expected a string")},
      {ArgKind::text, "\"\"", ""},
      {ArgKind::opt_text, nullptr, ""},
      {ArgKind::opt_text, "null", ""},
      {ArgKind::opt_text, "[]", wrapped("k", "cmd", "invalid type: sequence, expected a string")},
      {ArgKind::flag, nullptr, missing},
      {ArgKind::flag, "null", wrapped("k", "cmd", "invalid type: null, expected a boolean")},
      {ArgKind::flag, "\"true\"", wrapped("k", "cmd", "invalid type: string \"true\", expected a boolean")},
      {ArgKind::flag, "false", ""},
      {ArgKind::opt_flag, "null", ""},
      {ArgKind::opt_flag, "1", wrapped("k", "cmd", "invalid type: integer `1`, expected a boolean")},
      {ArgKind::unsigned_integer, "0", ""},
      {ArgKind::unsigned_integer, "18446744073709551615", ""},
      {ArgKind::unsigned_integer, "-1", wrapped("k", "cmd", "invalid value: integer `-1`, expected u64")},
      {ArgKind::unsigned_integer, "1.5", wrapped("k", "cmd", "invalid type: floating point `1.5`, expected u64")},
      {ArgKind::unsigned_integer, "1e3", wrapped("k", "cmd", "invalid type: floating point `1000.0`, expected u64")},
      {ArgKind::unsigned_integer, "null", wrapped("k", "cmd", "invalid type: null, expected u64")},
      {ArgKind::opt_unsigned_integer, "null", ""},
      {ArgKind::opt_unsigned_integer, "-2", wrapped("k", "cmd", "invalid value: integer `-2`, expected u64")},
      {ArgKind::signed_integer, "-9223372036854775808", ""},
      {ArgKind::signed_integer, "9223372036854775807", ""},
      {ArgKind::signed_integer, "9223372036854775808",
       wrapped("k", "cmd", "invalid value: integer `9223372036854775808`, expected i64")},
      {ArgKind::signed_integer, "2.0", wrapped("k", "cmd", "invalid type: floating point `2.0`, expected i64")},
      {ArgKind::text_list, "[]", ""},
      {ArgKind::text_list, "[\"a\", 1]", wrapped("k", "cmd", "invalid type: integer `1`, expected a string")},
      {ArgKind::text_list, "null", wrapped("k", "cmd", "invalid type: null, expected a sequence")},
      {ArgKind::opt_byte_list, "[0, 255]", ""},
      {ArgKind::opt_byte_list, "[256]", wrapped("k", "cmd", "invalid value: integer `256`, expected u8")},
      {ArgKind::opt_byte_list, "[-1]", wrapped("k", "cmd", "invalid value: integer `-1`, expected u8")},
      {ArgKind::opt_byte_list, "[\"a\"]", wrapped("k", "cmd", "invalid type: string \"a\", expected u8")},
      {ArgKind::opt_byte_list, "\"ab\"", wrapped("k", "cmd", "invalid type: string \"ab\", expected a sequence")},
      {ArgKind::opt_json_object, "{\"x\":1}", ""},
      {ArgKind::opt_json_object, "[1]", wrapped("k", "cmd", "invalid type: sequence, expected a map")},
      {ArgKind::json_value, "null", ""},
      {ArgKind::json_value, nullptr, missing},
      {ArgKind::raw_body, nullptr, ""},
  };
  for (const auto& c : cases) {
    // The unrelated key makes "absent" mean an object that lacks "k", not an empty payload.
    Json payload = {{"other", 1}};
    // The text "null" stores a JSON null under the key, while a null pointer leaves the key out.
    if (c.value) payload["k"] = Json::parse(c.value);
    EXPECT_EQ(read_error(c.kind, InvokePayload(payload)), c.error)
        << "kind " << static_cast<int>(c.kind) << " value " << (c.value ? c.value : "(absent)");
  }
}

// The page's long byte arrays arrive as one binary value: refused, they are the
// sequence the page sent; a found text shows its control characters escaped.
TEST(CommandArgs, BinaryValuesAndControlCharactersInRefusals) {
  Json payload = {{"k", Json::binary({1, 2, 3})}};
  EXPECT_EQ(read_error(ArgKind::text, InvokePayload(payload)),
            wrapped("k", "cmd", "invalid type: sequence, expected a string"));
  EXPECT_EQ(read_error(ArgKind::opt_json_object, InvokePayload(payload)),
            wrapped("k", "cmd", "invalid type: sequence, expected a map"));
  payload["k"] = std::string("a\"\n\x01", 4);
  EXPECT_EQ(read_error(ArgKind::flag, InvokePayload(payload)),
            wrapped("k", "cmd", "invalid type: string \"a\\\"\\n\\u{1}\", expected a boolean"));
}

TEST(CommandArgs, RawPayloadFailsEveryKeyedKindEvenOptionalOnes) {
  // Bytes have no keys, so an optional argument cannot count as merely absent: the whole payload
  // has the wrong form.
  const auto error =
      wrapped("k", "cmd", "command cmd expected a value for key k but the IPC call used a bytes payload");
  InvokePayload raw(Bytes{1, 2, 3});
  for (auto kind : {ArgKind::text, ArgKind::opt_text, ArgKind::opt_flag, ArgKind::opt_byte_list,
                    ArgKind::opt_progress_channel, ArgKind::json_value})
    EXPECT_EQ(read_error(kind, raw), error);
  // The same bytes are readable through raw_body, which asks for no key.
  CommandArguments args("cmd", raw, nullptr);
  EXPECT_EQ(*args.raw_body().bytes(), (Bytes{1, 2, 3}));
}

TEST(CommandArgs, NonObjectPayloadHasNoKeys) {
  for (const auto& payload : {Json::array({1, 2}), Json("text"), Json(nullptr)}) {
    InvokePayload call_payload(payload);
    CommandArguments args("cmd", call_payload, nullptr);
    EXPECT_FALSE(args.text("k"));
    // The star unwraps the result and leaves the optional, so this checks for a successful read
    // without a value. The required reader above fails on the same payload.
    EXPECT_FALSE(*args.opt_text("k"));
  }
}

TEST(CommandArgs, KeysAreCaseSensitive) {
  InvokePayload payload(Json{{"keepdevice", true}});
  CommandArguments args("login", payload, nullptr);
  // A key in the wrong case counts as absent, so an optional argument comes back empty without any
  // error.
  EXPECT_EQ(*args.opt_flag("keepDevice"), std::nullopt);
}

TEST(CommandArgs, ChannelReferences) {
  // The id must fit 32 unsigned bits: 4294967295 is read, and 4294967296 gives nothing instead of
  // wrapping to 0. One leading plus is accepted; a minus, a missing number or a trailing space is
  // not.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> refs = {
      {"__CHANNEL__:7", 7},
      {"__CHANNEL__:+7", 7},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:+", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:4294967296", std::nullopt},
      {"CHANNEL:7", std::nullopt},
      {"__CHANNEL__:7 ", std::nullopt},
  };
  for (const auto& [text, id] : refs) EXPECT_EQ(parse_channel_reference(text), id) << text;

  auto page = std::make_shared<RecordingPage>();
  auto view = std::make_shared<Webview>("main", page);
  InvokePayload good(Json{{"onProgress", "__CHANNEL__:7"}});
  CommandArguments upload("upload_staged_chat_video", good, view);
  auto channel = upload.progress_channel("onProgress");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 7u);
  channel->send(Json{{"phase", "uploading"}});
  // There is no wait, so send must have delivered by the time it returns.
  ASSERT_EQ(page->delivered.size(), 1u);
  EXPECT_EQ(page->delivered[0]["channel"], 7);

  const std::string bad_text = "invalid channel value `progress:7`, expected a string in the `__CHANNEL__:ID` format";
  InvokePayload bad(Json{{"onProgress", "progress:7"}});
  CommandArguments required("upload_staged_chat_video", bad, view);
  // The same bad text gives two errors: bare from the required reader, wrapped with key and
  // command from the optional one.
  EXPECT_EQ(required.progress_channel("onProgress").error(), bad_text);
  CommandArguments optional("request", bad, view);
  EXPECT_EQ(optional.opt_progress_channel("onProgress").error(), wrapped("onProgress", "request", bad_text));
  // The optional reader yields the plain id, where the required one yields a channel to send on.
  EXPECT_EQ(*CommandArguments("request", good, view).opt_progress_channel("onProgress"), 7u);

  // A bare number is refused even when it would be a valid id. This is a type error, so the
  // required reader wraps it too.
  InvokePayload number(Json{{"onProgress", 7}});
  EXPECT_EQ(CommandArguments("upload_staged_chat_video", number, view).progress_channel("onProgress").error(),
            wrapped("onProgress", "upload_staged_chat_video", "invalid type: integer `7`, expected a string"));
}

}  // namespace
}  // namespace qarvo::shell
