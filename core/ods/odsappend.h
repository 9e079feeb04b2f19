// Appending rich-text records in stored form: a record's host fixed part
// converted, its header filled in, its further bytes and the pad byte.
#pragma once

#include <vector>

#include "ods.h"

// Appends one record of core type `type`: `host` is its fixed part in host
// form (its header is filled in here), `tail` the `tailLen` bytes after it.
// A pad byte follows a record of odd length.  False when the type has no
// header or the length does not fit the kind's header.
bool ODSAppendRecord(std::vector<BYTE>& out, WORD type, void* host, const void* tail, DWORD tailLen);
