// The caller's kernel thread id for the support layer's owner checks,
// asked of the kernel once per thread and then kept: the locks compare it
// on every lock and unlock.  The child of a fork forgets the kept id, so
// that its thread answers with its own.
#pragma once

#include <cstdint>

// The caller's kernel thread id (gettid), never 0.
std::int32_t cThreadIdOfCaller();
