// TIMEDATE arithmetic and conversion to and from local time in fixed
// zones, with the zone values as the callers decode them.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "timedate.h"
#include "osstatus.h"

namespace {

// Runs a test body under a POSIX TZ and restores the old one.
class ZoneScope {
 public:
  // The old value is copied into a std::string before setenv runs, because the pointer from getenv
  // may not survive a change to the environment. tzset makes the C library take up the new TZ,
  // which localtime_r need not do by itself.
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Builds a TIMEDATE from UTC fields without any zone step; 12:00:00 becomes 4320000 ticks.
// TimeConstruct rolls surplus ticks into the day, but the date itself is not checked.
TIMEDATE Make(int y, int mo, int d, int h, int mi, int s, int hu = 0) {
  TIMEDATE t;
  TimeConstruct(OSJulianFromDate(y, mo, d), ((h * 60 + mi) * 60 + s) * 100 + hu, &t);
  return t;
}

TEST(TimeDate, JulianDaysRoundTrip) {
  EXPECT_EQ(OSJulianFromDate(1970, 1, 1), JULIAN_1970_01_01);
  EXPECT_EQ(OSJulianFromDate(2000, 3, 1) - OSJulianFromDate(2000, 2, 28), 2u);  // leap year
  EXPECT_EQ(OSJulianFromDate(1900, 3, 1) - OSJulianFromDate(1900, 2, 28), 1u);  // not leap
  // The range spans about 273 years, and a step of 997 days lands on varying months and days, so
  // both conversions are checked against each other well beyond the fixed dates above.
  for (DWORD j = 2400000; j < 2500000; j += 997) {
    int y, m, d;
    OSDateFromJulian(j, &y, &m, &d);
    EXPECT_EQ(OSJulianFromDate(y, m, d), j);
  }
}

TEST(TimeDate, CurrentTimeMatchesTheClock) {
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  time_t secs = time(nullptr);
  TIMEDATE epoch = Make(1970, 1, 1, 0, 0, 0);
  // The distance from the 1970 epoch in seconds should equal time(). The tolerance of 2 covers a
  // second that turns between the two clock readings. The result is clamped to 32 bits, so the
  // comparison holds only while time() fits in a LONG.
  LONG diff = TimeDateDifference(&now, &epoch);
  EXPECT_LE(std::labs(static_cast<long>(diff) - static_cast<long>(secs)), 2L);
  EXPECT_LT(now.Innards[0], TICKS_PER_DAY);
}

TEST(TimeDate, CompareAdjustDifferenceIncrement) {
  TIMEDATE a = Make(2026, 1, 31, 23, 59, 59, 50);
  TIMEDATE b = a;
  EXPECT_EQ(TimeDateCompare(&a, &b), 0);
  // a stands at tick 8639950, so 50 more make exactly 8640000, which must become tick 0 of the
  // next day and not stay as a full day of ticks.
  ASSERT_EQ(TimeDateIncrement(&b, 50), NOERROR);  // over midnight
  EXPECT_EQ(b.Innards[1], a.Innards[1] + 1);
  EXPECT_EQ(b.Innards[0], 0u);
  EXPECT_EQ(TimeDateCompare(&a, &b), -1);
  EXPECT_EQ(TimeDateCompare(&b, &a), 1);
  EXPECT_EQ(TimeDateDifference(&b, &a), 0);  // half a second truncates to 0
  // b is half a second after a; taking off 1000.5 seconds leaves it exactly 1000 seconds before a,
  // so no truncation is involved here.
  ASSERT_EQ(TimeDateIncrement(&b, -100050), NOERROR);
  EXPECT_EQ(TimeDateDifference(&b, &a), -1000);

  TIMEDATE c = a;  // one month after January 31st is the last day of February
  ASSERT_EQ(TimeDateAdjust(&c, 0, 0, 0, 0, 1, 0), NOERROR);
  EXPECT_EQ(c.Innards[1], OSJulianFromDate(2026, 2, 28));
  // One second after February 28th 23:59:59.50 carries into March 1st and keeps the 50 hundredths.
  ASSERT_EQ(TimeDateAdjust(&c, 1, 0, 0, 0, 0, 0), NOERROR);
  EXPECT_EQ(c.Innards[1], OSJulianFromDate(2026, 3, 1));
  EXPECT_EQ(c.Innards[0], 50u);
  TIMEDATE d = a;
  // The year and the -13 months combine to -1 month, giving December 31st 2025, before days and
  // hours are applied.
  ASSERT_EQ(TimeDateAdjust(&d, 0, -1, -2, 3, -13, 1), NOERROR);  // years and months first
  EXPECT_EQ(TimeDateCompare(&d, &a), -1);
  // 2025-12-31 + 3 days - 2:01 = 2026-01-03 21:58:59.50
  EXPECT_EQ(TimeDateDifference(&a, &d), 28 * 86400 + 2 * 3600 + 60);
  TIMEDATE poll = a;  // the next poll after 300 seconds
  ASSERT_EQ(TimeDateAdjust(&poll, 300, 0, 0, 0, 0, 0), NOERROR);
  EXPECT_EQ(TimeDateDifference(&poll, &a), 300);
}

TEST(TimeDate, TimeOnlyValues) {
  TIMEDATE t{{(8 * 3600) * 100, TIMEDATE_NO_DATE}};
  TIMEDATE now = Make(2026, 6, 1, 7, 0, 0);
  EXPECT_EQ(TimeDateDifference(&t, &now), 3600);  // times of day alone
  EXPECT_EQ(TimeDateCompare(&t, &now), 1);
  // A refused adjustment leaves the value at 08:00, which the next step relies on: 8 + 17 = 25
  // hours wraps to 01:00.
  EXPECT_EQ(TimeDateAdjust(&t, 0, 0, 0, 1, 0, 0), ERR_BAD_TIME);
  ASSERT_EQ(TimeDateAdjust(&t, 0, 0, 17, 0, 0, 0), NOERROR);  // wraps round the day
  EXPECT_EQ(t.Innards[0], 1u * 3600 * 100);
  EXPECT_EQ(t.Innards[1], TIMEDATE_NO_DATE);
}

TEST(TimeDate, ConstantsAndTicks) {
  TIMEDATE lo, hi, any;
  TimeConstant(TIMEDATE_MINIMUM, &lo);
  TimeConstant(TIMEDATE_MAXIMUM, &hi);
  TimeConstant(TIMEDATE_WILDCARD, &any);
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  EXPECT_EQ(TimeDateCompare(&lo, &now), -1);
  EXPECT_EQ(TimeDateCompare(&hi, &now), 1);
  // The wildcard is stored as the same zero value as the minimum, so it compares as earlier than
  // now and not as equal to everything.
  EXPECT_EQ(TimeDateCompare(&any, &now), -1);
  TIMEDATE t;
  TimeConstruct(2451545, TICKS_PER_DAY + 5, &t);  // ticks beyond a day roll over
  EXPECT_EQ(TimeExtractJulianDate(&t), 2451546u);
  EXPECT_EQ(TimeExtractTicks(&t), 5u);
}

// One row per zone and season. The two zone fields differ only for zones with minutes: +05:30 is
// -(5 | 30 << 16) = -1966085 in one form and -3005 in the other.
struct ZoneCase {
  const char* tz;
  int month;           // of the converted date in 2026
  int wantZone;        // as TimeGMToLocal gives it
  int wantDst;
  int wantLocalHour;   // of 12:00 UTC
  int wantLocalMinute;
  int currentZone;     // the hundreds form, as OSCurrentTimeZone gives it (standard time)
};

TEST(TimeZones, GMToLocalGivesCallersZoneValues) {
  const ZoneCase cases[] = {
      {"UTC0", 1, 0, 0, 12, 0, 0},
      {"EST5EDT,M3.2.0,M11.1.0", 1, 5, 0, 7, 0, 5},
      {"EST5EDT,M3.2.0,M11.1.0", 7, 5, 1, 8, 0, 5},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 7, -1, 1, 14, 0, -1},
      {"IST-5:30", 1, -(5 | (30 << 16)), 0, 17, 30, -3005},
      {"NST3:30", 1, 3 | (30 << 16), 0, 8, 30, 3003},
  };
  for (const auto& c : cases) {
    // Constructed inside the loop, so the former TZ is back before the next row sets its own.
    ZoneScope z(c.tz);
    TIME t{};
    t.GM = Make(2026, c.month, 15, 12, 0, 0, 42);
    ASSERT_FALSE(TimeGMToLocal(&t)) << c.tz;
    EXPECT_EQ(t.zone, c.wantZone) << c.tz;
    EXPECT_EQ(t.dst, c.wantDst) << c.tz;
    EXPECT_EQ(t.hour, c.wantLocalHour) << c.tz;
    EXPECT_EQ(t.minute, c.wantLocalMinute) << c.tz;
    EXPECT_EQ(t.hundredth, 42) << c.tz;
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.day, 15);
    // Converting back with the same fields gives the same instant.
    TIMEDATE gm = t.GM;
    // Cleared so that the comparison below cannot succeed on the value left from the first
    // conversion. The zone field still holds the split form here, so this also tests decoding that
    // form.
    t.GM = {};
    ASSERT_FALSE(TimeLocalToGM(&t)) << c.tz;
    EXPECT_EQ(TimeDateCompare(&t.GM, &gm), 0) << c.tz;
    // 99 occurs in no row, so an output that was not filled would show. dst is not compared, since
    // it depends on the day the test runs; the standard zone does not.
    int zone = 99, dst = 99;
    OSCurrentTimeZone(&zone, &dst);
    EXPECT_EQ(zone, c.currentZone) << c.tz;
  }
}

TEST(TimeZones, LocalToGMTakesTheHundredsFormOfParsedDates) {
  // "Tue, 14 Jan 1997 10:30:15 -0500" reaches the core as zone 5.
  TIME t{1997, 1, 14, 3, 10, 30, 15, 0, 0, 5, {}};
  // Zone 5 means five hours west, so 10:30:15 local is 15:30:15 UTC.
  ASSERT_FALSE(TimeLocalToGM(&t));
  TIMEDATE want = Make(1997, 1, 14, 15, 30, 15);
  EXPECT_EQ(TimeDateCompare(&t.GM, &want), 0);
  // -3005 splits into 5 hours and 30 minutes east, which takes 05:30 back to midnight of the same
  // day.
  TIME india{2026, 3, 1, 1, 5, 30, 0, 0, 0, -3005, {}};  // +0530
  ASSERT_FALSE(TimeLocalToGM(&india));
  want = Make(2026, 3, 1, 0, 0, 0);
  EXPECT_EQ(TimeDateCompare(&india.GM, &want), 0);
  // Daylight saving takes 60 minutes off the 300 west, so 08:00 moves forward by only four hours.
  TIME summer{2026, 7, 1, 4, 8, 0, 0, 0, 1, 5, {}};  // EDT: zone 5 with daylight saving
  ASSERT_FALSE(TimeLocalToGM(&summer));
  want = Make(2026, 7, 1, 12, 0, 0);
  EXPECT_EQ(TimeDateCompare(&summer.GM, &want), 0);
}

TEST(TimeZones, LocalToGMRefusesImpossibleFields) {
  // Each row breaks one limit. Day 0 counts as an error because year and month are set; only all
  // three at zero mean a time-only value.
  const TIME bad[] = {
      {2026, 2, 29, 0, 0, 0, 0, 0, 0, 0, {}},  // not a leap year
      {2026, 13, 1, 0, 0, 0, 0, 0, 0, 0, {}},
      {2026, 1, 0, 0, 0, 0, 0, 0, 0, 0, {}},
      {2026, 1, 1, 0, 24, 0, 0, 0, 0, 0, {}},
      {2026, 1, 1, 0, 0, 60, 0, 0, 0, 0, {}},
      {2026, 1, 1, 0, 0, 0, 0, 100, 0, 0, {}},
  };
  for (TIME t : bad) EXPECT_TRUE(TimeLocalToGM(&t)) << t.month << "/" << t.day;
}

TEST(TimeZones, TimeOnlyRoundTripForTheDailyTimer) {
  ZoneScope z("EST5EDT,M3.2.0,M11.1.0");
  TIME t{};
  // In local time this is 21:00 or 22:00 of the evening before, depending on today's daylight
  // saving, so the way back must wrap past midnight.
  t.GM = {{(2 * 3600) * 100, TIMEDATE_NO_DATE}};  // 02:00 UTC
  ASSERT_FALSE(TimeGMToLocal(&t));
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(t.month, 0);
  int zone = 0, dst = 0;
  OSCurrentTimeZone(&zone, &dst);
  // The hundreds form replaces the split form from TimeGMToLocal. For this whole-hour zone both
  // are 5.
  t.zone = zone;
  t.dst = dst;
  ASSERT_FALSE(TimeLocalToGM(&t));
  EXPECT_EQ(t.GM.Innards[1], TIMEDATE_NO_DATE);
  EXPECT_EQ(t.GM.Innards[0], 2u * 3600 * 100);
}

TEST(TimeText, LocalDateText) {
  ZoneScope z("UTC0");
  TIMEDATE t = Make(2026, 12, 17, 4, 5, 6);
  char text[40];
  // The length excludes the terminating null: 10 for the date, 1 space and 8 for the time.
  EXPECT_EQ(ConvertTIMEDATEToText(&t, text, sizeof text), 19);
  EXPECT_STREQ(text, "2026-12-17 04:05:06");
}

}  // namespace
