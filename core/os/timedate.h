// TIMEDATE services: the current time, compare, adjust, difference,
// increment, construction and conversion between a TIMEDATE and broken-down
// local time with the server's time zone.
//
// A TIMEDATE holds hundredths of a second since midnight UTC in Innards[0]
// and the Julian day number in Innards[1]; a day of TIMEDATE_NO_DATE means
// the value carries a time of day only.
//
// Time zones are kept as the callers decode them: a zone value is positive
// west of Greenwich; its magnitude holds the whole hours, and the remaining
// minutes either times 100 (the form OSCurrentTimeZone gives and the form
// callers build for TimeLocalToGM, e.g. -3005 for +05:30) or in the high 16
// bits (the form TimeGMToLocal gives for zones with minutes: hours in the
// low 16 bits).  For whole-hour zones both forms are the plain number of
// hours.  TimeLocalToGM accepts both.  Daylight saving is a separate flag,
// 1 when one hour is added to the standard zone's time.
#pragma once

#include <cstddef>

#include "tavorn_types.h"

inline constexpr DWORD TIMEDATE_NO_DATE = 0xFFFFFFFFu;
inline constexpr DWORD TICKS_PER_DAY = 8640000u;   // hundredths of a second
inline constexpr DWORD JULIAN_1970_01_01 = 2440588u;

// Broken-down time: the ten fields, then the TIMEDATE they stand for.
// year full (e.g. 2026), month 1-12, day 1-31, weekday 1 Sunday .. 7
// Saturday, hour, minute, second, hundredth; dst 1 when daylight saving is
// in effect; zone as described above.  A time-only value has year, month
// and day 0.
struct TIME {
  int year;
  int month;
  int day;
  int weekday;
  int hour;
  int minute;
  int second;
  int hundredth;
  int dst;
  int zone;
  TIMEDATE GM;
};

void OSCurrentTIMEDATE(TIMEDATE* now);

// The server's standard zone (hundreds form, positive west) and whether
// daylight saving is in effect now.
void OSCurrentTimeZone(int* zone, int* dst);

// -1, 0 or 1 as t1 is before, equal to or after t2.  A time-only value is
// compared by its time of day alone.
int TimeDateCompare(const TIMEDATE* t1, const TIMEDATE* t2);

// Moves the time by the given amounts (each may be negative).  Months and
// years keep the day of the month, moved back to the month's last day when
// the month is shorter.  ERR_BAD_TIME for a time-only value when days,
// months or years are given, or when the result leaves the calendar.
STATUS TimeDateAdjust(TIMEDATE* t, int seconds, int minutes, int hours, int days, int months, int years);

// t1 - t2 in whole seconds (truncated toward zero).  When either value is
// time-only, the times of day alone are subtracted.
LONG TimeDateDifference(const TIMEDATE* t1, const TIMEDATE* t2);

// Moves the time by `hundredths` (may be negative).
STATUS TimeDateIncrement(TIMEDATE* t, LONG hundredths);

// {ticks, julian date} as a TIMEDATE; ticks beyond a day roll into the date.
void TimeConstruct(DWORD julianDate, DWORD ticks, TIMEDATE* t);
DWORD TimeExtractTicks(const TIMEDATE* t);
DWORD TimeExtractJulianDate(const TIMEDATE* t);

// Fixed values: TIMEDATE_MINIMUM (the earliest time), TIMEDATE_MAXIMUM
// (the latest) and TIMEDATE_WILDCARD (any time: "since the beginning").
inline constexpr WORD TIMEDATE_MINIMUM = 0;
inline constexpr WORD TIMEDATE_MAXIMUM = 1;
inline constexpr WORD TIMEDATE_WILDCARD = 2;
void TimeConstant(WORD which, TIMEDATE* t);

// Fills the broken-down fields from t->GM in the server's local time
// (zone and dst for that instant; for a time-only value those of today).
// Returns FALSE_ on success, TRUE_ on error (a day out of range).
BOOL TimeGMToLocal(TIME* t);

// Computes t->GM from the broken-down fields, their zone and dst (the
// weekday is not read).  Returns FALSE_ on success, TRUE_ when a field is
// out of range.
BOOL TimeLocalToGM(TIME* t);

// Julian day number of a calendar date (proleptic Gregorian) and back.
DWORD OSJulianFromDate(int year, int month, int day);
void OSDateFromJulian(DWORD julian, int* year, int* month, int* day);

// "YYYY-MM-DD HH:MM:SS" of t in local time (or "HH:MM:SS" for a
// time-only value) into text (size bytes); returns the length.
WORD ConvertTIMEDATEToText(const TIMEDATE* t, char* text, WORD size);
