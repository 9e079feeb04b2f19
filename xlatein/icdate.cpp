// The RFC 822 date parser of the Date, Resent-Date and Posted-Date headers:
// the date text into a broken-down date with its zone offset, and that into
// the core's TIMEDATE in GMT.  Two-digit years are read as RFC 5322 reads
// them (00-49 in this century, 50-99 in the last); a sign with fewer than
// four digits after it is no zone; nothing is read past the text.
#include <cctype>
#include <cstring>

#include "ic.h"
#include "smtp_strings.h"
#include "timedate.h"

namespace {

const cmd_tab_t tbl_month[] = {{"Jan", 0}, {"Feb", 1}, {"Mar", 2}, {"Apr", 3}, {"May", 4},  {"Jun", 5}, {"Jul", 6},
                               {"Aug", 7}, {"Sep", 8}, {"Oct", 9}, {"Nov", 10}, {"Dec", 11}, {nullptr, -1}};

// Zone names and offsets (+-HHMM), sorted for the bisection; the single
// letters are those of RFC 822.
const cmdb_tab zone_tbl[] = {
    {"A", -100},   {"AHST", -1000}, {"AST", -400},   {"AT", -200},   {"B", -200},    {"BST", 100},   {"BT", -1100},
    {"C", -300},   {"CAT", -1000},  {"CCT", 800},    {"CDT", -500},  {"CET", 100},   {"CST", -600},  {"D", -400},
    {"E", -500},   {"EAT", 1000},   {"EDT", -400},   {"EET", 200},   {"EST", -500},  {"F", -600},    {"G", -700},
    {"GMT", 0},    {"GST", 1000},   {"H", -800},     {"HAT10", -1000}, {"HST", -1000}, {"I", -900},  {"IDLE", 1200},
    {"IDLW", -1200}, {"IST", 530},  {"IT", 300},     {"JST", 900},   {"JT", 730},    {"K", -1000},   {"L", -1100},
    {"M", -1200},  {"MDT", -600},   {"MET", 100},    {"MST", -700},  {"MT", 830},    {"N", 100},     {"NFT", -330},
    {"NST", 630},  {"NT", -1100},   {"NZT", 1130},   {"O", 200},     {"P", 300},     {"PDT", -700},  {"PST", -800},
    {"Q", 400},    {"R", 500},      {"S", 600},      {"SAST", 930},  {"SST", 700},   {"T", 700},     {"U", 800},
    {"UT", 0},     {"V", 900},      {"W", 1000},     {"WAT", -100},  {"WDT", 100},   {"WET", 0},     {"X", 1100},
    {"Y", 1200},   {"YST", -900},   {"Z", 0},        {"ZE11", 1100}, {"ZE12", 1200}, {"ZE2", 200},   {"ZE3", 300},
    {"ZE4", 400},  {"ZE5", 500},    {"ZE6", 600},    {"ZE7", 700},   {"ZW1", -100},  {"ZW2", -200},  {"ZW3", -300},
    {nullptr, -99}};
inline constexpr int kZoneRows = 77;
inline constexpr int kNoZone = -99;
inline constexpr size_t kZoneNameMax = 5;

const int aiMonthDays[2][13] = {{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// POSIX classes on the unsigned byte: bytes of 128 or more are none.
bool IsSpace(unsigned char c) { return c < 128 && std::isspace(c); }
bool IsAlpha(unsigned char c) { return c < 128 && std::isalpha(c); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsPunct(unsigned char c) { return c < 128 && std::ispunct(c); }

void SkipSpace(const unsigned char*& p) {
  while (*p && IsSpace(*p)) ++p;
}

// The decimal number of the digits at p (bounded so that it cannot
// overflow); p moves past all of them.
int Number(const unsigned char*& p) {
  long v = 0;
  while (IsDigit(*p)) {
    if (v < 100000) v = v * 10 + (*p - '0');
    ++p;
  }
  return static_cast<int>(v);
}

}  // namespace

int IsLeapYear(int y) { return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 1 : 0; }

int CalcDayOfWeek(int y, int m, int d) {
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > aiMonthDays[IsLeapYear(y)][m]) return -1;
  if (m < 3) {
    m += 12;
    y -= 1;
  }
  const int j = y / 100, k = y % 100;
  return (d + (26 * (m + 1)) / 10 + k + k / 4 + 5 * j + j / 4 - 1) % 7 + 1;
}

int rfc2UTC(int /*task*/, const char* text, UTCTime* date) {
  std::memset(date, 0, sizeof *date);
  if (!text) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  SkipSpace(p);
  if (IsAlpha(*p)) {
    while (IsAlpha(*p)) ++p;
    while (*p && (IsSpace(*p) || IsPunct(*p))) ++p;
  }
  if (!IsDigit(*p)) return -1;
  date->day = Number(p);
  SkipSpace(p);
  if (!IsAlpha(*p)) return -1;
  char word[4] = {};
  size_t n = 0;
  while (IsAlpha(*p)) {
    if (n < 3) word[n] = static_cast<char>(*p);
    ++n;
    ++p;
  }
  const int month = cmd_srch(word, tbl_month);
  if (month < 0 || n < 3) return -1;
  date->month = month + 1;
  SkipSpace(p);
  if (!IsDigit(*p)) return -1;
  const unsigned char* yearStart = p;
  date->year = Number(p);
  const long digits = p - yearStart;
  if (digits <= 2)
    date->year += date->year < 50 ? 2000 : 1900;
  else if (digits == 3)
    date->year += 1900;
  SkipSpace(p);
  if (IsDigit(*p)) {
    date->hour = Number(p);
    SkipSpace(p);
  }
  if (*p == ':') {
    ++p;
    date->minute = Number(p);
    SkipSpace(p);
    if (*p == ':') {
      ++p;
      date->second = Number(p);
      date->flags |= 2;
      SkipSpace(p);
    }
  }
  SkipSpace(p);
  if (*p == '+' || *p == '-') {
    const bool minus = *p == '-';
    if (IsDigit(p[1]) && IsDigit(p[2]) && IsDigit(p[3]) && IsDigit(p[4])) {
      const int off = 60 * ((p[1] - '0') * 10 + (p[2] - '0')) + (p[3] - '0') * 10 + (p[4] - '0');
      date->zone = minus ? -off : off;
      date->flags |= 1;
    }
  } else if (IsAlpha(*p)) {
    char name[kZoneNameMax + 2] = {};
    n = 0;
    while (IsAlpha(*p) || IsDigit(*p)) {
      if (n <= kZoneNameMax) name[n] = static_cast<char>(*p);
      ++n;
      ++p;
    }
    if (n <= kZoneNameMax) {
      const int v = cmdbsrch(name, zone_tbl, kZoneRows);
      if (v != kNoZone) {
        date->zone = (v / 100) * 60 + (v % 100);
        date->flags |= 1;
      }
    }
  }
  return 0;
}

STATUS ICUTCToTIMEDATE(const UTCTime* date, TIMEDATE* out) {
  TIME t{};
  t.year = date->year;
  t.month = date->month;
  t.day = date->day;
  t.hour = date->hour;
  t.minute = date->minute;
  t.second = (date->flags & 2) ? date->second : 0;
  t.hundredth = (date->flags & 4) ? date->hundredths : 0;
  const int offset = (date->flags & 1) ? date->zone : 0;
  t.zone = -(offset / 60 + (offset % 60) * 100);
  t.dst = 0;
  t.weekday = CalcDayOfWeek(t.year, t.month, t.day);
  if (t.weekday < 0 || t.hour > 23 || t.minute > 59 || t.second > 60) return IC_STS_EOD;
  if (t.second == 60) t.second = 59;
  if (TimeLocalToGM(&t)) return IC_STS_EOD;  // TRUE: a field out of range
  *out = t.GM;
  return NOERROR;
}
