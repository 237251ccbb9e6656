#pragma once
// When a notification asks to be shown: at a date, at a calendar interval, or every
// so often. Desktop notifications here are shown at once, so a schedule is read and
// checked with the rest of the notification (a malformed one refuses the whole call)
// and then has no effect.

#include "codec/json.hpp"
#include "codec/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qarvo::notifications {

// A date and time of day with its UTC offset, as written (not converted to UTC).
struct OffsetDateTime {
  int year = 1970;  // -9999 to 9999
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;  // a leap second is kept as 59 with 999999999 nanoseconds
  std::uint32_t nanosecond = 0;
  int offset_hours = 0;  // the sign applies to both parts
  int offset_minutes = 0;
  bool operator==(const OffsetDateTime&) const = default;
};

// Reads an ISO 8601 date and time of day with a UTC offset: calendar, ordinal or week
// dates, basic or extended format, fractions of the last time component. The error
// is the reason text ("the 'year' component could not be parsed", "day was not in
// range", ...).
codec::Result<OffsetDateTime, std::string> parse_iso8601(std::string_view text);

// What a date that is not a string is expected to be, in type failures.
inline constexpr std::string_view kIso8601Expected = "an ISO 8601-formatted date and time with offset";

struct ScheduleAt {
  OffsetDateTime date;
  bool repeating = false;
  bool allow_while_idle = false;
  bool operator==(const ScheduleAt&) const = default;
};

// Calendar fields; any value 0 to 255 is kept, none when not given.
struct ScheduleInterval {
  std::optional<std::uint8_t> year, month, day, weekday, hour, minute, second;
  bool operator==(const ScheduleInterval&) const = default;
};

struct ScheduleOn {
  ScheduleInterval interval;
  bool allow_while_idle = false;
  bool operator==(const ScheduleOn&) const = default;
};

enum class ScheduleEvery { year, month, two_weeks, week, day, hour, minute, second };

struct ScheduleRepeat {
  ScheduleEvery interval = ScheduleEvery::day;
  std::uint8_t count = 0;
  bool allow_while_idle = false;
  bool operator==(const ScheduleRepeat&) const = default;
};

using Schedule = std::variant<ScheduleAt, ScheduleOn, ScheduleRepeat>;

// Reads one schedule value (not null) at the reader's position: a one-key object
// naming its form ("at", "interval", "every"), the form's fields inside. The reader
// must be reading `document`, whose keys come in ascending byte order.
bool read_schedule(codec::json::Reader& reader, std::string_view document, std::optional<Schedule>& out);

}  // namespace qarvo::notifications
