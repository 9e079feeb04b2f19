// RFC 822 dates: the broken-down UTC record with its zone offset, its
// conversion from the C library's broken-down time and to seconds since
// 1970, the day of the week, and the date text of Date headers, report
// dates and Received lines ("Mon, 14 Dec 2026 09:05:07 +0100"), also
// straight from a TIMEDATE in the server's local time.
//
// The library keeps no state besides the one broken-down time that ut2tm
// returns; the tasks that use it are single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "tavorn_types.h"

struct UTCRecord {
  std::int32_t year;    // calendar year; below 100 means 1900 + value
  std::int32_t month;   // 1..12
  std::int32_t day;     // 1..31
  std::int32_t hour;    // 0..23
  std::int32_t minute;  // 0..59
  std::int32_t second;  // 0..59
  std::int32_t reserved;  // always 0
  std::int32_t zone;    // offset of local time from UTC in minutes, east positive
  std::uint32_t flags;  // UTC_ZONE_VALID, UTC_SECONDS_VALID
};

inline constexpr std::uint32_t UTC_ZONE_VALID = 1;
inline constexpr std::uint32_t UTC_SECONDS_VALID = 2;

// Room for the date text of every four-digit year, with its NUL.
inline constexpr std::size_t UTC_RFC_TEXT_SIZE = 32;

// One {name, index} pair of a look-up table; a null name ends the table.
struct UTCNameIndex {
  const char* name;
  std::int32_t index;
};

// Fills out from tm (cleared first, both flags set).  With localZone
// non-zero the zone is the server's current offset from UTC (daylight
// saving included), otherwise 0.  0, or -1 for a null argument.
int tm2ut(const struct tm* tm, UTCRecord* out, std::int32_t localZone);

// Seconds since 1970-01-01 00:00 UTC of the record (its zone removed); 0
// for a null record; a month below 1 is first set to 1 in the record; -1
// when a field is out of range.
std::time_t utc2time_t(UTCRecord* rec);

// The record as a broken-down UTC time: its zone removed, with the carries
// into the hour, day, month and year that this needs.  tm_year is year -
// 1900 for the years 1900..1999 and the year itself otherwise (the form
// gtime reads).  Returns one static result, overwritten by the next call.
struct tm* ut2tm(const UTCRecord* rec);

// Seconds since 1970 of a broken-down UTC time; -1 when a field is out of
// range (hour 24 is hour 0 of the next day).  Years before 1970 count no
// days, so they are outside its range.
std::time_t gtime(const struct tm* t);

// Day of the week 0..6, Sunday 0 (Gregorian from 1753).
int utcweekday(const UTCRecord* rec);

// The RFC 822 date text into out (UTC_RFC_TEXT_SIZE bytes); 0, or -1 with
// out empty for a null record, a month outside 1..12, a bad weekday or a
// text that would not fit.
int UTC2rfc(const UTCRecord* rec, char* out);

// The RFC 822 date text of a TIMEDATE in the server's local time, with the
// zone offset (daylight saving included) in effect at that instant, not
// now, into out (UTC_RFC_TEXT_SIZE bytes); 0, or -1 with out empty for a
// time-only (no month) or out-of-range TIMEDATE.
int TIMEDATE2rfc(const TIMEDATE* td, char* out);

// The name of the pair whose index equals the given one; null when none.
const char* rcmd_srch(std::int32_t index, const UTCNameIndex* table);

// True when the two records are equal byte for byte.
bool utcequ(const UTCRecord* a, const UTCRecord* b);
