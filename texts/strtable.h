// The relay's named texts: one constant per line of strtable.def, whose type
// carries the text's number and the arguments its wording asks for, and
// the registration that hands the table to OSLoadString.
#pragma once

#include <string_view>

#include "mta_text.h"

namespace mta_text_tag {
#define MTA_TEXT(name, num, text)                          \
  struct name {                                            \
    static constexpr STATUS kNumber = num;                 \
    static constexpr std::string_view kWording = text;     \
  };
#include "strtable.def"
#undef MTA_TEXT
}  // namespace mta_text_tag

#define MTA_TEXT(name, num, text) inline constexpr MTAText<mta_text_tag::name> name{};
#include "strtable.def"
#undef MTA_TEXT

// Hands the relay's string table to the core's OSLoadString.  Every program
// calls it once at start (the task programs through tavorn_main); calling it
// again does no harm.
void MTARegisterTexts();
