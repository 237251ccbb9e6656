/*
 * Turns one JSON schedule value into a Schedule. read_schedule takes the value whole, insists on a
 * single key, and hands that key's body to read_body, which fills one of three forms through
 * read_date, read_interval or read_unit. Date text goes through parse_iso8601, which runs the
 * date, time and offset stages in that order: each gets a position and returns the next one, while
 * Fields and Format carry what earlier stages found. Only then are the fields checked against the
 * calendar and turned into a date by way of a day count.
 */
#include "notifications/schedule.hpp"

#include "codec/json_members.hpp"
#include "notifications/detail/reading.hpp"

#include <cmath>

namespace qarvo::notifications {

namespace {

using codec::json::Reader;

// ---------------------------------------------------------------- ISO 8601

// Whether the text so far used separators ("2025-03-01", "10:30") or not; a time or
// offset must follow the date's choice.
enum class Format { unknown, basic, extended };

// After a successful parse_date, year is set together with exactly one of month and day, ordinal,
// or week and weekday; date_days picks its branch by which is present. The optional offset_hours
// keeps an offset of zero distinct from none.
struct Fields {
  std::optional<int> year, month, day, ordinal, week, weekday;
  std::optional<int> hour, minute, second;
  std::uint32_t nanosecond = 0;
  std::optional<int> offset_hours;
  int offset_minutes = 0;
};

std::string component(std::string_view name) { return "the '" + std::string(name) + "' component could not be parsed"; }
constexpr std::string_view kBadLiteral = "a character literal was not valid";

class Text {
 public:
  // Holds a view, so the characters must outlive this object. Reads past the end give '\0', false
  // or none, which lets the stages look ahead without checking the length first.
  explicit Text(std::string_view s) : s_(s) {}
  bool at_end(std::size_t p) const { return p >= s_.size(); }
  char at(std::size_t p) const { return p < s_.size() ? s_[p] : '\0'; }
  bool is(std::size_t p, char c) const { return p < s_.size() && s_[p] == c; }
  // Exactly `n` digits at `p`.
  std::optional<int> digits(std::size_t p, std::size_t n) const {
    if (p + n > s_.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = p; i < p + n; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return std::nullopt;
      v = v * 10 + (s_[i] - '0');
    }
    return v;
  }
  // Two digits, then optionally "." or "," and at least one more digit: the value and its
  // fraction.
  struct Decimal {
    int whole;
    std::optional<double> fraction;
    std::size_t end;
  };
  std::optional<Decimal> decimal(std::size_t p) const {
    auto whole = digits(p, 2);
    if (!whole) return std::nullopt;
    p += 2;
    if (!(is(p, '.') || is(p, ','))) return Decimal{*whole, std::nullopt, p};
    std::size_t q = p + 1;
    // A separator with no digit after it is not consumed: for "10." the end stays at the dot,
    // which is left for whatever reads next.
    if (!digits(q, 1)) return Decimal{*whole, std::nullopt, p};
    double fraction = 0, scale = 0.1;
    // Each digit adds a tenth of the previous one's weight, so ".25" gives 0.2 + 0.05. There is no
    // limit on the number of digits.
    while (digits(q, 1)) {
      fraction += (s_[q] - '0') * scale;
      scale /= 10;
      ++q;
    }
    return Decimal{*whole, fraction, q};
  }

 private:
  std::string_view s_;
};

using Stage = codec::Result<std::size_t, std::string>;

// Writes to the fields only once a whole date form has matched, so a failure leaves them
// untouched. The format may already be set by then, from the character after the year.
Stage parse_date(const Text& t, std::size_t p, Fields& f, Format& format) {
  int year;
  // A signed year has exactly six digits, as in "+002025", hence the step of seven characters; an
  // unsigned one has four. Both must then fall within -9999 to 9999.
  if (t.is(p, '+') || t.is(p, '-')) {
    auto v = t.digits(p + 1, 6);
    if (!v) return codec::fail(component("year"));
    year = t.is(p, '-') ? -*v : *v;
    p += 7;
  } else {
    auto v = t.digits(p, 4);
    if (!v) return codec::fail(component("year"));
    year = *v;
    p += 4;
  }
  if (year < -9999 || year > 9999) return codec::fail(component("year"));
  format = Format::basic;
  if (t.is(p, '-')) {
    format = Format::extended;
    ++p;
  }
  const bool extended = format == Format::extended;

  // Month and day first, then an ordinal day, then a week date; a week date that got
  // past its "W" says more than the month's error.
  std::string error;
  {
    // The attempt works on its own position q so that the ordinal and week attempts can start
    // again from p. "2025-060" reads month 06, finds '0' where the second hyphen belongs, and
    // falls through to ordinal day 60.
    std::size_t q = p;
    auto month = t.digits(q, 2);
    if (!month || *month < 1 || *month > 12) {
      error = component("month");
    } else {
      q += 2;
      if (extended && !t.is(q, '-')) {
        error = std::string(kBadLiteral);
      } else {
        if (extended) ++q;
        auto day = t.digits(q, 2);
        if (!day || *day < 1 || *day > 31) {
          error = component("day");
        } else {
          f.year = year;
          f.month = month;
          f.day = day;
          return q + 2;
        }
      }
    }
  }
  // 366 is let through for any year here, just as day 31 was for any month; date_days later
  // compares both with the actual year.
  if (auto ordinal = t.digits(p, 3); ordinal && *ordinal >= 1 && *ordinal <= 366) {
    f.year = year;
    f.ordinal = ordinal;
    return p + 3;
  }
  if (t.is(p, 'W')) {
    std::size_t q = p + 1;
    auto week = t.digits(q, 2);
    if (!week || *week < 1 || *week > 53) return codec::fail(component("week"));
    q += 2;
    if (extended) {
      if (!t.is(q, '-')) return codec::fail(std::string(kBadLiteral));
      ++q;
    }
    auto weekday = t.digits(q, 1);
    if (!weekday || *weekday < 1 || *weekday > 7) return codec::fail(component("weekday"));
    f.year = year;
    f.week = week;
    f.weekday = weekday;
    return q + 1;
  }
  // Reached when no form matched and there was no "W", so the error kept from the month and day
  // attempt is the one reported.
  return codec::fail(std::move(error));
}

// Every successful path sets hour, minute and second, filling parts not written with zero, and
// parse_iso8601 relies on that when it dereferences them. A failure can leave hour or minute
// already written.
Stage parse_time(const Text& t, std::size_t p, Fields& f, Format& format, bool date_read) {
  if (date_read) {
    if (!t.is(p, 'T')) return codec::fail(std::string(kBadLiteral));
    ++p;
  }
  auto hour = t.decimal(p);
  if (!hour || hour->whole > 23) return codec::fail(component("hour"));
  p = hour->end;
  if (hour->fraction) {
    // A fraction of an hour fills the minutes and seconds and ends the time.
    const double fr = *hour->fraction;
    f.hour = hour->whole;
    // "10.5" has a fraction of 0.5, giving minute 30, second 0 and nanosecond 0. The casts
    // truncate, and each fmod removes what the larger unit already holds.
    f.minute = static_cast<int>(fr * 60.0);
    f.second = static_cast<int>(std::fmod(fr * 3600.0, 60.0));
    f.nanosecond = static_cast<std::uint32_t>(std::fmod(fr * 3600.0 * 1e9, 1e9));
    return p;
  }
  f.hour = hour->whole;
  if (t.is(p, ':')) {
    // A date written without separators rules out a colon in the time: "20250301T10:30" fails
    // here.
    if (format == Format::basic) return codec::fail(std::string(kBadLiteral));
    format = Format::extended;
    ++p;
  }
  auto minute = t.decimal(p);
  if (!minute) {
    // Hours alone are enough in basic format, as in "20250301T10Z", but once separators are in use
    // the minutes are required.
    if (format == Format::extended) return codec::fail(component("minute"));
    f.minute = 0;
    f.second = 0;
    f.nanosecond = 0;
    return p;
  }
  if (format == Format::unknown) format = Format::basic;
  if (minute->whole > 59) return codec::fail(component("minute"));
  p = minute->end;
  f.minute = minute->whole;
  if (minute->fraction) {
    const double fr = *minute->fraction;
    // The same split one unit down: "10:30.5" gives second 30 and nanosecond 0.
    f.second = static_cast<int>(fr * 60.0);
    f.nanosecond = static_cast<std::uint32_t>(std::fmod(fr * 60.0 * 1e9, 1e9));
    return p;
  }
  // With separators, seconds are read only after a second colon. In basic format they follow the
  // minutes directly, and the absence of two digits means zero.
  if (format == Format::extended) {
    if (!t.is(p, ':')) {
      f.second = 0;
      f.nanosecond = 0;
      return p;
    }
    ++p;
  }
  auto second = t.decimal(p);
  if (!second) {
    if (format == Format::extended) return codec::fail(component("second"));
    f.second = 0;
    f.nanosecond = 0;
    return p;
  }
  double ns = second->fraction ? std::round(*second->fraction * 1e9) : 0;
  // 60 is accepted for now because whether a leap second may fall here depends on the date and
  // offset, which parse_iso8601 checks at the end. A fraction such as .9999999999 rounds to a full
  // second and is refused rather than carried.
  if (second->whole > 60 || ns > 999'999'999) return codec::fail(component("second"));
  f.second = second->whole;
  f.nanosecond = static_cast<std::uint32_t>(ns);
  return second->end;
}

Stage parse_offset(const Text& t, std::size_t p, Fields& f, Format& format) {
  if (t.is(p, 'Z')) {
    f.offset_hours = 0;
    f.offset_minutes = 0;
    return p + 1;
  }
  if (!t.is(p, '+') && !t.is(p, '-')) return codec::fail(component("offset hour"));
  const int sign = t.is(p, '-') ? -1 : 1;
  auto hours = t.digits(p + 1, 2);
  if (!hours || *hours > 23) return codec::fail(component("offset hour"));
  p += 3;
  // A colon is taken only if the text has not settled on basic format. After a basic date it stays
  // unread and ends up as trailing characters.
  if (format != Format::basic && t.is(p, ':')) {
    format = Format::extended;
    ++p;
  }
  int minutes = 0;
  if (auto m = t.digits(p, 2)) {
    if (*m > 59) return codec::fail(component("offset minute"));
    minutes = *m;
    p += 2;
  }
  if (format == Format::unknown) format = Format::basic;
  f.offset_hours = sign * *hours;
  // Both parts carry the sign so they can simply be added. "-00:30" gives hours 0 and minutes -30,
  // where the sign would be lost if only the hours held it.
  f.offset_minutes = sign * minutes;
  return p;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long days_from_civil(long long y, int m, int d) {
  // Years are counted from March, so the leap day comes last. 1970-01-01 becomes year 1969, era 4,
  // year of era 369 and day of year 306; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down; otherwise
  // the day of the era would be negative for early dates.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}
// Monday 1 to Sunday 7.
int iso_weekday(long long days) {
  long long w = (days + 3) % 7;  // 1970-01-01 was a Thursday
  // The remainder is negative for days before 1970: day -4 gives -1, which becomes 6 and so
  // Sunday, 7.
  if (w < 0) w += 7;
  return static_cast<int>(w) + 1;
}
int iso_weeks_in_year(int y) {
  // A year has 53 weeks when it starts on a Thursday, or on a Wednesday in a leap year.
  const int jan1 = iso_weekday(days_from_civil(y, 1, 1));
  return jan1 == 4 || (jan1 == 3 && leap_year(y)) ? 53 : 52;
}

// The calendar date the fields give, or the range failure.
codec::Result<long long, std::string> date_days(const Fields& f) {
  // Needs fields from a successful parse_date: the final branch dereferences week and weekday
  // without testing them.
  if (f.month) {
    if (*f.day > days_in_month(*f.year, *f.month)) return codec::fail("day was not in range");
    return days_from_civil(*f.year, *f.month, *f.day);
  }
  if (f.ordinal) {
    if (*f.ordinal > (leap_year(*f.year) ? 366 : 365)) return codec::fail("ordinal was not in range");
    return days_from_civil(*f.year, 1, 1) + *f.ordinal - 1;
  }
  if (*f.week > iso_weeks_in_year(*f.year)) return codec::fail("week was not in range");
  // January 4 always lies in ISO week 1. In 2025 it is a Saturday, so week 1 starts five days
  // earlier, on 2024-12-30, and the resulting date can belong to a different year than the one
  // written.
  const long long jan4 = days_from_civil(*f.year, 1, 4);
  const long long week1_monday = jan4 - (iso_weekday(jan4) - 1);
  return week1_monday + (*f.week - 1) * 7 + (*f.weekday - 1);
}

}  // namespace

codec::Result<OffsetDateTime, std::string> parse_iso8601(std::string_view s) {
  const Text t(s);
  Fields f;
  Format format = Format::unknown;
  std::size_t p = 0;
  std::optional<std::string> first_error;
  bool date = false, time = false, offset = false;

  if (auto r = parse_date(t, p, f, format)) {
    p = *r;
    date = true;
  } else {
    first_error = r.error();
  }
  {
    // The stage works on a copy because it may fail after filling some fields; the copy replaces
    // the original only on success.
    Fields attempt = f;
    if (auto r = parse_time(t, p, attempt, format, date)) {
      p = *r;
      f = attempt;
      time = true;
    } else if (!first_error) {
      first_error = r.error();
    }
  }
  // After a date, an offset needs a time before it.
  if (!date || time) {
    Fields attempt = f;
    if (auto r = parse_offset(t, p, attempt, format)) {
      p = *r;
      f = attempt;
      offset = true;
    } else if (!first_error) {
      first_error = r.error();
    }
  }
  // When no date was read, first_error was set by that failure, so it holds a value here. Once any
  // stage succeeds, the stage errors are dropped in favour of the two general ones below.
  if (!date && !time && !offset) return codec::fail(std::move(*first_error));
  // Leftover text is reported before missing parts: "2025-03-01 10:00Z" stops at the space and
  // gives the trailing characters error, while "2025-03-01" alone gives the insufficient
  // information one.
  if (p != s.size()) return codec::fail("unexpected trailing characters; the end of input was expected");
  if (!date || !time || !offset)
    return codec::fail("insufficient information to construct a date and time with an offset");

  auto days = date_days(f);
  if (!days) return codec::fail(days.take_error());
  OffsetDateTime out;
  civil_from_days(*days, out.year, out.month, out.day);
  out.hour = *f.hour;
  out.minute = *f.minute;
  out.second = *f.second;
  out.nanosecond = f.nanosecond;
  out.offset_hours = *f.offset_hours;
  out.offset_minutes = f.offset_minutes;
  if (out.second == 60) {
    // A leap second exists only as the last second of a month in UTC.
    const long long local_minutes = *days * 1440 + out.hour * 60 + out.minute;
    // The check has to be made in UTC: 2017-01-01T00:59:60+01:00 is 23:59:60 on 2016-12-31 in UTC
    // and is accepted. The next line rounds down, so minute -1 falls on day -1 at minute 1439.
    const long long utc_minutes = local_minutes - (out.offset_hours * 60 + out.offset_minutes);
    const long long utc_day = utc_minutes >= 0 ? utc_minutes / 1440 : (utc_minutes - 1439) / 1440;
    const long long minute_of_day = utc_minutes - utc_day * 1440;
    int y, m, d;
    civil_from_days(utc_day, y, m, d);
    if (minute_of_day != 23 * 60 + 59 || d != days_in_month(y, m)) return codec::fail("second was not in range");
    out.second = 59;
    out.nanosecond = 999'999'999;
  }
  return out;
}

namespace {

// ---------------------------------------------------------------- the schedule's JSON form

constexpr std::string_view kForms = "`at`, `interval`, `every`";

bool read_u8(Reader& r, std::uint8_t& out) { return codec::json::Codec<std::uint8_t>::read(r, out); }
bool read_flag(Reader& r, bool& out) { return codec::json::Codec<bool>::read(r, out); }

bool read_date(Reader& r, OffsetDateTime& out) {
  if (r.peek_ws() != '"') return r.fail_invalid_type(kIso8601Expected);
  std::string text;
  if (!r.read_string(text)) return false;
  auto parsed = parse_iso8601(text);
  if (!parsed) return r.fail_here(parsed.take_error());
  out = *parsed;
  return true;
}

bool read_interval(Reader& r, ScheduleInterval& out) {
  // Pointers and names run in the same order, which is also the order of the elements in the array
  // form. Changing one list means changing the other.
  std::optional<std::uint8_t>* fields[] = {&out.year, &out.month,  &out.day,   &out.weekday,
                                           &out.hour, &out.minute, &out.second};
  static constexpr std::string_view names[] = {"year", "month", "day", "weekday", "hour", "minute", "second"};
  const int c = r.peek_ws();
  if (c == '{') {
    return codec::json::read_members(r, [&](std::string_view key) {
      std::size_t i = 0;
      while (i < 7 && names[i] != key) ++i;
      // Unknown keys are passed over, and a field whose key never appears stays none.
      if (i == 7) return r.skip_value();
      return codec::json::Codec<std::optional<std::uint8_t>>::read(r, *fields[i]);
    });
  }
  if (c == '[') {
    if (!r.begin_array()) return false;
    bool first = true, has = false;
    for (std::size_t i = 0; i < 7; ++i) {
      if (!r.next_element(first, has)) return false;
      // The index equals the number of elements already read, so an array of three reports a
      // length of 3 against the expected 7.
      if (!has) return r.fail_here(codec::json::detail::invalid_length_text(i, "ScheduleInterval", 7));
      if (!codec::json::Codec<std::optional<std::uint8_t>>::read(r, *fields[i])) return false;
    }
    return detail::finish_array(r, first, 7);
  }
  return r.fail_invalid_type("struct ScheduleInterval");
}

bool read_unit(Reader& r, ScheduleEvery& out) {
  if (r.peek_ws() != '"') return r.fail_invalid_type("a string");
  std::string text;
  if (!r.read_string(text)) return false;
  // Lower-cased by the Unicode rules; of the characters outside ASCII only the Kelvin
  // sign becomes an ASCII letter that the units use.
  std::string lowered;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {
      lowered.push_back('k');
      // The Kelvin sign takes three bytes; the loop's own increment steps over the third.
      i += 2;
    } else {
      char ch = text[i];
      lowered.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    }
  }
  static constexpr std::string_view units[] = {"year", "month", "twoweeks", "week", "day", "hour", "minute", "second"};
  for (std::size_t i = 0; i < 8; ++i) {
    if (lowered == units[i]) {
      // The position in the list is cast straight to the enum, so the list must keep the order of
      // ScheduleEvery: "twoweeks" at index 2 becomes two_weeks.
      out = static_cast<ScheduleEvery>(i);
      return true;
    }
  }
  return r.fail_here("unknown every kind '" + text + "'");
}

// The body of one form: an object whose known keys are read in the order they come.
bool read_body(Reader& r, std::string_view form, Schedule& out) {
  if (r.peek_ws() != '{') return r.fail_invalid_type("struct variant");
  ScheduleAt at;
  ScheduleOn on;
  ScheduleRepeat every;
  // These flags record that a required key was seen, which the defaults cannot show: a count of 0
  // looks the same as no count. The boolean options have no flag and stay false when left out.
  bool date = false, interval = false, count = false;
  const bool taken = codec::json::read_members(r, [&](std::string_view key) {
    bool ok = true, known = true;
    if (form == "at") {
      if (key == "date") ok = read_date(r, at.date), date = true;
      else if (key == "repeating") ok = read_flag(r, at.repeating);
      else if (key == "allowWhileIdle") ok = read_flag(r, at.allow_while_idle);
      else known = false;
    } else if (form == "interval") {
      if (key == "interval") ok = read_interval(r, on.interval), interval = true;
      else if (key == "allowWhileIdle") ok = read_flag(r, on.allow_while_idle);
      else known = false;
    } else {
      if (key == "interval") ok = read_unit(r, every.interval), interval = true;
      else if (key == "count") ok = read_u8(r, every.count), count = true;
      else if (key == "allowWhileIdle") ok = read_flag(r, every.allow_while_idle);
      else known = false;
    }
    return known ? ok : r.skip_value();
  });
  if (!taken) return false;
  if (form == "at") {
    if (!date) return r.fail_here("missing field `date`");
    out = at;
  } else if (form == "interval") {
    if (!interval) return r.fail_here("missing field `interval`");
    out = on;
  } else {
    if (!interval) return r.fail_here("missing field `interval`");
    if (!count) return r.fail_here("missing field `count`");
    out = every;
  }
  return true;
}

bool known_form(std::string_view name) { return name == "at" || name == "interval" || name == "every"; }

}  // namespace

bool read_schedule(Reader& r, std::string_view document, std::optional<Schedule>& out) {
  const int c = r.peek_ws();
  // A bare string is refused either way; the name only decides whether the error is about an
  // unknown form or about its missing body.
  if (c == '"') {
    std::string name;
    if (!r.read_string(name)) return false;
    if (!known_form(name)) return r.fail_here("unknown variant `" + name + "`, expected one of " + std::string(kForms));
    return r.fail_here("invalid type: unit variant, expected struct variant");
  }
  if (c != '{') return r.fail_invalid_type("string or map");
  // The number of keys decides before any of them is read, so the object is taken
  // whole and read again on its own.
  const std::size_t start = r.offset();
  if (!r.skip_value()) return false;
  const std::string_view object = document.substr(start, r.offset() - start);
  std::size_t keys = 0;
  {
    Reader counter(object);
    bool first = true, has = false;
    std::string key;
    counter.begin_object();
    while (counter.next_key(first, has, key) && has && counter.object_colon() && counter.skip_value()) ++keys;
  }
  // Both an empty object and one with two known forms are refused here, before any form name is
  // looked at.
  if (keys != 1) return r.fail_here("invalid value: map, expected map with a single key");
  Reader inner(object);
  bool first = true, has = false;
  std::string name;
  if (!inner.begin_object() || !inner.next_key(first, has, name) || !inner.object_colon())
    return r.fail_here(inner.error().message);
  if (!known_form(name)) return r.fail_here("unknown variant `" + name + "`, expected one of " + std::string(kForms));
  Schedule schedule;
  // Errors of the inner reader are raised again on the outer one, the reader the caller holds.
  // `out` is assigned only after everything succeeded.
  if (!read_body(inner, name, schedule)) return r.fail_here(inner.error().message);
  out = std::move(schedule);
  return true;
}

}  // namespace qarvo::notifications
