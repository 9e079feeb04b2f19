// The relay's string table as OSLoadString reads it, made from the same
// lines as the named texts.
#include "strtable.h"

#include "osstatus.h"

namespace {

const struct OSStatusText kStringTable[] = {
#define MTA_TEXT(name, num, text) {num, text},
#include "strtable.def"
#undef MTA_TEXT
};

// Two lines with one number would leave one of them unreachable.
constexpr bool NumbersUnique() {
  constexpr std::size_t n = sizeof kStringTable / sizeof kStringTable[0];
  constexpr STATUS numbers[] = {
#define MTA_TEXT(name, num, text) num,
#include "strtable.def"
#undef MTA_TEXT
  };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (numbers[i] == numbers[j]) return false;
  return true;
}
static_assert(NumbersUnique(), "two lines of strtable.def share a number");

}  // namespace

void MTARegisterTexts() {
  OSRegisterStatusTexts(kStringTable, sizeof kStringTable / sizeof kStringTable[0]);
}
