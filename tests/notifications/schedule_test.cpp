// A notification's schedule: its three forms, their refusals, and the ISO 8601 dates of
// the "at" form. A schedule is read and checked only; nothing acts on it.

#include "notifications/record.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qarvo::notifications;
using qarvo::shell::InvokePayload;
using qarvo::shell::Json;

// The command and argument names in this text are the ones with_schedule passes in, so a change
// there has to be made here too. schedule_refusal cuts the prefix off, which lets the table of
// refusals hold just the reasons.
const std::string kRefusalPrefix = "invalid args `options` for command `notify`: ";

// The schedule text is pasted unescaped into a whole payload, so it has to be valid JSON itself:
// `null` becomes {"options":{"schedule":null}}. The tests thus go through the same reader as a
// full set of options does.
qarvo::codec::Result<NotificationData, std::string> with_schedule(const std::string& schedule_json) {
  return read_notification_data("notify", "options",
                                InvokePayload(Json::parse(R"({"options":{"schedule":)" + schedule_json + "}}")));
}

// "(accepted)" equals none of the expected reasons, so a schedule that is wrongly taken shows up
// as a plain mismatch in the caller's comparison.
std::string schedule_refusal(const std::string& schedule_json) {
  auto r = with_schedule(schedule_json);
  if (r) return "(accepted)";
  EXPECT_TRUE(r.error().starts_with(kRefusalPrefix)) << r.error();
  // substr throws when its start lies past the end. With std::min, an error shorter than the
  // prefix gives an empty string, after the expectation above has already reported it.
  return r.error().substr(std::min(kRefusalPrefix.size(), r.error().size()));
}

// Unwraps both layers, the result and the optional schedule in it. On failure the caller gets a
// default ScheduleAt, and std::get for another form then throws.
Schedule accepted(const std::string& schedule_json) {
  auto r = with_schedule(schedule_json);
  EXPECT_TRUE(r.ok()) << schedule_json << ": " << (r ? "" : r.error());
  // The expectation above does not leave the function, so a failed read gets this far. A
  // successful read can still carry no schedule, as `null` does, hence the second check before the
  // dereference.
  if (!r || !r->schedule) return ScheduleAt{};
  return *r->schedule;
}

TEST(NotificationSchedule, Forms) {
  // An explicit null is read as "no schedule" and is not refused.
  EXPECT_FALSE(with_schedule("null")->schedule);

  // std::get throws if the schedule was read as another form, so it checks the form as well. Both
  // flags are left out of the input and have to come back false.
  auto at = std::get<ScheduleAt>(accepted(R"({"at":{"date":"2020-01-01T00:00:00Z"}})"));
  // The order is year, month, day, hour, minute, second, nanosecond, offset hours, offset minutes.
  EXPECT_EQ(at.date, (OffsetDateTime{2020, 1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(at.repeating || at.allow_while_idle);
  // Field names are matched by exact case: "Repeating" is an unknown key and is skipped. Were it
  // taken for the real field, its 5 would be refused as not a boolean.
  auto at2 =
      std::get<ScheduleAt>(accepted(R"({"at":{"date":"2030-05-06T07:08:09+01:30","repeating":true,"Repeating":5}})"));
  EXPECT_TRUE(at2.repeating);

  // The interval's name is matched without regard to case ("TwoWeeks", "DAY"), unlike the field
  // names and the names of the three forms.
  auto every = std::get<ScheduleRepeat>(accepted(R"({"every":{"interval":"TwoWeeks","count":2}})"));
  EXPECT_EQ(every.interval, ScheduleEvery::two_weeks);
  EXPECT_EQ(every.count, 2);
  // A count of 0 is taken; the limits on it are those of an unsigned byte, 0 to 255.
  EXPECT_EQ(std::get<ScheduleRepeat>(accepted(R"({"every":{"interval":"DAY","count":0}})")).interval,
            ScheduleEvery::day);
  // The Kelvin sign lower-cases to "k".
  EXPECT_EQ(std::get<ScheduleRepeat>(accepted(R"({"every":{"interval":"WEE\u212a","count":1}})")).interval,
            ScheduleEvery::week);

  // The list form goes by position: the first value is the year, the fifth the hour, the seventh
  // the second, and null leaves a value unset. Hour 99 and second 255 pass because the check is
  // for an unsigned byte and not for the calendar.
  auto on = std::get<ScheduleOn>(accepted(R"({"interval":{"interval":[1,null,3,null,99,null,255]}})"));
  EXPECT_EQ(on.interval.year, 1);
  EXPECT_FALSE(on.interval.month);
  EXPECT_EQ(on.interval.hour, 99);
  EXPECT_EQ(on.interval.second, 255);
  // In the map form "Hour" is not "hour" and "x" is unknown. Both are skipped whatever their
  // values are, which leaves the interval empty.
  auto empty = std::get<ScheduleOn>(accepted(R"({"interval":{"interval":{"Hour":3,"x":"y"}}})"));
  EXPECT_EQ(empty.interval, ScheduleInterval{});
  EXPECT_EQ(std::get<ScheduleOn>(accepted(R"({"interval":{"interval":{"hour":null,"month":13}}})")).interval.month, 13);
}

// Reasons are compared as whole strings, so a change of wording fails here. Reading stops at the
// first problem: {"every":{}} lacks both fields but reports just `interval`.
TEST(NotificationSchedule, Refusals) {
  struct Case {
    const char* schedule;
    const char* reason;
  };
  // The rows go from the outer shape through missing fields to bad values. A number of the right
  // type but out of range (256, -1) is an "invalid value", while 1.5 and null are an "invalid
  // type". Lists of six and of eight values have different messages, since too few and too many
  // are told apart.
  const Case cases[] = {
      {R"("at")", "invalid type: unit variant, expected struct variant"},
      {R"("every")", "invalid type: unit variant, expected struct variant"},
      {R"("later")", "unknown variant `later`, expected one of `at`, `interval`, `every`"},
      {R"({"At":{}})", "unknown variant `At`, expected one of `at`, `interval`, `every`"},
      {R"({"at":{},"every":{}})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
      {R"([])", "invalid type: sequence, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
      {R"({"at":5})", "invalid type: integer `5`, expected struct variant"},
      {R"({"at":{}})", "missing field `date`"},
      {R"({"every":{}})", "missing field `interval`"},
      {R"({"every":{"count":1}})", "missing field `interval`"},
      {R"({"every":{"interval":"day"}})", "missing field `count`"},
      {R"({"interval":{}})", "missing field `interval`"},
      {R"({"every":{"interval":"fortnight","count":1}})", "unknown every kind 'fortnight'"},
      {R"({"every":{"interval":" day","count":1}})", "unknown every kind ' day'"},
      {R"({"every":{"interval":3,"count":1}})", "invalid type: integer `3`, expected a string"},
      {R"({"every":{"interval":"day","count":null}})", "invalid type: null, expected u8"},
      {R"({"every":{"interval":"day","count":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"every":{"interval":"day","count":-1}})", "invalid value: integer `-1`, expected u8"},
      {R"({"every":{"interval":"day","count":1.5}})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"interval":{"interval":[1,2,3,4,5,6]}})",
       "invalid length 6, expected struct ScheduleInterval with 7 elements"},
      {R"({"interval":{"interval":[1,2,3,4,5,6,7,8]}})", "invalid length 8, expected fewer elements in array"},
      {R"({"interval":{"interval":{"hour":300}}})", "invalid value: integer `300`, expected u8"},
      {R"({"interval":{"interval":"daily"}})", "invalid type: string \"daily\", expected struct ScheduleInterval"},
      // "allowWhileIdle" comes before "date" in byte order.
      {R"({"at":{"date":5,"allowWhileIdle":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"at":{"date":0}})", "invalid type: integer `0`, expected an ISO 8601-formatted date and time with offset"},
      {R"({"at":{"date":"2025-02-30T10:00:00Z"}})", "day was not in range"},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule_refusal(c.schedule), c.reason) << c.schedule;
}

// Many rows spell the same day, 1 March 2025. Day 60 is 31 + 28 + 1. Week 1 of 2025 starts on
// Monday 30 December 2024, so week 9 starts on 24 February and its sixth day is 1 March.
TEST(NotificationSchedule, Iso8601DatesThatAreTaken) {
  struct Case {
    const char* text;
    OffsetDateTime date;
  };
  // A fraction belongs to the last unit given: 09:30.5 is 30 seconds past, 09.25 is 15 minutes
  // past. The offset is kept beside the local time and not applied to it. For the leap second it
  // does count: 01:59:60+02:00 is 23:59:60 UTC on 30 June, so it passes although its local date is
  // 1 July.
  const Case cases[] = {
      {"2025-03-01T09:30:00Z", {2025, 3, 1, 9, 30, 0, 0, 0, 0}},
      {"2025-03-01T09:30:00+05:30", {2025, 3, 1, 9, 30, 0, 0, 5, 30}},
      {"2025-03-01T09:30:00-00:00", {2025, 3, 1, 9, 30, 0, 0, 0, 0}},
      {"2025-03-01T09:30:00-03", {2025, 3, 1, 9, 30, 0, 0, -3, 0}},
      {"2025-03-01T09:30:15,5Z", {2025, 3, 1, 9, 30, 15, 500'000'000, 0, 0}},
      {"2025-03-01T09:30:15.123456789Z", {2025, 3, 1, 9, 30, 15, 123'456'789, 0, 0}},
      {"2025-03-01T09:30Z", {2025, 3, 1, 9, 30, 0, 0, 0, 0}},
      {"2025-03-01T09:30.5Z", {2025, 3, 1, 9, 30, 30, 0, 0, 0}},
      {"2025-03-01T09.25Z", {2025, 3, 1, 9, 15, 0, 0, 0, 0}},
      {"2025-060T12:00:00Z", {2025, 3, 1, 12, 0, 0, 0, 0, 0}},
      {"2025-W09-6T12:00:00Z", {2025, 3, 1, 12, 0, 0, 0, 0, 0}},
      {"20250301T093000Z", {2025, 3, 1, 9, 30, 0, 0, 0, 0}},
      {"20250301T093000+0530", {2025, 3, 1, 9, 30, 0, 0, 5, 30}},
      {"2025060T0930Z", {2025, 3, 1, 9, 30, 0, 0, 0, 0}},
      {"2025W096T09Z", {2025, 3, 1, 9, 0, 0, 0, 0, 0}},
      {"20250301T09Z", {2025, 3, 1, 9, 0, 0, 0, 0, 0}},
      {"+002025-03-01T00:00:00Z", {2025, 3, 1, 0, 0, 0, 0, 0, 0}},
      {"-009999-01-01T00:00:00Z", {-9999, 1, 1, 0, 0, 0, 0, 0, 0}},
      {"2024-366T00:00:00Z", {2024, 12, 31, 0, 0, 0, 0, 0, 0}},
      {"2026-W53-1T00:00:00Z", {2026, 12, 28, 0, 0, 0, 0, 0, 0}},
      // A leap second only as the month's last second in UTC; kept as 59.999999999.
      {"2025-06-30T23:59:60Z", {2025, 6, 30, 23, 59, 59, 999'999'999, 0, 0}},
      {"2025-07-01T01:59:60+02:00", {2025, 7, 1, 1, 59, 59, 999'999'999, 2, 0}},
      {"2019-01-01T00:00:00Z", {2019, 1, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto d = parse_iso8601(c.text);
    // Guards the dereference below. The message's d.error() is evaluated only when the assertion
    // fails, so it is not called on a good result.
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error();
    EXPECT_EQ(*d, c.date) << c.text;
  }
}

// The reasons fall into kinds: text that cannot be read on, text that is read but lacks a part,
// and parts that are well formed but name no real date or time.
TEST(NotificationSchedule, Iso8601DatesThatAreRefused) {
  // An hour of 24, a minute of 60 or a lower-case "t" is not named as the culprit: the reader
  // stops before what it cannot take and reports the rest as left over.
  const std::string trailing = "unexpected trailing characters; the end of input was expected";
  // Here the text was read to its end, but the date, the time or the offset is absent.
  const std::string insufficient = "insufficient information to construct a date and time with an offset";
  struct Case {
    const char* text;
    std::string reason;
  };
  // An hour alone passes after a date without dashes (20250301T09Z) but not after one with them.
  // 2025 has 365 days and 52 weeks, so day 366 and week 53 are refused by name. Second 60 is
  // readable but wrong on 29 June or at 22:59, while 61 is not readable at all.
  const Case cases[] = {
      {"", "the 'year' component could not be parsed"},
      {" 2025-03-01T00:00:00Z", "the 'year' component could not be parsed"},
      {"2025-03-01", insufficient},
      {"09:30Z", insufficient},
      {"2025-03-01T09:30:00", insufficient},
      {"2025-03-01 09:30:00Z", trailing},
      {"2025-03-01T09:30:00Z ", trailing},
      {"2025-03-01t09:30:00Z", trailing},
      {"2025-03-01T09:30:00z", trailing},
      {"2025-03-01T24:00:00Z", trailing},
      {"2025-03-01T09:60:00Z", trailing},
      {"2025-03-01T09:30:61Z", trailing},
      {"2025-03-01T09Z", trailing},
      {"20250301T09:30Z", trailing},
      {"2025-02-30T00:00:00Z", "day was not in range"},
      {"2025-366T00:00:00Z", "ordinal was not in range"},
      {"2025-W53-1T00:00:00Z", "week was not in range"},
      {"2025-06-29T23:59:60Z", "second was not in range"},
      {"2025-06-30T22:59:60Z", "second was not in range"},
      // A year out of range reads on as a time and an offset ("+01" "00"), then stops.
      {"+010000-01-01T00:00:00Z", trailing},
  };
  for (const auto& c : cases) {
    auto d = parse_iso8601(c.text);
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_EQ(d.error(), c.reason) << c.text;
  }
}

// A past date or a schedule of any form changes nothing about the record's other values.
TEST(NotificationSchedule, PastDatesAreTakenAsWell) {
  // No clock has to be faked: the date lies in the past whenever the test runs.
  auto r = read_notification_data(
      "notify", "options",
      InvokePayload(Json::parse(R"({"options":{"title":"t","schedule":{"at":{"date":"1999-12-31T23:59:59Z"}}}})")));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->title, "t");
  ASSERT_TRUE(r->schedule);
}

}  // namespace
