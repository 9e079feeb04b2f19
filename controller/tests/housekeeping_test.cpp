// Housekeeping timers: the frequent, less frequent, daily and retry actions
// at their exact times, the daily time of day and the mailbox retries.
#include <gtest/gtest.h>

#include <vector>

#include "housekeeping.h"
#include "timedate.h"

namespace {

constexpr DWORD kDay = 2461000;  // some Julian day

TIMEDATE At(int day, int h, int m, int s = 0) {
  TIMEDATE t;
  TimeConstruct(kDay + static_cast<DWORD>(day), static_cast<DWORD>(((h * 60 + m) * 60 + s) * 100), &t);
  return t;
}

TIMEDATE TimeOfDay(int h, int m) {
  return TIMEDATE{{static_cast<DWORD>((h * 60 + m) * 60 * 100), TIMEDATE_NO_DATE}};
}

// Ticks every 5 seconds from `from` to `to` (minutes after day 0 00:00) and
// returns the minute of every tick that made `action` due.
std::vector<int> Minutes(MTAHKTimers& t, int from_min, int to_min, int action, DWORD enable,
                         TIMEDATE daily_at) {
  std::vector<int> out;
  for (int s = from_min * 60; s <= to_min * 60; s += 5) {
    const int act = MTAHKTick(t, At(s / 86400, (s / 3600) % 24, (s / 60) % 60, s % 60), enable, daily_at);
    if (act & action) out.push_back(s / 60);
  }
  return out;
}

}  // namespace

TEST(HousekeepingTimers, FrequentEvery2MinutesLessFrequentEvery58) {
  MTAHKTimers t;
  const auto frequent = Minutes(t, 60, 70, MTAHK_ACT_FREQUENT, 0, TimeOfDay(0, 0));
  ASSERT_GE(frequent.size(), 4u);
  EXPECT_EQ(frequent[0], 62);  // 2 minutes after the first pass
  EXPECT_EQ(frequent[1], 64);  // due 1:59 later (63:59), seen at the next tick
  MTAHKTimers u;
  const auto hourly = Minutes(u, 60, 60 + 130, MTAHK_ACT_LESS_FREQUENT, 0, TimeOfDay(0, 0));
  ASSERT_EQ(hourly.size(), 3u);
  EXPECT_EQ(hourly[0], 64);
  EXPECT_EQ(hourly[1], 64 + 58);
  EXPECT_EQ(hourly[2], 64 + 116);
}

TEST(HousekeepingTimers, DailyRunAtTheTimeOfDayAndAgainTheNextDay) {
  MTAHKTimers t;
  // Started at 01:00 with the daily time 02:00.
  const auto daily = Minutes(t, 60, 60 + 24 * 60 + 90, MTAHK_ACT_DAILY, 1, TimeOfDay(2, 0));
  ASSERT_EQ(daily.size(), 2u);
  EXPECT_GE(daily[0], 120);
  EXPECT_LE(daily[0], 122);
  EXPECT_GE(daily[1], 24 * 60 + 120);
  EXPECT_LE(daily[1], 24 * 60 + 122);
  EXPECT_EQ(t.daily_state, MTAHK_INBOUND | MTAHK_OUTBOUND | MTAHK_MAILBOX);
}

TEST(HousekeepingTimers, PassedDailyTimeWaitsForTheNextDay) {
  MTAHKTimers t;
  const auto daily = Minutes(t, 60, 60 + 24 * 60, MTAHK_ACT_DAILY, 1, TimeOfDay(0, 30));
  ASSERT_EQ(daily.size(), 1u);
  EXPECT_GE(daily[0], 24 * 60 + 30);
}

TEST(HousekeepingTimers, DisabledHousekeepingNeverRunsDailyOrRetry) {
  MTAHKTimers t;
  t.daily_state = MTAHK_MAILBOX;
  EXPECT_TRUE(Minutes(t, 0, 3 * 24 * 60, MTAHK_ACT_DAILY | MTAHK_ACT_RETRY, 0, TimeOfDay(2, 0))
                  .empty());
  MTAHKTimers u;
  EXPECT_FALSE(Minutes(u, 0, 10, MTAHK_ACT_FREQUENT, 0, TimeOfDay(2, 0)).empty());
}

TEST(HousekeepingTimers, ChangedDailyTimeMovesTheTimer) {
  MTAHKTimers t;
  Minutes(t, 60, 65, 0, 1, TimeOfDay(2, 0));
  const auto daily = Minutes(t, 66, 6 * 60, MTAHK_ACT_DAILY, 1, TimeOfDay(4, 0));
  ASSERT_EQ(daily.size(), 1u);
  EXPECT_GE(daily[0], 240);
  EXPECT_LE(daily[0], 242);
}

TEST(HousekeepingTimers, FailedMailboxIsRetriedAtThreeLessFrequentTicks) {
  MTAHKTimers t;
  Minutes(t, 0, 1, 0, 1, TimeOfDay(12, 0));  // first pass at 00:00
  t.daily_state = MTAHK_MAILBOX;             // the mailbox compaction failed
  const auto retries = Minutes(t, 2, 6 * 60, MTAHK_ACT_RETRY, 1, TimeOfDay(12, 0));
  ASSERT_EQ(retries.size(), 3u);
  EXPECT_EQ(retries[0], 4);
  EXPECT_EQ(retries[1], 4 + 58);
  EXPECT_EQ(retries[2], 4 + 116);
  EXPECT_EQ(t.daily_state & MTAHK_MAILBOX, 0);  // given up until the next daily run
  EXPECT_EQ(t.retries_left, 3);

  MTAHKTimers u;
  Minutes(u, 0, 1, 0, 1, TimeOfDay(12, 0));
  u.daily_state = MTAHK_MAILBOX;
  EXPECT_EQ(Minutes(u, 2, 5, MTAHK_ACT_RETRY, 1, TimeOfDay(12, 0)).size(), 1u);
  u.daily_state = 0;  // a later compaction succeeded
  EXPECT_TRUE(Minutes(u, 6, 6 * 60, MTAHK_ACT_RETRY, 1, TimeOfDay(12, 0)).empty());
}
