// TIMEDATE arithmetic on {hundredths since midnight UTC, Julian day} and
// conversion to and from broken-down local time through the C library's
// time zone (TZ).
#include "timedate.h"

#include <time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "osstatus.h"

namespace {

// A signed 64-bit copy of the constant, so that day times ticks is computed without wrapping:
// 2440588 days are already about 2.1e13 ticks.
constexpr std::int64_t kTicksPerDay = TICKS_PER_DAY;

bool TimeOnly(const TIMEDATE* t) { return t->Innards[1] == TIMEDATE_NO_DATE; }

// Rounds toward minus infinity, where C++ division rounds toward zero. With FloorMod this makes a
// negative amount borrow from the day before: -1 tick gives day -1 and tick 8639999, not day 0 and
// tick -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes the table directly; callers check or normalise it first. Entry
// 0 is padding.
int DaysInMonth(int y, int m) {
  static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : days[m];
}

// Standard offset east of UTC (seconds) and dst flag at instant `when`.
void ZoneAt(time_t when, long* stdEast, int* dst) {
  struct tm tm {};
  // tm_gmtoff includes daylight saving, so one hour is taken off to get the standard offset: EDT's
  // -14400 becomes -18000. Callers add the same hour back through the dst flag, so the total
  // offset is preserved.
  localtime_r(&when, &tm);
  *dst = tm.tm_isdst > 0 ? 1 : 0;
  *stdEast = tm.tm_gmtoff - (*dst ? 3600 : 0);
}

// Zone values are positive west: hours, and minutes either x100 or << 16.
int ZoneHundreds(long stdEast) {
  // The packing works on the magnitude and puts the sign back last, so hours and minutes share one
  // sign. For +05:30, west is -330 and the result is -(5 + 30 * 100) = -3005.
  long west = -stdEast / 60;
  long mag = west < 0 ? -west : west;
  long v = mag / 60 + (mag % 60) * 100;
  return static_cast<int>(west < 0 ? -v : v);
}
// Same steps as ZoneHundreds, with the minutes in the high 16 bits: 330 minutes pack to 5 | 30 <<
// 16 = 1966085.
int ZoneSplit(long stdEast) {
  long west = -stdEast / 60;
  long mag = west < 0 ? -west : west;
  long v = (mag / 60) | ((mag % 60) << 16);
  return static_cast<int>(west < 0 ? -v : v);
}
long ZoneWestMinutes(int zone) {
  long mag = zone < 0 ? -static_cast<long>(zone) : zone;
  long hours, minutes;
  // The size tells the forms apart. Minutes of 1 or more in the high half make at least 65536,
  // while the hundreds form stays below 6000 for real zones. Whole hours take the other branch and
  // decode alike in both forms.
  if (mag >= 65536) {
    hours = mag & 0xFFFF;
    minutes = mag >> 16;
  } else {
    hours = mag % 100;
    minutes = mag / 100;
  }
  long west = hours * 60 + minutes;
  return zone < 0 ? -west : west;
}

// Splits a tick total into day and time of day, and writes *t only on success. The upper bound
// excludes TIMEDATE_NO_DATE, so arithmetic on a dated value cannot turn it into a time-only one.
STATUS Store(TIMEDATE* t, std::int64_t totalTicks) {
  std::int64_t day = FloorDiv(totalTicks, kTicksPerDay);
  if (day < 0 || day >= static_cast<std::int64_t>(TIMEDATE_NO_DATE)) return ERR_BAD_TIME;
  t->Innards[0] = static_cast<DWORD>(FloorMod(totalTicks, kTicksPerDay));
  t->Innards[1] = static_cast<DWORD>(day);
  return NOERROR;
}

}  // namespace

DWORD OSJulianFromDate(int year, int month, int day) {
  // a is 1 for January and February, which moves them to the end of the previous year; a leap day
  // is then the last day of its year. (153 * m + 2) / 5 counts the days before month m, with March
  // as 0. 1970-01-01 has y = 6769 and m = 10: 1 + 306 + 2470685 + 1692 - 67 + 16 - 32045 =
  // 2440588.
  std::int64_t a = (14 - month) / 12;
  std::int64_t y = static_cast<std::int64_t>(year) + 4800 - a;
  std::int64_t m = month + 12 * a - 3;
  return static_cast<DWORD>(day + (153 * m + 2) / 5 + 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) +
                            FloorDiv(y, 400) - 32045);
}

void OSDateFromJulian(DWORD julian, int* year, int* month, int* day) {
  std::int64_t a = static_cast<std::int64_t>(julian) + 32044;
  // Peels off centuries, then years, then months, with March as month 0: 146097 days make 400
  // years, 1461 make 4 years and 153 make 5 months. For 2440588, b = 67, d = 69, e = 306 and m =
  // 10; m / 10 then carries January into the next year, giving 1970-01-01.
  std::int64_t b = (4 * a + 3) / 146097;
  std::int64_t c = a - 146097 * b / 4;
  std::int64_t d = (4 * c + 3) / 1461;
  std::int64_t e = c - 1461 * d / 4;
  std::int64_t m = (5 * e + 2) / 153;
  *day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  *month = static_cast<int>(m + 3 - 12 * (m / 10));
  *year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

void OSCurrentTIMEDATE(TIMEDATE* now) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::int64_t secs = ts.tv_sec;
  // Floor division keeps the time of day non-negative for a clock before 1970: second -1 is
  // 23:59:59 of the previous day.
  now->Innards[1] = static_cast<DWORD>(JULIAN_1970_01_01 + FloorDiv(secs, 86400));
  now->Innards[0] = static_cast<DWORD>(FloorMod(secs, 86400) * 100 + ts.tv_nsec / 10000000);
}

void OSCurrentTimeZone(int* zone, int* dst) {
  long stdEast = 0;
  int d = 0;
  ZoneAt(time(nullptr), &stdEast, &d);
  // Either output pointer may be null. The zone is the standard one even in summer, when dst alone
  // shows the extra hour.
  if (zone) *zone = ZoneHundreds(stdEast);
  if (dst) *dst = d;
}

int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2) {
  // Dates decide only when both values have one. A list mixing dated and time-only values
  // therefore has no consistent order: 09:30 alone falls between day 2 at 09:00 and day 1 at
  // 10:00.
  if (!TimeOnly(t1) && !TimeOnly(t2) && t1->Innards[1] != t2->Innards[1])
    return t1->Innards[1] < t2->Innards[1] ? -1 : 1;
  if (t1->Innards[0] != t2->Innards[0]) return t1->Innards[0] < t2->Innards[0] ? -1 : 1;
  return 0;
}

STATUS TimeDateIncrement(TIMEDATE* t, LONG hundredths) {
  if (TimeOnly(t)) {
    // Without a date there is nothing to carry into, so the time wraps within the day and cannot
    // fail.
    t->Innards[0] = static_cast<DWORD>(FloorMod(static_cast<std::int64_t>(t->Innards[0]) + hundredths, kTicksPerDay));
    return NOERROR;
  }
  return Store(t, static_cast<std::int64_t>(t->Innards[1]) * kTicksPerDay + t->Innards[0] + hundredths);
}

STATUS TimeDateAdjust(TIMEDATE* t, int seconds, int minutes, int hours, int days, int months, int years) {
  std::int64_t delta = (static_cast<std::int64_t>(seconds) + 60ll * minutes + 3600ll * hours) * 100;
  if (TimeOnly(t)) {
    if (days || months || years) return ERR_BAD_TIME;
    t->Innards[0] = static_cast<DWORD>(FloorMod(static_cast<std::int64_t>(t->Innards[0]) + delta, kTicksPerDay));
    return NOERROR;
  }
  std::int64_t julian = t->Innards[1];
  if (months || years) {
    int y, m, d;
    OSDateFromJulian(t->Innards[1], &y, &m, &d);
    // Counts months from year 0, so that any number of months carries into years. January 2026
    // with -13 months and +1 year is 24312 - 1 = 24311, which splits into year 2025 and month 12.
    std::int64_t mm = static_cast<std::int64_t>(y) * 12 + (m - 1) + months + 12ll * years;
    std::int64_t ny = FloorDiv(mm, 12);
    // Checked before the casts to int below; within these limits the Julian day also fits a DWORD.
    if (ny < -4700 || ny > 1000000) return ERR_BAD_TIME;
    int nm = static_cast<int>(FloorMod(mm, 12)) + 1;
    int nd = d > DaysInMonth(static_cast<int>(ny), nm) ? DaysInMonth(static_cast<int>(ny), nm) : d;
    julian = OSJulianFromDate(static_cast<int>(ny), nm, nd);
  }
  // Days and the time amount follow the month step, so the cut to a shorter month's last day comes
  // first. Hours may still carry the date across midnight in Store.
  julian += days;
  TIMEDATE r = *t;
  STATUS s = Store(&r, julian * kTicksPerDay + t->Innards[0] + delta);
  if (s == NOERROR) *t = r;
  return s;
}

LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2) {
  std::int64_t d;
  if (TimeOnly(t1) || TimeOnly(t2))
    d = static_cast<std::int64_t>(t1->Innards[0]) - t2->Innards[0];
  else
    d = (static_cast<std::int64_t>(t1->Innards[1]) - t2->Innards[1]) * kTicksPerDay +
        (static_cast<std::int64_t>(t1->Innards[0]) - t2->Innards[0]);
  d /= 100;  // truncates toward zero
  // A LONG of seconds spans about 68 years either way; larger distances are clamped instead of
  // wrapping.
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<LONG>(d);
}

void TimeConstruct(DWORD julianDate, DWORD ticks, TIMEDATE* t) {
  // A DWORD of ticks can carry up to 497 days. With TIMEDATE_NO_DATE as the date, ticks must stay
  // below one day, since a carry would wrap the day number.
  t->Innards[1] = julianDate + ticks / TICKS_PER_DAY;
  t->Innards[0] = ticks % TICKS_PER_DAY;
}

DWORD TimeExtractTicks(const TIMEDATE* t) { return t->Innards[0]; }
DWORD TimeExtractJulianDate(const TIMEDATE* t) { return t->Innards[1]; }

void TimeConstant(WORD which, TIMEDATE* t) {
  if (which == TIMEDATE_MAXIMUM) {
    t->Innards[0] = TICKS_PER_DAY - 1;
    // The last day number before TIMEDATE_NO_DATE; one higher would make this a time-only value,
    // compared by its time of day.
    t->Innards[1] = TIMEDATE_NO_DATE - 1;
  } else {  // minimum and wildcard: every time is at or after it
    t->Innards[0] = 0;
    t->Innards[1] = 0;
  }
}

BOOL TimeGMToLocal(TIME* t) {
  DWORD ticks = t->GM.Innards[0];
  if (ticks >= TICKS_PER_DAY) return TRUE_;
  long stdEast = 0;
  int dst = 0;
  if (TimeOnly(&t->GM)) {
    ZoneAt(time(nullptr), &stdEast, &dst);
    // Adding the offset may leave the day on either side, so it wraps: 02:00 UTC at five hours
    // west is 7200 - 18000 = -10800, which becomes 75600, or 21:00.
    std::int64_t secs = FloorMod(ticks / 100 + stdEast + dst * 3600, 86400);
    t->year = t->month = t->day = t->weekday = 0;
    t->hour = static_cast<int>(secs / 3600);
    t->minute = static_cast<int>(secs / 60 % 60);
    t->second = static_cast<int>(secs % 60);
  } else {
    // The day is widened before the subtraction, so dates before 1970 give negative seconds
    // instead of a huge unsigned value.
    std::int64_t secs = (static_cast<std::int64_t>(t->GM.Innards[1]) - JULIAN_1970_01_01) * 86400 + ticks / 100;
    time_t when = static_cast<time_t>(secs);
    struct tm tm {};
    if (!localtime_r(&when, &tm)) return TRUE_;
    dst = tm.tm_isdst > 0 ? 1 : 0;
    stdEast = tm.tm_gmtoff - (dst ? 3600 : 0);
    t->year = tm.tm_year + 1900;
    t->month = tm.tm_mon + 1;
    t->day = tm.tm_mday;
    t->weekday = tm.tm_wday + 1;
    t->hour = tm.tm_hour;
    t->minute = tm.tm_min;
    t->second = tm.tm_sec;
  }
  // time_t carries whole seconds, so the hundredths come straight from the ticks; zone offsets do
  // not affect them.
  t->hundredth = static_cast<int>(ticks % 100);
  t->dst = dst;
  // This is the split form, unlike OSCurrentTimeZone's, so the two zone values cannot be compared
  // directly for zones with minutes.
  t->zone = ZoneSplit(stdEast);
  return FALSE_;
}

BOOL TimeLocalToGM(TIME* t) {
  // Second 60 is accepted and simply counts on: 23:59:60 becomes 00:00:00 of the next day.
  if (t->hour < 0 || t->hour > 23 || t->minute < 0 || t->minute > 59 || t->second < 0 ||
      t->second > 60 || t->hundredth < 0 || t->hundredth > 99)
    return TRUE_;
  std::int64_t shift = (ZoneWestMinutes(t->zone) - (t->dst ? 60 : 0)) * 60;  // local -> UTC
  // May be negative or exceed a day; 23:00 in zone 5 gives 100800, which Store turns into 04:00 of
  // the next day. A time-only value wraps instead.
  std::int64_t secs = t->hour * 3600ll + t->minute * 60ll + t->second + shift;
  if (t->year == 0 && t->month == 0 && t->day == 0) {
    t->GM.Innards[1] = TIMEDATE_NO_DATE;
    t->GM.Innards[0] = static_cast<DWORD>(FloorMod(secs, 86400) * 100 + t->hundredth);
    return FALSE_;
  }
  // The month test must come before DaysInMonth, which uses it as a table index.
  if (t->month < 1 || t->month > 12 || t->day < 1 || t->year < -4700 || t->year > 1000000 ||
      t->day > DaysInMonth(t->year, t->month))
    return TRUE_;
  std::int64_t julian = OSJulianFromDate(t->year, t->month, t->day);
  return Store(&t->GM, julian * kTicksPerDay + secs * 100 + t->hundredth) == NOERROR ? FALSE_ : TRUE_;
}

WORD ConvertTIMEDATEToText(const TIMEDATE* t, char* text, WORD size) {
  if (!text || size == 0) return 0;
  TIME tm{};
  tm.GM = *t;
  if (TimeGMToLocal(&tm)) {
    text[0] = '\0';
    return 0;
  }
  int n;
  if (TimeOnly(t))
    n = std::snprintf(text, size, "%02d:%02d:%02d", tm.hour, tm.minute, tm.second);
  else
    n = std::snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d", tm.year, tm.month, tm.day, tm.hour,
                      tm.minute, tm.second);
  if (n < 0) return 0;
  // snprintf returns the length the full text needs. When the buffer is too small, the length
  // actually stored is returned: size 10 holds 9 characters and the null.
  return static_cast<WORD>(n < size ? n : size - 1);
}
