// The relay's string table: what OSLoadString finds for the named texts,
// and the argument kinds the compiler reads from their wording.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "osstatus.h"
#include "strtable.h"

namespace {

// The kinds are read as the log formatter reads conversions.
constexpr MTATextShape kShapeCases[] = {
    MTATextShapeOf("plain"),
    MTATextShapeOf("%s and %d"),
    MTATextShapeOf("100%% of %-8s, %08lX, %*d, %c"),
    MTATextShapeOf("a lone %"),
    MTATextShapeOf("a float %f"),
};
static_assert(kShapeCases[0].valid && kShapeCases[0].count == 0);
static_assert(kShapeCases[1].count == 2 && kShapeCases[1].kinds[0] == MTAArgKind::Text &&
              kShapeCases[1].kinds[1] == MTAArgKind::Number);
// The doubled percent sign adds no argument, and %-8s adds one text. In %08lX the flag, the width
// and the l are skipped, leaving one number. %*d adds two numbers, the star's width before the
// value, and %c adds the last, which makes five.
static_assert(kShapeCases[2].count == 5 && kShapeCases[2].kinds[0] == MTAArgKind::Text &&
              kShapeCases[2].kinds[1] == MTAArgKind::Number && kShapeCases[2].kinds[2] == MTAArgKind::Number &&
              kShapeCases[2].kinds[3] == MTAArgKind::Number && kShapeCases[2].kinds[4] == MTAArgKind::Number);
// The lone percent sign reaches the end of the wording before a conversion letter, and f is not
// among the letters the switch accepts. Each way clears valid.
static_assert(!kShapeCases[3].valid && !kShapeCases[4].valid);
static_assert(TXT_UNEXPECTED_MESSAGE.shape.count == 4);
static_assert(MTATextArgsFit<decltype(TXT_UNEXPECTED_MESSAGE), const char*, unsigned long, unsigned, std::string>);
// Two arguments against a count of four already fail on the number, whatever their kinds.
static_assert(!MTATextArgsFit<decltype(TXT_UNEXPECTED_MESSAGE), const char*, const char*>);
// A char is an integral type and so counts as a number, the kind %c takes.
static_assert(MTATextArgsFit<decltype(TXT_CFG_SPACE_CHAR), char>);

std::string Load(STATUS n) {
  char buf[512];
  // The string is built from the returned length, so a wording longer than the buffer would come
  // back cut and fail its comparison.
  return std::string(buf, OSLoadString(NULLHANDLE, n, buf, sizeof buf));
}

TEST(StringTable, NamedTextsLoadTheirWording) {
  EXPECT_EQ(Load(TXT_ADDIN_NAME.number), "mailrelay");
  EXPECT_EQ(Load(TXT_TASK_RUNNING.number), TXT_TASK_RUNNING.wording);
  for (STATUS n : {TXT_WQ_INB_FILE.number, TXT_WQ_OUTB_FILE.number, TXT_WQ_INB_TEMPLATE.number,
                   TXT_WQ_OUTB_TEMPLATE.number, TXT_WQ_OUTB_TITLE.number, TXT_WQ_INB_TITLE.number})
    EXPECT_FALSE(Load(n).empty()) << n;
  EXPECT_EQ(Load(TXT_WQ_INB_FILE.number), "smtpibwq.zdb");
  EXPECT_EQ(Load(TXT_WQ_OUTB_TEMPLATE.number), "smtpobwq.ztf");
  char buf[5];
  EXPECT_EQ(OSLoadString(NULLHANDLE, TXT_ADDIN_NAME.number, buf, sizeof buf), 4);  // cut and terminated
  EXPECT_STREQ(buf, "mail");
}

TEST(StringTable, RegisteringAgainChangesNothing) {
  MTARegisterTexts();
  EXPECT_EQ(Load(TXT_IDLE.number), "Idle");
  EXPECT_EQ(Load(TXT_RPT_EMPTY.number), "");
}

}  // namespace
