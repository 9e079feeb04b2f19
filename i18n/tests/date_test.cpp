// RFC 822 dates: the date text, the carries of removing a zone (the year
// 1999 into 2000, leap days, months beyond 12), gtime's range, the zone of
// tm2ut, and random times, weekdays and texts checked against Python's
// calendar.timegm and email.utils.parsedate_tz; the text of a TIMEDATE on
// both sides of changes of offset against zoneinfo and email.utils.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_util.h"
#include "rfc822date.h"
#include "timedate.h"

namespace {

UTCRecord Rec(int y, int mo, int d, int h, int mi, int s, int zone, unsigned flags) {
  UTCRecord r{};
  r.year = y;
  r.month = mo;
  r.day = d;
  r.hour = h;
  r.minute = mi;
  r.second = s;
  r.zone = zone;
  r.flags = flags;
  return r;
}

// Sets TZ for the scope of a test.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

int DaysIn(int year, int month) {
  if (month == 2) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
  return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// A case line of the oracle for a record.
void AddTimeCase(std::ostringstream& out, const UTCRecord& r) {
  UTCRecord copy = r;
  out << "time " << r.year << ' ' << r.month << ' ' << r.day << ' ' << r.hour << ' ' << r.minute << ' ' << r.second
      << ' ' << r.zone << ' ' << utc2time_t(&copy) << '\n';
}

// The local offset from UTC of an instant in seconds east, in the zone of TZ.
long OffsetAt(std::time_t t) {
  struct tm local {};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

// The first second of [from, to] whose offset differs from that of `from`.
std::time_t FirstChange(std::time_t from, std::time_t to) {
  const long before = OffsetAt(from);
  while (to - from > 1) {
    const std::time_t mid = from + (to - from) / 2;
    (OffsetAt(mid) == before ? from : to) = mid;
  }
  return to;
}

bool AddRfcCase(std::ostringstream& out, const UTCRecord& r) {
  char text[UTC_RFC_TEXT_SIZE];
  if (UTC2rfc(&r, text) != 0) return false;
  out << "rfc " << r.year << ' ' << r.month << ' ' << r.day << ' ' << r.hour << ' ' << r.minute << ' ' << r.second
      << ' ' << r.zone << ' ' << r.flags << ' ' << text << '\n';
  return true;
}

}  // namespace

TEST(Rfc822Date, Texts) {
  struct {
    UTCRecord r;
    int rc;
    const char* text;
  } cases[] = {
      {Rec(2026, 12, 14, 9, 5, 7, 60, 3), 0, "Mon, 14 Dec 2026 09:05:07 +0100"},
      {Rec(2026, 12, 14, 9, 5, 7, -330, 3), 0, "Mon, 14 Dec 2026 09:05:07 -0530"},
      {Rec(2026, 12, 14, 9, 5, 7, -30, 3), 0, "Mon, 14 Dec 2026 09:05:07 -0030"},
      {Rec(2026, 12, 14, 9, 5, 7, 60, 1), 0, "Mon, 14 Dec 2026 09:05 +0100"},
      {Rec(2026, 12, 14, 9, 5, 7, 60, 2), 0, "Mon, 14 Dec 2026 09:05:07 +0000"},
      {Rec(2026, 12, 14, 9, 5, 7, 60, 0), 0, "Mon, 14 Dec 2026 09:05 +0000"},
      {Rec(95, 1, 1, 0, 0, 0, 0, 3), 0, "Sun, 1 Jan 1995 00:00:00 +0000"},
      {Rec(2000, 2, 29, 23, 59, 59, 0, 3), 0, "Tue, 29 Feb 2000 23:59:59 +0000"},
      {Rec(1753, 1, 1, 12, 0, 0, 0, 1), 0, "Mon, 1 Jan 1753 12:00 +0000"},
      {Rec(2026, 0, 14, 9, 5, 7, 0, 3), -1, ""},
      {Rec(2026, 13, 14, 9, 5, 7, 0, 3), -1, ""},
      // Texts longer than the caller's 32 bytes are refused, not cut.
      {Rec(12026, 12, 14, 9, 5, 7, 60, 3), -1, ""},
      {Rec(2026, 12, 1000000, 9, 5, 7, 60, 3), -1, ""},
      {Rec(2026, 12, 14, 9, 5, 7, 1000000, 3), -1, ""},
  };
  for (auto& c : cases) {
    char out[UTC_RFC_TEXT_SIZE] = "junk";
    EXPECT_EQ(UTC2rfc(&c.r, out), c.rc) << c.text;
    EXPECT_STREQ(out, c.text);
  }
  char out[UTC_RFC_TEXT_SIZE] = "junk";
  EXPECT_EQ(UTC2rfc(nullptr, out), -1);
  EXPECT_STREQ(out, "");
}

TEST(Rfc822Date, RemovingTheZoneCarriesIntoTheNextOrPreviousYear) {
  // 1 January 2000 00:30 at +0100 is 31 December 1999 23:30 UTC.
  UTCRecord r = Rec(2000, 1, 1, 0, 30, 0, 60, 3);
  EXPECT_EQ(utc2time_t(&r), 946683000);
  // 31 December 1999 23:30 at -0100 is 1 January 2000 00:30 UTC: the carry
  // into 2000 must not read as the year 100.
  for (int year : {1999, 99}) {
    r = Rec(year, 12, 31, 23, 30, 0, -60, 3);
    EXPECT_EQ(utc2time_t(&r), 946686600) << year;
    const struct tm* t = ut2tm(&r);
    EXPECT_EQ(t->tm_year, 2000);
    EXPECT_EQ(t->tm_mon, 0);
    EXPECT_EQ(t->tm_mday, 1);
    EXPECT_EQ(t->tm_hour, 0);
    EXPECT_EQ(t->tm_min, 30);
    EXPECT_EQ(t->tm_wday, 6);  // a Saturday
    EXPECT_EQ(gtime(t), 946686600);
  }
  // The result is one static broken-down time.
  UTCRecord other = Rec(2026, 6, 1, 0, 0, 0, 0, 3);
  EXPECT_EQ(ut2tm(&r), ut2tm(&other));
  EXPECT_EQ(ut2tm(&other)->tm_year, 2026);
}

TEST(Rfc822Date, MonthsOutsideTheTableAreRefusedOrTakenAsJanuary) {
  // A month above 12 never reaches the month table; the time is refused.
  for (int zone : {0, 60, -60}) {
    UTCRecord r = Rec(2026, 13, 31, 23, 30, 0, zone, 3);
    EXPECT_EQ(utc2time_t(&r), -1) << zone;
    r = Rec(2026, 1000, 1, 0, 30, 0, zone, 3);
    EXPECT_EQ(utc2time_t(&r), -1) << zone;
    EXPECT_GE(utcweekday(&r), -6);
  }
  UTCRecord january = Rec(2026, 0, 5, 0, 0, 0, 0, 3);
  EXPECT_EQ(utc2time_t(&january), 1767571200);  // 2026-01-05 00:00 UTC
  EXPECT_EQ(january.month, 1);
  EXPECT_EQ(utc2time_t(nullptr), 0);
}

TEST(Rfc822Date, GtimeRangeAndHour24) {
  struct tm t {};
  t.tm_year = 2026;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 24;
  struct tm feb {};
  feb.tm_year = 2026;
  feb.tm_mon = 1;
  feb.tm_mday = 1;
  EXPECT_EQ(gtime(&t), gtime(&feb));
  // tm_year below 100 counts from 1900, larger values are the year itself.
  t.tm_year = 26;
  EXPECT_NE(gtime(&t), gtime(&feb));
  EXPECT_EQ(gtime(&feb), 1769904000);
  struct Bad {
    int sec, min, hour, mday, mon;
  } bad[] = {{60, 0, 0, 1, 0}, {0, 60, 0, 1, 0}, {0, 0, 25, 1, 0}, {0, 0, 0, 32, 0},
             {0, 0, 0, 0, 0},  {0, 0, 0, 1, 12}, {0, 0, 0, 1, -1}, {-1, 0, 0, 1, 0}};
  for (const Bad& b : bad) {
    struct tm x {};
    x.tm_year = 2026;
    x.tm_sec = b.sec;
    x.tm_min = b.min;
    x.tm_hour = b.hour;
    x.tm_mday = b.mday;
    x.tm_mon = b.mon;
    EXPECT_EQ(gtime(&x), -1) << b.sec << ' ' << b.min << ' ' << b.hour << ' ' << b.mday << ' ' << b.mon;
  }
  EXPECT_EQ(gtime(nullptr), -1);
}

TEST(Rfc822Date, Tm2utTakesTheServersCurrentZone) {
  struct tm t {};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 14;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  struct {
    const char* tz;
    int zone;
  } cases[] = {{"UTC0", 0}, {"IST-5:30", 330}, {"NST3:30", -210}, {"XYZ-14", 840}, {"ABC11", -660}};
  for (const auto& c : cases) {
    ZoneScope z(c.tz);
    UTCRecord r;
    std::memset(&r, 0x5A, sizeof r);
    ASSERT_EQ(tm2ut(&t, &r, 1), 0);
    UTCRecord want = Rec(2026, 12, 14, 9, 5, 7, c.zone, 3);
    EXPECT_TRUE(utcequ(&r, &want)) << c.tz << " zone " << r.zone;
    ASSERT_EQ(tm2ut(&t, &r, 0), 0);
    EXPECT_EQ(r.zone, 0) << c.tz;
  }
  UTCRecord r;
  EXPECT_EQ(tm2ut(nullptr, &r, 0), -1);
  EXPECT_EQ(tm2ut(&t, nullptr, 0), -1);
}

TEST(Rfc822Date, MonthNamesByIndex) {
  const UTCNameIndex table[] = {{"a", 3}, {"b", 0}, {nullptr, -1}};
  EXPECT_STREQ(rcmd_srch(0, table), "b");
  EXPECT_STREQ(rcmd_srch(3, table), "a");
  EXPECT_EQ(rcmd_srch(-1, table), nullptr);
  EXPECT_EQ(rcmd_srch(1, table), nullptr);
}

// Random records from 1970 to 2099 in every zone form, their seconds and
// their texts; random instants turned into records and texts in UTC and in
// fixed local zones; every weekday from 1753 to 2399.
TEST(Rfc822Date, AgreesWithPython) {
  std::mt19937 rng(20261214);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::ostringstream cases;
  const int zones[] = {0, 60, -60, 330, -330, 345, -210, 840, -720, 1439, -1439, 1, -1};
  for (int i = 0; i < 4000; ++i) {
    int year = pick(1970, 2099);
    const int month = pick(1, 12);
    const int day0 = pick(1, 31);
    int day = std::min(day0, DaysIn(year, month));
    if (year == 1970 && month == 1 && day == 1) day = 2;  // east zones would reach 1969
    if (i % 5 == 0 && year < 2000) year -= 1900;          // the two-digit form
    const int zone = i % 2 ? zones[i % std::size(zones)] : pick(-1439, 1439);
    const UTCRecord r = Rec(year, month, day, pick(0, 23), pick(0, 59), pick(0, 59), zone, i % 4);
    AddTimeCase(cases, r);
    EXPECT_TRUE(AddRfcCase(cases, r)) << year << '-' << month << '-' << day;
  }
  // The carries at the ends of months and years.
  for (int year : {1999, 2000, 2023, 2024, 2100}) {
    for (int month : {1, 2, 3, 12}) {
      for (int zone : {-61, 61}) {
        const int day = zone < 0 ? DaysIn(year, month) : 1;
        const UTCRecord r = Rec(year, month, day, zone < 0 ? 23 : 0, 30, 15, zone, 3);
        AddTimeCase(cases, r);
        AddRfcCase(cases, r);
      }
    }
  }
  // Instants both ways: seconds to a record (UTC and local) and back.
  for (int i = 0; i < 1000; ++i) {
    const std::time_t t = std::uniform_int_distribution<std::time_t>(0, 4102444799)(rng);
    struct tm gm {};
    gmtime_r(&t, &gm);
    UTCRecord r;
    tm2ut(&gm, &r, 0);
    EXPECT_EQ(utc2time_t(&r), t);
    AddRfcCase(cases, r);
  }
  for (const char* tz : {"IST-5:30", "NST3:30", "XYZ-13"}) {
    ZoneScope z(tz);
    for (int i = 0; i < 200; ++i) {
      const std::time_t t = std::uniform_int_distribution<std::time_t>(86400, 4102444799 - 86400)(rng);
      struct tm local {};
      localtime_r(&t, &local);
      UTCRecord r;
      tm2ut(&local, &r, 1);
      EXPECT_EQ(utc2time_t(&r), t) << tz;
      AddRfcCase(cases, r);
    }
  }
  for (int year = 1753; year <= 2399; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        if (day > DaysIn(year, month)) break;
        const UTCRecord r = Rec(year, month, day, 0, 0, 0, 0, 0);
        cases << "wday " << year << ' ' << month << ' ' << day << ' ' << utcweekday(&r) << '\n';
      }
    }
  }
  const i18ntest::OracleVerdict v = i18ntest::RunOracle(cases.str());
  EXPECT_TRUE(v.passed) << v.output;
  EXPECT_NE(v.output.find("checked "), std::string::npos) << v.output;
}

// The date text of a TIMEDATE takes the offset in force at its own instant,
// not the one in force now: the seconds around each change of offset in
// 2026 and random instants of 1970..2037, in zones with daylight saving of
// an hour (and of half an hour, Lord Howe) and without, checked against
// Python's zoneinfo and email.utils.
TEST(Rfc822Date, TimedateTakesTheOffsetOfItsInstant) {
  std::mt19937 rng(20260329);
  std::ostringstream cases;
  const std::time_t year2026 = 1767225600, year2027 = 1798761600;  // 1 January 00:00 UTC
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/St_Johns",
                         "Asia/Kolkata"};
  int changes = 0;
  for (const char* tz : zones) {
    ZoneScope z(tz);
    std::vector<std::time_t> when;
    for (std::time_t t = year2026; t < year2027; t += 3600) {
      if (OffsetAt(t + 3600) == OffsetAt(t)) continue;
      const std::time_t change = FirstChange(t, t + 3600);
      for (std::time_t d : {-3600, -1, 0, 1, 3600}) when.push_back(change + d);
      ++changes;
    }
    for (int i = 0; i < 100; ++i) when.push_back(std::uniform_int_distribution<std::time_t>(0, 2147483647)(rng));
    for (std::time_t t : when) {
      TIMEDATE td;
      TimeConstruct(JULIAN_1970_01_01 + static_cast<DWORD>(t / 86400), static_cast<DWORD>(t % 86400) * 100, &td);
      char text[UTC_RFC_TEXT_SIZE];
      ASSERT_EQ(TIMEDATE2rfc(&td, text), 0) << tz << ' ' << t;
      cases << "tdate " << tz << ' ' << t << ' ' << text << '\n';
    }
  }
  EXPECT_EQ(changes, 8);  // two a year in each zone with daylight saving
  const i18ntest::OracleVerdict v = i18ntest::RunOracle(cases.str());
  EXPECT_TRUE(v.passed) << v.output;
  EXPECT_NE(v.output.find("checked "), std::string::npos) << v.output;
  // A time of day alone names no date.
  TIMEDATE timeOnly;
  TimeConstruct(TIMEDATE_NO_DATE, 0, &timeOnly);
  char text[UTC_RFC_TEXT_SIZE] = "junk";
  EXPECT_EQ(TIMEDATE2rfc(&timeOnly, text), -1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(TIMEDATE2rfc(nullptr, text), -1);
}
