// The program entry of the task programs: the answer to missing or
// oversized arguments, and the argument text the task body gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mta_task_loop.h"
#include "strtable.h"

namespace {

std::vector<std::string> g_bodyCalls;

STATUS FailingBody(const char* argumentText) {
  g_bodyCalls.push_back(argumentText);
  return 0x1234;  // what the body returns is not the program's answer
}

STATUS Enter(std::vector<std::string> words, MTATaskKind kind = MTA_CHILD_TASK) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  return MTATaskEntry(static_cast<int>(argv.size()), argv.data(), FailingBody, kind);
}

}  // namespace

TEST(TaskEntry, MissingOrOversizedArgumentsAreRefusedWithoutStartingTheTask) {
  const STATUS refused = TXT_BAD_ARGUMENT_OR_NO_SLOT.number;
  g_bodyCalls.clear();
  const std::vector<std::vector<std::string>> cases = {
      {},                                // no program name at all
      {"xlatein"},                       // no arguments
      {"xlatein", ""},                   // arguments that join to nothing
      {"xlatein", std::string(253, '7')},  // longer than the argument text may be
      {"sendworker", std::string(200, '1'), std::string(60, '2')},
  };
  for (const auto& words : cases) EXPECT_EQ(Enter(words), refused) << words.size() << " words";
  EXPECT_TRUE(g_bodyCalls.empty());
}

TEST(TaskEntry, BodyGetsTheJoinedArgumentsAndTheProgramAnswersZero) {
  g_bodyCalls.clear();
  EXPECT_EQ(Enter({"rpt", "268435456", "5", "9877"}), NOERROR);
  // A control task without children left returns at once.
  EXPECT_EQ(Enter({"sendcontrol", "268435456", "5", "9878"}, MTA_CONTROL_TASK), NOERROR);
  ASSERT_EQ(g_bodyCalls.size(), 2u);
  EXPECT_EQ(g_bodyCalls[0], "268435456 5 9877");
  EXPECT_EQ(g_bodyCalls[1], "268435456 5 9878");
}
