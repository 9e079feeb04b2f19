// RFC 822 dates: UTC records, their conversions to and from broken-down
// time and seconds since 1970, the day of the week and the date text.  See
// rfc822date.h.
#include "rfc822date.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mta_ctx.h"
#include "mta_log.h"
#include "timedate.h"

namespace {

// Traces of the date text: protocol class, event bits, no task.
constexpr DWORD kDateTrace = 0x10000000 | MTA_TRACE_PROTOCOL;

constexpr int kMonths = 12;
const int dmsize[kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const UTCNameIndex tbl_month[] = {
    {"Jan", 0}, {"Feb", 1}, {"Mar", 2}, {"Apr", 3}, {"May", 4},  {"Jun", 5},   {"Jul", 6},
    {"Aug", 7}, {"Sep", 8}, {"Oct", 9}, {"Nov", 10}, {"Dec", 11}, {nullptr, -1},
};
const char* const Day[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The calendar year of a record's year field.
long long CalendarYear(long long year) { return year < 100 ? year + 1900 : year; }
// The tm_year form that gtime reads back as the same calendar year.
int TmYear(long long calendarYear) {
  return static_cast<int>(calendarYear >= 1900 && calendarYear <= 1999 ? calendarYear - 1900 : calendarYear);
}

bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Length of month 1..12 of a calendar year.
int MonthLength(int month, long long year) {
  return dmsize[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

// Leap days of the years 1..y (Gregorian rule), for y >= 0.
long long LeapDaysThrough(long long y) { return y / 4 - y / 100 + y / 400; }

void TraceExit(const char* function) {
  SMLSTraceLogText(kDateTrace, NULLTASKCONTEXT, "<== Exiting function -- %s", function);
}

}  // namespace

int tm2ut(const struct tm* tm, UTCRecord* out, std::int32_t localZone) {
  if (tm == nullptr || out == nullptr) return -1;
  std::memset(out, 0, sizeof *out);
  out->year = tm->tm_year + 1900;
  out->month = tm->tm_mon + 1;
  out->day = tm->tm_mday;
  out->hour = tm->tm_hour;
  out->minute = tm->tm_min;
  out->second = tm->tm_sec;
  if (localZone) {
    // The core gives the standard zone west of Greenwich (hours, and
    // minutes times 100) and whether daylight saving is in effect.
    int z = 0, d = 0;
    OSCurrentTimeZone(&z, &d);
    out->zone = -(z / 100 + ((z - d) % 100) * 60);
  }
  out->flags = UTC_ZONE_VALID | UTC_SECONDS_VALID;
  return 0;
}

std::time_t utc2time_t(UTCRecord* rec) {
  if (rec == nullptr) return 0;
  if (rec->month < 1) rec->month = 1;
  return gtime(ut2tm(rec));
}

struct tm* ut2tm(const UTCRecord* rec) {
  static struct tm result;
  std::memset(&result, 0, sizeof result);
  if (rec == nullptr) return &result;
  // Wide enough that no field of any record overflows on the way.
  long long year = CalendarYear(rec->year);
  int month = rec->month;
  long long day = rec->day;
  long long hour = static_cast<long long>(rec->hour) - rec->zone / 60;
  long long minute = static_cast<long long>(rec->minute) - rec->zone % 60;
  if (minute < 0) {
    minute += 60;
    --hour;
  } else if (minute > 59) {
    minute -= 60;
    ++hour;
  }
  if (hour < 0) {
    hour += 24;
    --day;
  } else if (hour > 23) {
    hour -= 24;
    ++day;
  }
  // Month lengths are known only for a real month; any other month is
  // left for gtime to refuse.
  if (month >= 1 && month <= kMonths) {
    if (day < 1) {
      if (--month < 1) {
        month = kMonths;
        --year;
      }
      day = MonthLength(month, year);
    } else if (day > MonthLength(month, year)) {
      day = 1;
      if (++month > kMonths) {
        month = 1;
        ++year;
      }
    }
  }
  result.tm_sec = rec->second;
  result.tm_min = static_cast<int>(minute);
  result.tm_hour = static_cast<int>(hour);
  result.tm_mday = static_cast<int>(day);
  result.tm_mon = month - 1;
  // The year goes back in the form gtime reads, from the calendar year the
  // carries gave: 1999-12-31 carried into January is 2000, not 100.
  result.tm_year = TmYear(year);
  UTCRecord utc{};
  utc.year = static_cast<std::int32_t>(year);
  utc.month = month;
  utc.day = result.tm_mday;
  result.tm_wday = utcweekday(&utc);
  return &result;
}

std::time_t gtime(const struct tm* t) {
  if (t == nullptr) return -1;
  if (t->tm_sec < 0 || t->tm_sec > 59 || t->tm_min < 0 || t->tm_min > 59 || t->tm_hour < 0 ||
      t->tm_hour > 24 || t->tm_mday < 1 || t->tm_mday > 31 || t->tm_mon < 0 || t->tm_mon > 11)
    return -1;
  const long long year = t->tm_year < 100 ? t->tm_year + 1900LL : t->tm_year;
  long long days = 0;
  if (year > 1970) days = 365 * (year - 1970) + LeapDaysThrough(year - 1) - LeapDaysThrough(1969);
  for (int m = 0; m < t->tm_mon; ++m) days += dmsize[m];
  if (IsLeap(year) && t->tm_mon >= 2) ++days;
  days += t->tm_mday - 1;
  // Hour 24 needs no case of its own: it counts as hour 0 of the next day.
  return static_cast<std::time_t>(((days * 24 + t->tm_hour) * 60 + t->tm_min) * 60 + t->tm_sec);
}

int utcweekday(const UTCRecord* rec) {
  const long long y = CalendarYear(rec->year);
  const int m = rec->month;
  long long n = y + (y + 3) / 4 + 4;
  if (y > 1800) n = n - (y - 1701) / 100 + (y - 1601) / 400;
  if (y >= 1753) n += 3;
  if (IsLeap(y) && m >= 3) n += 1;
  for (int i = 0; i < m - 1 && i < kMonths; ++i) n += dmsize[i];
  return static_cast<int>((n + rec->day - 1) % 7);
}

int UTC2rfc(const UTCRecord* rec, char* out) {
  if (out == nullptr) return -1;
  out[0] = '\0';
  if (rec == nullptr) {
    SMLSTraceLogText(kDateTrace, NULLTASKCONTEXT, "NULL UTC Time");
    TraceExit("UTC2rfc()");
    return -1;
  }
  if (rec->month < 1 || rec->month > kMonths) {
    SMLSTraceLogText(kDateTrace, NULLTASKCONTEXT, "Lib/UTC2rfc zero UTC specified");
    TraceExit("UTC2rfc()");
    return -1;
  }
  char zonePart[32];
  if (rec->flags & UTC_ZONE_VALID) {
    std::snprintf(zonePart, sizeof zonePart, "%c%02d%02d", rec->zone >= 0 ? '+' : '-',
                  std::abs(rec->zone / 60), std::abs(rec->zone % 60));
  } else {
    std::strcpy(zonePart, "+0000");
  }
  char secondsPart[16] = "";
  if (rec->flags & UTC_SECONDS_VALID) std::snprintf(secondsPart, sizeof secondsPart, ":%02d", rec->second);
  const int weekday = utcweekday(rec);
  if (weekday < 0 || weekday > 6) {
    SMLSTraceLogText(kDateTrace, NULLTASKCONTEXT, "Bad Weekday calculated %d", weekday);
    TraceExit("UTC2rfc()");
    return -1;
  }
  // Fields far out of range would make a longer text than the caller's
  // buffer holds: such a record is refused, never cut.
  char text[160];
  const int n = std::snprintf(text, sizeof text, "%s, %d %s %lld %02d:%02d%s %s", Day[weekday], rec->day,
                              rcmd_srch(rec->month - 1, tbl_month), CalendarYear(rec->year), rec->hour,
                              rec->minute, secondsPart, zonePart);
  if (n < 0 || static_cast<std::size_t>(n) >= UTC_RFC_TEXT_SIZE) {
    SMLSTraceLogText(kDateTrace, NULLTASKCONTEXT, "UTC2rfc: date text too long: %s", text);
    TraceExit("UTC2rfc()");
    return -1;
  }
  std::memcpy(out, text, static_cast<std::size_t>(n) + 1);
  return 0;
}

int TIMEDATE2rfc(const TIMEDATE* td, char* out) {
  if (out == nullptr) return -1;
  out[0] = '\0';
  if (td == nullptr) return -1;
  TIME t{};
  t.GM = *td;
  if (TimeGMToLocal(&t)) return -1;  // TRUE_ on error
  UTCRecord r{};
  r.year = t.year;
  r.month = t.month;
  r.day = t.day;
  r.hour = t.hour;
  r.minute = t.minute;
  r.second = t.second;
  // TimeGMToLocal gives the instant's standard zone, positive west, hours in
  // the low 16 bits and minutes in the high 16 bits of its magnitude, and
  // its daylight saving; the record wants the whole offset in minutes east.
  const int mag = std::abs(t.zone);
  const int minutes = (mag & 0xFFFF) * 60 + ((mag >> 16) & 0xFFFF);
  r.zone = (t.zone > 0 ? -minutes : minutes) + (t.dst ? 60 : 0);
  r.flags = UTC_ZONE_VALID | UTC_SECONDS_VALID;
  return UTC2rfc(&r, out);
}

const char* rcmd_srch(std::int32_t index, const UTCNameIndex* table) {
  if (table == nullptr) return nullptr;
  for (; table->name != nullptr; ++table)
    if (table->index == index) return table->name;
  return nullptr;
}

bool utcequ(const UTCRecord* a, const UTCRecord* b) { return std::memcmp(a, b, sizeof *a) == 0; }
