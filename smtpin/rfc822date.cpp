// RFC 822 date text for the Received lines of inbound mail: UTC records,
// the day of the week and the date text.  See rfc822date.h.
#include "rfc822date.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns date records into seconds, local time and RFC 822 text. utcnow gives a UTC record;
// utclocalise takes a record through utc2time_t and localtime_r back into a record with its zone;
// UTC2rfc writes the text with the weekday from utcweekday. No state is kept between calls, and
// the readers take a year below 100 as 1900 plus the value.
const int dmsize[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const char* const monthName[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const Day[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int fullYear(int year) { return year < 100 ? year + 1900 : year; }

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

int tm2ut(const struct tm* tm, UTCRecord* out, std::int32_t localZone) {
  std::memset(out, 0, sizeof *out);
  out->year = tm->tm_year + 1900;
  out->month = tm->tm_mon + 1;
  out->day = tm->tm_mday;
  out->hour = tm->tm_hour;
  out->minute = tm->tm_min;
  out->second = tm->tm_sec;
  // The C library knows the offset that was in effect at that moment
  // (summer time included), which is what the date text must show.
  out->zone = localZone ? static_cast<std::int32_t>(tm->tm_gmtoff / 60) : 0;
  out->flags = UTC_ZONE_VALID | UTC_SECONDS_VALID;
  return 0;
}

std::time_t utc2time_t(UTCRecord* rec) {
  if (!rec) return 0;
  if (rec->month < 1) rec->month = 1;
  struct tm t {};
  t.tm_year = fullYear(rec->year) - 1900;
  t.tm_mon = rec->month - 1;
  t.tm_mday = rec->day;
  t.tm_hour = rec->hour;
  t.tm_min = rec->minute;
  t.tm_sec = rec->second;
  // timegm reads the fields as UTC, so the zone comes off here: 09:05:07 with zone 60 loses 3600
  // seconds and becomes 08:05:07 UTC.
  return timegm(&t) - static_cast<std::time_t>(rec->zone) * 60;
}

int utcweekday(const UTCRecord* rec) {
  int y = fullYear(rec->year);
  int m = rec->month;
  int n = y + (y + 3) / 4 + 4;
  if (y > 1800) n = n - (y - 1701) / 100 + (y - 1601) / 400;
  if (y >= 1753) n += 3;
  // The leap-day count in n covers earlier years only, so this year's own leap day is added from
  // March on. 14 Dec 2026 ends as 2885, which leaves 1, Monday.
  if (isLeap(y) && m >= 3) n += 1;
  for (int i = 0; i < m - 1 && i < 12; ++i) n += dmsize[i];
  return (n + rec->day - 1) % 7;
}

int UTC2rfc(const UTCRecord* rec, char* out) {
  out[0] = '\0';
  if (!rec || rec->month < 1 || rec->month > 12) return -1;
  char zonePart[16];
  if (rec->flags & UTC_ZONE_VALID) {
    int z = rec->zone;
    // Both parts take the sign of z, hence the negations below: -210 gives -3 and -30, printed as
    // -0330.
    int h = z / 60, m = z % 60;
    std::snprintf(zonePart, sizeof zonePart, "%c%02d%02d", z >= 0 ? '+' : '-',
                  h < 0 ? -h : h, m < 0 ? -m : m);
  } else {
    std::strcpy(zonePart, "+0000");
  }
  char secPart[8] = "";
  if (rec->flags & UTC_SECONDS_VALID) std::snprintf(secPart, sizeof secPart, ":%02d", rec->second % 100);
  int wd = utcweekday(rec);
  if (wd < 0 || wd > 6) return -1;
  int n = std::snprintf(out, 32, "%s, %d %s %d %02d:%02d%s %s", Day[wd], rec->day % 100,
                        monthName[rec->month - 1], fullYear(rec->year) % 100000,
                        rec->hour % 100, rec->minute % 100, secPart, zonePart);
  // A two-digit day with seconds and a four-digit year makes 31 characters, which just fits with
  // the terminator.
  if (n < 0 || n >= 32) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

UTCRecord utcnow() {
  std::time_t now = std::time(nullptr);
  struct tm t {};
  gmtime_r(&now, &t);
  UTCRecord r;
  tm2ut(&t, &r, 0);
  return r;
}

UTCRecord utclocalise(const UTCRecord& rec) {
  // utc2time_t may correct the month in place, so it works on a copy.
  UTCRecord copy = rec;
  std::time_t t = utc2time_t(&copy);
  struct tm lt {};
  localtime_r(&t, &lt);
  UTCRecord r;
  tm2ut(&lt, &r, 1);
  return r;
}
