// The edit argument's reader (object and array forms, the reader's exact texts) and
// the mapping of the service's answer to an upload, with its log lines.

#include "src/features/upload/answer.hpp"
#include "src/features/upload/edit.hpp"

#include <gtest/gtest.h>

namespace qarvo::app::upload {
namespace {

using shell::Json;

// Feeds literal JSON to the edit reader and literal status and body pairs to the answer mapper,
// then compares whole results and exact texts. The reader is given a pointer, so that a missing
// argument and a JSON null can both mean "no edit". The parsed value lives only inside this
// helper, so what the reader returns must not refer back to it. The mapper also gets a stream,
// which lets the tests compare its log lines along with its result.
codec::Result<std::optional<EditRecord>, std::string> read(std::string_view text) {
  auto v = Json::parse(text);
  return read_video_edit(&v);
}

// Objects are matched by key and ignore unknown ones such as rotation, while arrays go by position
// and refuse extra elements. The last element of the edit and of its reencoded part may be left
// out: [0,15000] reads, [0] does not. Numbers are tested one past their range, 4294967296 for u32
// and 65536 for u16, and 1.0 is refused although it is whole.
TEST(VideoEdits, ReaderTable) {
  struct Case {
    std::string json;
    std::string failure;  // empty: reads
  } cases[] = {
      {"{}", "missing field `startMs`"},
      {R"({"maxMs":1})", "missing field `startMs`"},
      {R"({"startMs":1})", "missing field `maxMs`"},
      {R"({"startMs":0,"maxMs":15000})", ""},
      {R"({"startMs":0,"maxMs":15000,"reencoded":null,"rotation":90})", ""},
      {R"({"startMs":-1,"maxMs":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"startMs":1.5,"maxMs":1})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"startMs":1.0,"maxMs":1})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"startMs":"1","maxMs":1})", "invalid type: string \"1\", expected u64"},
      {"[0,15000]", ""},
      {"[0]", "invalid length 1, expected struct VideoEdit with 3 elements"},
      {"[0,15000,null,1]", "invalid length 4, expected fewer elements in array"},
      {"[0,15000,true]", "invalid type: boolean `true`, expected struct Reencoded"},
      {R"([0,1,{"stagedId":"x","width":1,"height":1,"avcc":""}])", "missing field `chunks`"},
      {R"([0,1,["x",4294967296,1,"",[]]])", "invalid value: integer `4294967296`, expected u32"},
      {R"([0,1,["x",1,1,"",[],[48000,65536,"",[]]]])", "invalid value: integer `65536`, expected u16"},
      {R"([0,1,["x",1,1,"",[],[48000,2,"",[]],7]])", "invalid length 7, expected fewer elements in array"},
      {R"([0,1,["x",1,1,"",{}]])", "invalid type: map, expected a sequence"},
      {R"([0,1,["x",1,1,"",[[1,2]]]])", "invalid length 2, expected struct ChunkSpec with 3 elements"},
      {R"([0,1,["x",1,1,"",[3]]])", "invalid type: integer `3`, expected struct ChunkSpec"},
      {R"([0,1,["x",1,1,"",[[1,2,1]]]])", "invalid type: integer `1`, expected a boolean"},
      {R"([0,1,[5,1,1,"",[]]])", "invalid type: integer `5`, expected a string"},
      {R"([0,1,["x",1,1,"",[],[1,2,"",[]]]])", ""},
      {R"([0,1,["x",1,1,"",[],{"sampleRate":1}]])", "missing field `channels`"},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    if (c.failure.empty()) EXPECT_TRUE(r.ok()) << c.json << ": " << (r.ok() ? "" : r.error());
    else {
      // Stops the test on an unexpected success, because the next line needs an error to read.
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.failure) << c.json;
    }
  }
  // The star unwraps the result and the check then looks at the optional inside: reading
  // succeeded, but there is no edit.
  EXPECT_FALSE(*read_video_edit(nullptr));
  Json null;
  EXPECT_FALSE(*read_video_edit(&null));
}

// The two inputs differ in one more way: audio is null in the object and left out of the array,
// and both must give an empty optional. The negative timestamp shows that this field is signed,
// unlike startMs.
TEST(VideoEdits, BothFormsReadTheSameRecord) {
  auto object = read(R"({"startMs":2500,"maxMs":3000,"reencoded":{"stagedId":"id","width":640,"height":360,
      "avcc":"AQ==","chunks":[{"size":1200,"timestampUs":-33333,"key":true}],"audio":null}})");
  auto array = read(R"([2500,3000,["id",640,360,"AQ==",[[1200,-33333,true]]]])");
  ASSERT_TRUE(object.ok());
  ASSERT_TRUE(array.ok());
  EditRecord expected{2500, 3000, ReencodedRecord{"id", 640, 360, "AQ==", {{1200, -33333, true}}, std::nullopt}};
  EXPECT_EQ(*object.value(), expected);
  EXPECT_EQ(*array.value(), expected);
}

TEST(UploadAnswers, RulesInOrderWithTheirLogLines) {
  const std::string path = "/api/v1/media/profile";
  // Refusals other than 413 log this line first. Those that end as Api or MediaRejected add a
  // second line with the body as received.
  const std::string head = "[upload] /api/v1/media/profile (1234 bytes) refused:\n";
  // The 413 case carries a media_rejected code, yet the status decides and the result is
  // upload_too_large. A detail of blanks becomes null, while "  nudity  " keeps its spaces. On
  // success any JSON value is passed on, even a bare true or 42, and nothing is logged.
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string log;
    Json result;  // the JSON value, or the error as the page receives it
    bool ok;
  } cases[] = {
      {413,
       R"({"code":"media_rejected"})",
       "[upload] refused with 413: video of 1234 bytes\n",
       {{"kind", "Media"}, {"message", "upload_too_large"}},
       false},
      {400,
       R"({"detail":"duration 99 s out of range for VIDEO uploads"})",
       head,
       {{"kind", "Media"}, {"message", "video_too_long"}},
       false},
      {400,
       R"({"code":"x","detail":"out of range for video"})",
       head + "[upload] refused with 400: {\"code\":\"x\",\"detail\":\"out of range for video\"}\n",
       {{"kind", "Api"},
        {"message",
         {{"code", "x"}, {"message", R"({"code":"x","detail":"out of range for video"})"}, {"status", 400}}}},
       false},
      {403,
       R"({"code":"signature_replayed","detail":"   "})",
       head + "[upload] refused with 403: {\"code\":\"signature_replayed\",\"detail\":\"   \"}\n",
       {{"kind", "MediaRejected"},
        {"message", {{"detail", nullptr}, {"reason", "signature_replayed"}, {"status", 403}}}},
       false},
      {400,
       R"({"code":"media_rejected","detail":"  nudity  "})",
       head + "[upload] refused with 400: {\"code\":\"media_rejected\",\"detail\":\"  nudity  \"}\n",
       {{"kind", "MediaRejected"},
        {"message", {{"detail", "  nudity  "}, {"reason", "media_rejected"}, {"status", 400}}}},
       false},
      {200, "true", "", true, true},
      {201, " 42 ", "", 42, true},
      {200, R"({"mediaId":"m1"})", "", {{"mediaId", "m1"}}, true},
  };
  for (const auto& c : cases) {
    // Each case gets its own stream, so the comparison also catches lines that should not be
    // there.
    std::ostringstream log;
    auto r = map_upload_answer(c.status, c.body, path, 1234, log);
    EXPECT_EQ(log.str(), c.log) << c.status << c.body;
    ASSERT_EQ(r.ok(), c.ok) << c.status << c.body;
    if (c.ok) EXPECT_EQ(r.value(), c.result) << c.body;
    else EXPECT_EQ(app_error_to_json(r.error()), c.result) << c.status << c.body;
  }
  // A 422 with the marker is no "too long"; an empty 2xx body is no JSON.
  std::ostringstream log;
  // The same detail text that gives video_too_long under status 400 must not give a Media error
  // under 422.
  auto unprocessable = map_upload_answer(422, R"({"detail":"out of range for VIDEO"})", path, 1, log);
  ASSERT_FALSE(unprocessable.ok());
  EXPECT_FALSE(unprocessable.error().is<app_error::Media>());
  auto empty = map_upload_answer(201, "", path, 1, log);
  ASSERT_FALSE(empty.ok());
  ASSERT_TRUE(empty.error().is<app_error::Http>());
  // Only the start of the text is compared, since the rest depends on the JSON parser's own
  // message.
  EXPECT_TRUE(std::get<app_error::Http>(empty.error().value).text.starts_with("Failed to parse upload response: "));
  // An error page that is not JSON must still come back as an ordinary failure.
  auto html = map_upload_answer(500, "<html>oops</html>", path, 1, log);
  ASSERT_FALSE(html.ok());
  EXPECT_FALSE(html.error().is<app_error::Media>());
}

}  // namespace
}  // namespace qarvo::app::upload
