// RFC 822 date text for the Received lines of inbound mail.
//
// The least of the date routines that the inbound SMTP programs need: the
// broken-down UTC record with its zone, its conversion from the C library's
// broken-down time and to seconds since 1970, the day of the week, and the
// RFC 822 date text ("Mon, 14 Dec 2026 09:05:07 +0100").  The names are the
// date library's own, so that these routines can move into it unchanged.
#pragma once

#include <cstdint>
#include <ctime>

struct UTCRecord {
  std::int32_t year;    // calendar year; below 100 means 1900 + value
  std::int32_t month;   // 1..12
  std::int32_t day;     // 1..31
  std::int32_t hour;
  std::int32_t minute;
  std::int32_t second;
  std::int32_t reserved;
  std::int32_t zone;    // offset of local time from UTC in minutes, east positive
  std::uint32_t flags;  // bit 0 zone valid, bit 1 seconds valid
};

inline constexpr std::uint32_t UTC_ZONE_VALID = 1;
inline constexpr std::uint32_t UTC_SECONDS_VALID = 2;

// Fills out from tm (cleared first); with localZone non-zero the zone is
// the offset of the local time zone in effect at that time.  Returns 0.
int tm2ut(const struct tm* tm, UTCRecord* out, std::int32_t localZone);
// Seconds since 1970-01-01 00:00 UTC of the record (its zone removed); a
// null record gives 0; a month below 1 is first set to 1.
std::time_t utc2time_t(UTCRecord* rec);
// Day of the week 0..6, Sunday 0.
int utcweekday(const UTCRecord* rec);
// The RFC 822 date text into out (at least 32 bytes); 0, or -1 with out
// empty for a null record or a month outside 1..12.
int UTC2rfc(const UTCRecord* rec, char* out);

// The current time as a record in UTC, and a copy of a record turned into
// local time (zone set).
UTCRecord utcnow();
UTCRecord utclocalise(const UTCRecord& rec);
