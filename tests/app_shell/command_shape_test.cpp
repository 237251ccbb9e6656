// What the page's typed command list says of an argument must be what the argument
// reader does: a field the list lets the page leave out must read when absent, one it
// requires must fail when absent, and a type that admits null must read null.

#include "src/core/command.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qarvo::app {
namespace {

// P is not used inside the struct. It only makes each pairing of member type and presence a type
// of its own, so the record description below can carry that presence.
template <class M, codec::Presence P>
struct OneArg {
  M v{};
};

}  // namespace
}  // namespace qarvo::app

// A specialisation has to be declared in a namespace that encloses the template's own, and
// `qarvo::app` does not enclose `qarvo::codec`. That is why the namespaces are closed before it
// and opened again after.
template <class M, qarvo::codec::Presence P>
struct qarvo::codec::Record<qarvo::app::OneArg<M, P>> {
  static constexpr std::string_view name = "OneArg";
  static constexpr auto fields = std::tuple{field("v", &qarvo::app::OneArg<M, P>::v, P)};
};

namespace qarvo::app {
namespace {

using codec::Presence;

struct ShapeSeen {
  std::string ts_type;
  bool required = false;
  bool reads_absent = false;
  bool reads_null = false;
};

// Puts the described shape and the reader's behaviour for the same field side by side. The reader
// is run twice, on a payload without the key and on one where the key is null, and only success or
// failure is kept.
template <class M, Presence P>
ShapeSeen shape_and_reader() {
  using Args = OneArg<M, P>;
  constexpr auto shape = command_shape<Args, Json>();
  // Makes `fields[0]` below valid: a type described in some other way stops the build here.
  static_assert(shape.form == ArgsForm::record && shape.fields.size() == 1);
  auto page = std::make_shared<shell::Webview>("main", nullptr);
  const shell::InvokePayload absent(Json::object());
  const shell::InvokePayload null(Json{{"v", nullptr}});
  return ShapeSeen{std::string(shape.fields[0].ts_type), shape.fields[0].required,
                   read_args<Args>(CommandArguments("cmd", absent, page)).ok(),
                   read_args<Args>(CommandArguments("cmd", null, page)).ok()};
}

TEST(CommandShape, FieldsAreOptionalAndNullableExactlyAsTheReaderReadsThem) {
  struct Case {
    const char* member;
    ShapeSeen seen;
    std::string ts_type;
    bool required;
  };
  // Presence alone does not decide the outcome: a defaulted bool may be left out, while a
  // defaulted string may not. The required flag in each row has to follow the reader, not the
  // declaration.
  const Case cases[] = {
      {"string", shape_and_reader<std::string, Presence::required>(), "string", true},
      // The reader requires a text whatever the field's presence says.
      {"string, defaulted", shape_and_reader<std::string, Presence::defaulted>(), "string", true},
      {"optional string", shape_and_reader<std::optional<std::string>, Presence::optional>(), "string | null", false},
      {"bool", shape_and_reader<bool, Presence::required>(), "boolean", true},
      {"bool, defaulted", shape_and_reader<bool, Presence::defaulted>(), "boolean", false},
      {"optional bool", shape_and_reader<std::optional<bool>, Presence::optional>(), "boolean | null", false},
      {"u64", shape_and_reader<std::uint64_t, Presence::required>(), "number", true},
      {"optional u64", shape_and_reader<std::optional<std::uint64_t>, Presence::optional>(), "number | null", false},
      {"i64", shape_and_reader<std::int64_t, Presence::required>(), "number", true},
      {"texts", shape_and_reader<std::vector<std::string>, Presence::required>(), "string[]", true},
      {"optional bytes", shape_and_reader<std::optional<Bytes>, Presence::optional>(), "number[] | null", false},
      {"optional object", shape_and_reader<std::optional<Json>, Presence::optional>(), "Record<string, unknown> | null",
       false},
      {"any JSON", shape_and_reader<Json, Presence::required>(), "unknown", true},
      {"optional video edit", shape_and_reader<std::optional<VideoEditArg>, Presence::optional>(), "object | null",
       false},
      {"optional channel", shape_and_reader<std::optional<shell::Channel>, Presence::optional>(), "ChannelArg | null",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(c.seen.ts_type, c.ts_type);
    EXPECT_EQ(c.seen.required, c.required);
    // The heart of the test: the reader must accept a missing field exactly when the description
    // does not call it required.
    EXPECT_EQ(c.seen.reads_absent, !c.seen.required);
    const bool admits_null = c.seen.ts_type == "unknown" || c.seen.ts_type.ends_with("| null");
    // This goes one way only. For a type that does not mention null, the reader's handling of null
    // is left open.
    if (admits_null) {
      EXPECT_TRUE(c.seen.reads_null);
    }
  }
}

TEST(CommandShape, AnswersAndWholePayloads) {
  struct Empty {};
  constexpr auto none = command_shape<Empty, Json>();
  EXPECT_EQ(none.form, ArgsForm::record);
  EXPECT_TRUE(none.fields.empty());
  // A Json answer could hold anything, so its type stays empty until the command names one, as
  // `answers("number")` does below. Bytes need no such help and are described as an ArrayBuffer.
  EXPECT_TRUE(none.answer.empty());
  EXPECT_EQ((command_shape<Empty, shell::Bytes>().answer), "ArrayBuffer");
  EXPECT_EQ((command_shape<RawBody, Json>().form), ArgsForm::whole_payload);

  auto spec =
      at_once<Empty>("probe", [](CommandContext&, Empty) -> CommandResult<Json> { return Json(1); }).answers("number");
  EXPECT_EQ(spec.shape.answer, "number");
  EXPECT_EQ(spec.shape.form, ArgsForm::record);
  // A hand-built command says nothing of its arguments.
  EXPECT_EQ(CommandSpec{}.shape.form, ArgsForm::undescribed);
}

}  // namespace
}  // namespace qarvo::app
