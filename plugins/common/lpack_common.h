// Helpers the charset plug-ins share: reading caller data chunk by chunk
// through the module's pipe services, the run cutters of the double-byte
// KMBCS groups (Korean and Chinese), the column rule of raw double-width
// text, the CJK query and the byte classes of KMBCS text.  Compiled into
// each plug-in; plain C-style code over the C library only.
#pragma once

#include <cstdint>

#include "charsets.h"
#include "i18n_skeleton.h"

// Chunks read while detecting: DPRead copies at most n - 1 bytes.
inline constexpr std::uint32_t LPACK_CHUNK_READ = 512;

// The KMBCS group bytes the plug-ins cut on are the registry's.
inline constexpr std::uint32_t KMBCS_NATIONAL_CHAR_SIZE = 3;  // group, lead, trail

inline constexpr std::uint8_t ASCII_ESC = 0x1B;
inline constexpr std::uint8_t ASCII_SO = 0x0E;
inline constexpr std::uint8_t ASCII_SI = 0x0F;

// A read pipe over caller data with its current chunk.
struct LpackReader {
  I18nModuleContext* ctx;
  MTAi18nDataPipe* pipe;
  std::uint8_t chunk[LPACK_CHUNK_READ];
  std::uint32_t length;  // bytes in chunk
};

// Opens a read pipe on data: 0, or the pipe's failure code.
int LpackReaderOpen(LpackReader* reader, I18nModuleContext* ctx, MTAi18nDataDesc* data);
// Reads the next chunk of up to 511 bytes; false at the end of the data.
bool LpackReaderNext(LpackReader* reader);
// Closes the pipe.
void LpackReaderClose(LpackReader* reader);

// Names compared without regard to ASCII case through the services.
bool LpackSameName(const I18nModuleContext* ctx, const char* a, const char* b);

// Slot query of the CJK modules: the skeleton's answers and
// "forceFoldLines", which is 1.
int LpackQueryCJK(void* ctx, const char* name, void* out);

// Body run of the double-byte group `group` at offset of a body of size
// bytes: the groups with their two bytes; a module that is language 0 also
// takes printable ASCII, TAB, CR, LF, BS and NUL.  0 with *length and
// *sawGroup; 23 when a group is cut short by the end; 14 for an empty run.
int LpackCutGroupBody(const std::uint8_t* body, std::uint32_t size, std::uint32_t offset, std::uint8_t group,
                      bool languageZero, std::uint32_t* length, bool* sawGroup);
// Header run of consecutive groups `group` (three bytes each) at the
// NUL-terminated *text: 0 with *length (0 when the run reaches the end)
// and *text advanced; 14 when the text does not begin with such a group.
int LpackCutGroupHeader(const std::uint8_t** text, std::uint8_t group, std::uint32_t* length);
// The slots cutBodyKMBCS and cutHeaderKMBCS of a module whose text is one
// double-byte group: a run with a group gets the current record, any
// other run US-ASCII.
int LpackGroupBodySlot(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, std::uint8_t group, I18nFragment* out);
int LpackGroupHeaderSlot(void* ctx, const std::uint8_t** text, std::uint8_t group, I18nFragment* out);
// Fills a claimed fragment: the record, start and length; links cleared.
void LpackFillFragment(I18nFragment* out, const I18nModuleContext* ctx, const I18nCharsetInfo* record,
                       std::uint32_t start, std::uint32_t length);

// KMBCS bytes of double-width text written raw that fit in columns: two
// columns per three-byte character, columns rounded down to even; no
// columns gives 0, or one character with force; never more than
// textLength.
std::uint32_t LpackDoubleWidthBytes(std::int64_t columns, std::uint32_t textLength, bool force);

// Room between the start and the fold column (negative when past it).
inline std::int64_t LpackRoom(std::uint32_t start, std::uint32_t fold) {
  return static_cast<std::int64_t>(fold) - static_cast<std::int64_t>(start);
}

// Columns one byte takes in a Q encoded word: 3 for each byte written
// "=XX" (control bytes, DEL, bytes of 0x80 or more, '=', '?' and '_'),
// else 1 (a blank is written '_').
std::int64_t LpackQColumns(std::uint8_t b);
// Bytes a B encoded word holds in columns of base64: three for each whole
// quartet; 0 when there is none.
std::int64_t LpackBase64Bytes(std::int64_t columns);
// Columns an encoded word in the named charset takes besides its text:
// the name, "=?", "?B?" or "?Q?" and "?=".
std::int64_t LpackWordOverhead(const char* charsetName);
// Size of the KMBCS character at text[at]: a national group (0x10-0x13)
// three bytes, any other byte one; a character cut short counts what is
// left.
std::uint32_t LpackNationalCharSize(const std::uint8_t* text, std::uint32_t at, std::uint32_t length);
// What the character at text[at] takes in an encoded word of a double-byte
// charset, shifts aside: a national group is a pair of the charset (B: 2
// bytes; Q: counted as "=XX=XX"), any other byte itself (B: 1 byte; Q:
// LpackQColumns).
std::int64_t LpackWordCost(const std::uint8_t* text, std::uint32_t at, bool base64);
// Size of the character at text[at] of a text of length bytes (a
// character cut short by the end counts what is left).
using LpackCharSize = std::uint32_t (*)(const std::uint8_t* text, std::uint32_t at, std::uint32_t length);
// The cost of the character at text[at] of a text of length bytes, in the
// unit of a measure.
using LpackCharCost = std::int64_t (*)(const std::uint8_t* text, std::uint32_t at, std::uint32_t length);
// KMBCS bytes of the whole characters from the start whose costs add up to
// at most capacity.
std::uint32_t LpackTakeWithin(const std::uint8_t* text, std::uint32_t length, std::int64_t capacity,
                              LpackCharCost cost, LpackCharSize size);
// KMBCS bytes of whole characters of a double-byte charset without shifts
// whose encoded word text (B or Q) fits in columns.
std::uint32_t LpackDoubleByteWordBytes(const std::uint8_t* text, std::uint32_t length, bool base64,
                                       std::int64_t columns);

// Length of a NUL-terminated text.
std::uint32_t LpackTextLength(const char* text);
// Copies a record.
void LpackCopyRecord(I18nCharsetInfo* out, const I18nCharsetInfo* record);

// The init every plug-in runs: the skeleton's init with the module's
// description, then the aliases of "tavorn.ini", one variable per record
// of the template in order (their results are not used).
int LpackModuleInit(std::uint32_t languageIndex, I18nLangEntry* entry, const I18nSubrtnTbl* services,
                    const char* version, const I18nModuleDesc* desc, const char* const* aliasVariables);

// Output into a caller's buffer of size bytes, one byte kept for the NUL.
struct LpackOut {
  std::uint8_t* dst;
  std::uint32_t size;
  std::uint32_t used;
  bool overflow;
  void Put(std::uint8_t b) {
    if (used + 1 >= size) {
      overflow = true;
      return;
    }
    dst[used++] = b;
  }
  // NUL-terminates; 0, or 19 when the result did not fit.
  int Finish(std::uint32_t* outLength);
};

// Bytes of a source of length bytes that ends early at a NUL.
std::uint32_t LpackSourceBytes(const std::uint8_t* src, std::uint32_t length);

// Raw header text up to the fold: all of it when it fits in room bytes,
// else the text before the last blank or punctuation character among the
// first room bytes.  When there is none, with force, whole characters
// within forcedLimit bytes and at least one; without force 0.
std::uint32_t LpackCountToBreak(const std::uint8_t* text, std::uint32_t length, std::int64_t room,
                                std::int64_t forcedLimit, bool force, LpackCharSize charSize);

// A double-byte pair test on two bytes.
using LpackPairTest = bool (*)(std::uint8_t lead, std::uint8_t trail);
// Network text to KMBCS: each pair that isPair accepts becomes the group
// byte and the pair, every other byte is copied.  Converter rules of
// LpackOut (0, or 19 when dst is too small).
int LpackPairsToGroups(const std::uint8_t* src, std::uint32_t length, std::uint8_t group, LpackPairTest isPair,
                       std::uint8_t* dst, std::uint32_t size, std::uint32_t* outLength);
// KMBCS to network text: each group byte followed by a pair that isPair
// accepts gives the pair, every other byte is copied.
int LpackGroupsToPairs(const std::uint8_t* src, std::uint32_t length, std::uint8_t group, LpackPairTest isPair,
                       std::uint8_t* dst, std::uint32_t size, std::uint32_t* outLength);
// The measuring slot of a module whose header text is double-width, by
// the fragment's header encoding: raw (LpackDoubleWidthBytes), or B and Q
// words as written (LpackDoubleByteWordBytes; with force at least one
// character); 12 unless the current record's type is usable, 5 for
// another encoding.
int LpackCountDoubleWidthSlot(bool typeUsable, const I18nFragment* fragment, std::uint32_t start, std::uint32_t fold,
                              const char* text, std::uint32_t* bytes, std::int32_t force);
