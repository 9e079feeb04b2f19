// Basic types of the core library layer: the fixed-width words, STATUS,
// HANDLE and TIMEDATE that every subsystem passes across the core's calls.
//
// STATUS is the 16-bit result of every core call and of the relay's own
// functions: 0 is success, the low 14 bits are the error number and bit
// 0x8000 marks an error that was already reported and must not be logged
// again.  Bit 0x4000 is left to callers (the conversion tasks use it to mark
// a failure of one message).
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SWORD = std::int16_t;
using LONG = std::int32_t;
using BOOL = int;
using STATUS = std::uint16_t;
using HANDLE = std::uint16_t;   // memory blocks, databases, notes, collections
using MQHANDLE = std::uint32_t; // message queues: valid in every process
using NOTEID = std::uint32_t;
using BLOCK = std::uint16_t;

// Fields that the stored and shared layouts keep as 32-bit words but which
// carry a process address here (client cookie, i18n handle) are this wide.
using ADDRWORD = std::uintptr_t;

inline constexpr HANDLE NULLHANDLE = 0;
inline constexpr STATUS NOERROR = 0;
inline constexpr BOOL TRUE_ = 1;
inline constexpr BOOL FALSE_ = 0;

inline constexpr STATUS STS_MASK = 0x3FFF;
inline constexpr STATUS STS_REPORTED = 0x8000;
inline constexpr STATUS STS_MSGFAIL = 0x4000;

constexpr STATUS ERR(STATUS s) { return static_cast<STATUS>(s & STS_MASK); }
constexpr bool STS_IS_REPORTED(STATUS s) { return (s & STS_REPORTED) != 0; }

// The core's 8-byte time value.  Innards[0] holds hundredths of a second since
// midnight UTC; Innards[1] holds the Julian day number.  A day of 0xFFFFFFFF
// means the value carries a time of day only.  See core/timedate.h.
struct TIMEDATE {
  DWORD Innards[2];
};
static_assert(sizeof(TIMEDATE) == 8);

// A block id: a value block inside an open note, stable while other items of
// the same note are appended or deleted.
struct BLOCKID {
  HANDLE pool;
  BLOCK block;
};
inline constexpr BLOCK NULLBLOCK = 0;
