// What a task that converts text does at its start about the character set
// tables: it checks that the table library can be mapped and, when not,
// logs clearly which file was looked for where and why it is not usable.
#pragma once

#include <string>

#include "csdefs.h"

// 0 when the table library is mapped (or can be now); else 0x60C after
// logging the text of MTACharsetTablesProblem as an event of the task.
wpkSTRStatus MTACheckCharsetTables(int taskCookie);

// The text that says why the table library is not usable: missing (with the
// places searched) or damaged (with the file found); empty when it is fine.
std::string MTACharsetTablesProblem();
